// The tester page without a graphics card: the no-card section, processor, RAM and disk tests that
// still list and start, and the test selection and tab kept across a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newPage, consoleErrors } from './lib/harness.mjs';
import { useTester } from './lib/tester_fixtures.mjs';

const s = useTester({ sim: false });

test('without a card the page says so and still lists and starts the processor tests', async () => {
  const page = await newPage(s.browser);
  await page.goto(s.tester.url);
  await page.locator('#nocard').waitFor();
  assert.equal(await page.locator('#nocard h2').textContent(), 'Nu am găsit o placă video compatibilă');
  assert.match(await page.locator('#nocard-detail').textContent(), /^Detaliu: .+/);
  assert.equal(await page.locator('#rescan').textContent(), 'Caută din nou');
  await page.waitForRequest((r) => r.url().endsWith('/api/live'));
  await page.waitForTimeout(200);
  assert.deepEqual(await page.locator('.chips .chip:not(.hidden)').allTextContents(), ['– °C', '– W', '– MHz', '– %']);
  for (const id of ['card', 'presets', 'coremap']) assert.equal(await page.locator('#' + id).isVisible(), false, id);
  assert.deepEqual(await page.locator('#tabs button').allTextContents(),
    ['Toate (5)', 'Procesor (2)', 'Memorie RAM (2)', 'Discuri (SSD / HDD / USB) (1)']);
  // "Caută din nou" asks for a fresh look and keeps the page working.
  const refreshed = page.waitForRequest((r) => r.url().includes('/api/info?refresh=1'));
  await page.locator('#rescan').click();
  await refreshed;
  await page.locator('#tabs button[data-tab="cpu"]').click();
  assert.equal(await page.locator('#tests input').count(), 2);
  assert.match(await page.locator('#selsum').textContent(), /^2 teste bifate \(Procesor\) · durată estimată ~5 min 10 s$/);
  await page.locator('#startall').click();
  await page.locator('#run-title', { hasText: 'Test în curs: Teste alese' }).waitFor({ timeout: 15000 });
  assert.deepEqual(await page.locator('#steps .label').allTextContents(), ['Procesor: matrici AI (AVX)', 'Procesor: stres toate nucleele']);
  assert.match(await page.locator('#charts').textContent(), /Nicio citire de senzori/);
  await page.locator('#stop').click();
  await page.locator('#verdict').waitFor({ timeout: 30000 });
  assert.equal(await page.locator('#verdict').textContent(), '■ Test oprit');
  await page.locator('#history tr').first().waitFor();
  assert.equal(await page.locator('#history tr td:last-child').first().textContent(), 'OPRIT');
  assert.deepEqual(consoleErrors(page), []);
  await page.context().close();
});

test('the test selection and the tab survive a reload; a tab that no longer exists falls back to "Toate"', async () => {
  const page = await newPage(s.browser);
  await page.goto(s.tester.url);
  await page.locator('#tabs button[data-tab="ram"]').click();
  await page.locator('#none').click();
  await page.locator('#tests input[data-id="r_full"]').check();
  await page.reload();
  await page.locator('#tests input').first().waitFor();
  assert.equal(await page.locator('#tabs button.sel').getAttribute('data-tab'), 'ram');
  assert.equal(await page.locator('#tests input[data-id="r_quick"]').isChecked(), false);
  assert.equal(await page.locator('#tests input[data-id="r_full"]').isChecked(), true);
  assert.match(await page.locator('#selsum').textContent(), /^1 teste bifate \(Memorie RAM\)/);
  // Nothing ticked on this tab: the start is refused with a message, and nothing runs.
  await page.locator('#none').click();
  let said = '';
  page.once('dialog', (d) => { said = d.message(); d.accept(); });
  await page.locator('#startsel').click();
  await page.waitForFunction(() => true);
  assert.equal(said, 'Nu am putut porni: nu ai bifat niciun test.');
  assert.equal(await page.locator('#run').isVisible(), false);
  await page.evaluate(() => localStorage.setItem('kg-tab', 'gpu'));
  await page.reload();
  await page.locator('#tests input').first().waitFor();
  assert.equal(await page.locator('#tabs button.sel').getAttribute('data-tab'), 'all');
  assert.equal(await page.locator('#tests input[data-id="c_stress"]').isChecked(), true);
  assert.equal(await page.locator('#tests input[data-id="r_quick"]').isChecked(), false);
  assert.equal(await page.locator('#tests input[data-id="r_full"]').isChecked(), false);
  assert.deepEqual(consoleErrors(page), []);
  await page.context().close();
});
