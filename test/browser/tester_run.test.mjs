// A live run in the tester page against the simulated card whose SM 5 computes wrongly: the idle page,
// a run started from the page, a run started through the API, and quitting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchBrowser, newPage, startTester, consoleErrors, screenshot, screenshotViewport, removeDir } from './lib/harness.mjs';

const MARKER = /kRequestMarker = "([^"]+)"/.exec(
  readFileSync(new URL('../../common/request_marker.h', import.meta.url), 'utf8'))[1];
let tester, browser, page;

before(async () => {
  tester = await startTester({ env: { KOVRA_SIM_BAD_SM: '5' } });
  browser = await launchBrowser();
  page = await newPage(browser);
  await page.goto(tester.url);
  await page.locator('#tiles .tile').first().waitFor();
});

after(async () => {
  await browser?.close();
  await tester?.stop();
  if (tester) removeDir(tester.dir);
});

async function api(route, fields = {}) {
  const r = await fetch(tester.url + route.slice(1), { method: 'POST', headers: { 'X-Kovra-GPU': MARKER,
    'Content-Type': 'application/x-www-form-urlencoded' }, body: new URLSearchParams(fields).toString() });
  assert.equal(r.status, 200, await r.text());
}

const stepLabels = () => page.locator('#steps .label').allTextContents();

test('the idle page: card facts, presets, test tabs, reachable by keyboard, no overflow when narrow', async () => {
  assert.equal(await page.locator('#nocard').isVisible(), false);
  const facts = await page.locator('#facts dd').allTextContents();
  assert.deepEqual(facts.slice(0, 5), ['Kovra Simulated GPU', '8.0 GB', '8', '8.6', '1905 MHz']);
  assert.deepEqual(await page.locator('#tiles b').allTextContents(), ['Rapid', 'Complet', 'Maxim', 'Până la eroare']);
  // The field carries the tester's own stop-temperature numbers.
  assert.deepEqual(await page.locator('#stoptemp').evaluate((e) => [e.value, e.min, e.max]), ['87', '60', '95']);
  assert.match(await page.locator('#tabs').textContent(), /^Toate \(\d+\)Placă video \(\d+\)Antrenare AI și calcule grele \(\d+\)Procesor \(2\)/);
  // First visit: everything but the error hunt is selected.
  assert.equal(await page.locator('#tests input[data-id="ai_hunt"]').isChecked(), false);
  assert.equal(await page.locator('#tests input[data-id="g_cuda"]').isChecked(), true);
  assert.match(await page.locator('#c-temp').textContent(), /^\d+ °C$/);
  assert.deepEqual(await page.locator('#cm-grid .cell').evaluateAll((c) => c.map((x) => x.className)), Array(8).fill('cell none'));
  await screenshotViewport(page, 'tester-idle-1366-view');
  await screenshot(page, 'tester-idle-1366');

  await page.evaluate(() => {
    window.__reached = new Set();
    document.addEventListener('focusin', (e) => { const a = e.target;
      window.__reached.add(a.id || (a.dataset.preset && 'tile') || (a.dataset.tab && 'tab') || (a.dataset.id && 'check') || (a.dataset.sm && 'core') || a.tagName); });
  });
  await page.locator('body').focus();
  for (let i = 0; i < 60; i++) await page.keyboard.press('Tab');
  const reached = new Set(await page.evaluate(() => [...window.__reached]));
  for (const want of ['quit', 'tile', 'stoptemp', 'startpreset', 'tab', 'check', 'all', 'none', 'startall', 'startsel', 'cm-reset', 'core']) {
    assert.ok(reached.has(want), 'keyboard reaches ' + want);
  }
  await page.locator('#tiles [data-preset="complet"]').focus();
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#tiles .tile.sel').getAttribute('data-preset'), 'complet');
  await page.locator('#tiles [data-preset="rapid"]').click();
  const narrow = await newPage(browser, { width: 390, height: 844 });
  await narrow.goto(tester.url);
  await narrow.locator('#tiles .tile').first().waitFor();
  assert.ok(await narrow.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
  await screenshot(narrow, 'tester-idle-390');
  assert.deepEqual(consoleErrors(narrow), []);
  await narrow.context().close();
});

test('a run started from the page shows SM 5 red and, once stopped, its first error in the verdict', async () => {
  await page.locator('#none').click();
  await page.locator('#tests input[data-id="g_cuda"]').check();
  assert.match(await page.locator('#selsum').textContent(), /^1 teste bifate · durată estimată ~1 min 34 s$/);
  await page.locator('#stoptemp').fill('120');  // above the range: the tester holds it at the highest
  await page.locator('#startsel').click();
  await page.locator('#run-title', { hasText: 'Test în curs: Teste alese' }).waitFor();
  await page.waitForFunction(() => app.view && app.view.header && app.view.header.stop_temp === 95, null, { timeout: 10000 });
  await page.locator('#stoptemp').evaluate((e) => { e.value = '87'; });
  assert.equal(await page.locator('#presets').isVisible(), false);
  await page.locator('#sm-cells [data-sm="5"].wrong').waitFor({ timeout: 60000 });
  assert.deepEqual(await stepLabels(), ['Nuclee CUDA: calcule mixte']);
  assert.equal(await page.locator('#steps .icon').first().textContent(), '●');
  assert.match(await page.locator('#steps .res').first().textContent(), /^\d+ greșeli$/);
  assert.match(await page.locator('#run-time').textContent(), / \/ ~1 min 34 s$/);
  assert.equal(await page.locator('#sm-cells .cell.wrong').count(), 1);
  await page.locator('#charts figure').first().waitFor({ timeout: 10000 });
  await page.waitForTimeout(3000);
  await page.locator('#run').evaluate((e) => e.scrollIntoView({ block: 'start' }));
  await screenshotViewport(page, 'tester-live-1366-view');
  await page.evaluate(() => window.scrollTo(0, 0));
  await screenshot(page, 'tester-live-1366');
  const narrow = await newPage(browser, { width: 390, height: 844 });
  await narrow.goto(tester.url);
  await narrow.locator('#sm-cells [data-sm="5"].wrong').waitFor({ timeout: 10000 });
  assert.ok(await narrow.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
  await narrow.evaluate(() => window.scrollTo(0, 0));
  await screenshot(narrow, 'tester-live-390');
  assert.deepEqual(consoleErrors(narrow), []);
  await narrow.context().close();

  await page.locator('#stop').click();
  await page.locator('#verdict').waitFor({ timeout: 30000 });
  // Stopped by the user after errors were found: the verdict is a failure.
  assert.equal(await page.locator('#verdict').textContent(), '✕ Placa are probleme');
  assert.match(await page.locator('#findings li').first().textContent(),
    /^Nucleul 5: \d+ rezultate greșite · prima dată după \d+ s, la „Nuclee CUDA: calcule mixte”/);
  await page.locator('#presets').waitFor();
  await page.locator('#history tr').first().waitFor();
  assert.equal(await page.locator('#history tr td:last-child').first().textContent(), 'PROBLEME');
  await page.locator('#cm-grid [data-sm="5"].bad').waitFor({ timeout: 10000 });
  assert.deepEqual(consoleErrors(page), []);
});

test('a run started through the API restarts the view from its first record, even one that ends at once', async () => {
  const before = await page.evaluate(() => app.since);
  await api('/api/start', { preset: 'lista', tests: 'g_perf', device: '0', stop_temp: '87' });
  await page.waitForFunction(() => app.view && app.view.header && app.view.plan.length === 1 && app.view.plan[0].id === 'perf' && app.view.summary, null, { timeout: 15000 });
  assert.deepEqual(await stepLabels(), ['Performanță']);
  assert.ok(await page.evaluate(() => app.since) < before, 'the new run has fewer records than the last one');
  assert.equal(await page.locator('#sm-cells .cell.wrong').count(), 0);
  await page.locator('#verdict').waitFor({ timeout: 10000 });
  await api('/api/start', { preset: 'lista', tests: 'g_cuda' });
  await page.locator('#run-title', { hasText: 'Test în curs' }).waitFor({ timeout: 10000 });
  assert.deepEqual(await stepLabels(), ['Nuclee CUDA: calcule mixte']);
  assert.equal(await page.locator('#result').isVisible(), false);
  assert.deepEqual(consoleErrors(page), []);
});

test('"Închide" during a run asks first, then ends the app and says so', async () => {
  assert.equal(await page.locator('#stop').isVisible(), true);
  let asked = '';
  page.once('dialog', (d) => { asked = d.message(); d.accept(); });
  const exited = new Promise((r) => tester.child.once('exit', (code) => r(code)));
  await page.locator('#quit').click();
  await page.locator('text=Kovra GPU s-a închis').waitFor();
  assert.equal(asked, 'Un test rulează. Îl opresc și închid aplicația?');
  assert.match(await page.locator('body').textContent(), /Poți închide această filă\./);
  assert.equal(await exited, 0);
  await page.waitForTimeout(1500);
  assert.deepEqual(consoleErrors(page), []);
});
