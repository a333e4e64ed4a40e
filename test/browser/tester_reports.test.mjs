// Reports of past runs in the tester page: reopened from the history and through "#report=", a killed
// run shown as stopped, outside text shown as text, and the time a 3000-record report takes to open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newPage, consoleErrors, screenshot, screenshotViewport } from './lib/harness.mjs';
import { failedRun, killedRun, bigRun, writeJournal, useTester } from './lib/tester_fixtures.mjs';

const NOW = Math.floor(Date.now() / 1000);
const FAILED = '20260101-100000', KILLED = '20260102-100000', BIG = '20260103-100000', MARKED = '20260104-100000';
const s = useTester({ prepare: (dir) => {
  writeJournal(dir, FAILED, failedRun(FAILED, NOW - 86400 * 3));
  writeJournal(dir, KILLED, killedRun(KILLED, NOW - 86400 * 2));
  writeJournal(dir, BIG, bigRun(BIG, NOW - 86400, 3000));
  writeJournal(dir, MARKED, failedRun(MARKED, NOW - 3600, { markup: true }));
} });

async function openPage(viewport, hash = '') {
  const page = await newPage(s.browser, viewport);
  await page.goto(s.tester.url + hash);
  await page.locator('#history tr').first().waitFor();
  return page;
}

async function noOverflow(page) {
  return page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
}

test('a failed run reopened from the history shows its verdict, findings and figures', async () => {
  for (const viewport of [{ width: 1366, height: 768 }, { width: 390, height: 844 }]) {
    const page = await openPage(viewport);
    assert.deepEqual(await page.locator('#history tr').evaluateAll((rows) => rows.map((r) => r.dataset.id)),
      [MARKED, BIG, KILLED, FAILED]);
    assert.deepEqual(await page.locator('#history tr td:last-child').allTextContents(), ['PROBLEME', 'PROBLEME', 'NETERMINAT', 'PROBLEME']);
    await page.locator(`#history tr[data-id="${FAILED}"]`).click();
    await page.locator('#verdict').waitFor();
    assert.equal(await page.locator('#verdict').textContent(), '✕ Placa are probleme');
    assert.match(await page.locator('#run-title').textContent(), /^Raport: Rapid · Kovra Simulated GPU · /);
    const findings = await page.locator('#findings li').allTextContents();
    assert.match(findings[0], /^Nucleul 2: 1 blocare · prima dată după \d+ s, la „Fiecare nucleu: calcule”, \d+ MHz/);
    assert.match(findings[1], /^Nucleul 5: 120 rezultate greșite · prima dată după \d+ s, la „Nuclee: calcule mixte”, 18\d\d MHz, \d+ °C, \d+ W$/);
    assert.deepEqual(await page.locator('#sm-cells .cell').evaluateAll((c) => c.map((x) => x.className)),
      ['cell alone', 'cell alone', 'cell blocked', 'cell worked', 'cell worked', 'cell wrong', 'cell worked', 'cell worked']);
    assert.equal(await page.locator('#sm-sub').textContent(), '8 nuclee · 2 testate separat · 2 cu probleme');
    assert.deepEqual(await page.locator('#steps .icon').allTextContents(), ['✓', '✓', '✕', '✓', '✓', '✓']);
    assert.equal(await page.locator('#steps .res').nth(2).textContent(), 'blocare pe nucleul 2');
    assert.equal(await page.locator('#steps .res').nth(0).textContent(), 'FP32 29.8 TFLOPS');
    assert.equal(await page.locator('#bar').evaluate((b) => b.style.width), '100%');
    assert.equal(await page.locator('#result-actions a').getAttribute('href'), `/api/report?dl=1&id=${FAILED}`);
    const figures = await page.locator('#figures').textContent();
    for (const want of ['29.77 TFLOPS', '760 GB/s', '6.0 GB', '24.80 GB/s', 'Disc: Discul de sistem', 'Xid (PCI:0000:01:00): 13']) {
      assert.ok(figures.includes(want), want);
    }
    assert.equal(await page.locator('#charts figure').count(), 3);
    assert.match(await page.locator('#charts figure').first().textContent(), /maxim \d+ °C/);
    assert.equal(await page.locator('#stop').isVisible(), false);
    assert.ok(await noOverflow(page), `no horizontal overflow at ${viewport.width}`);
    await screenshotViewport(page, `tester-report-${viewport.width}-view`);
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, `tester-report-${viewport.width}`);
    await page.locator('#close-report').click();
    assert.equal(await page.locator('#run').isVisible(), false);
    assert.deepEqual(consoleErrors(page), []);
    await page.context().close();
  }
});

test('"#report=" opens that report after load, and again when the address changes', async () => {
  const page = await openPage({ width: 1366, height: 768 }, `#report=${FAILED}`);
  await page.locator('#verdict').waitFor({ timeout: 5000 });
  assert.match(await page.locator('#run-title').textContent(), /^Raport: /);
  assert.equal(await page.locator('#verdict').textContent(), '✕ Placa are probleme');
  await page.evaluate((id) => { location.hash = '#report=' + id; }, KILLED);
  await page.locator('#verdict', { hasText: '■ Test oprit' }).waitFor({ timeout: 5000 });
  assert.deepEqual(consoleErrors(page), []);
  await page.context().close();
});

test('a journal without a summary is shown as stopped, with its findings', async () => {
  const page = await openPage({ width: 1366, height: 768 });
  await page.locator(`#history tr[data-id="${KILLED}"]`).focus();
  await page.keyboard.press('Enter');
  await page.locator('#verdict').waitFor();
  assert.equal(await page.locator('#verdict').textContent(), '■ Test oprit');
  assert.deepEqual(await page.locator('#findings li').allTextContents(), ['Nucleul 2: 9 rezultate greșite · prima dată după 7 s, la „Nuclee: calcule mixte”']);
  assert.equal(await page.locator('#result-actions .dim').textContent(), 'Durată: 12 s');
  assert.deepEqual(await page.locator('#steps .icon').allTextContents(), ['✓', '●', '○', '○', '○', '○']);
  assert.equal(await page.locator('#steps .res').nth(1).textContent(), '9 greșeli');
  assert.equal(await page.locator('#sm-cells [data-sm="2"]').getAttribute('class'), 'cell wrong');
  assert.deepEqual(consoleErrors(page), []);
  await page.context().close();
});

test('markup in worker text, Xid lines and card names is shown as text', async () => {
  const page = await openPage({ width: 1366, height: 768 });
  await page.locator(`#history tr[data-id="${MARKED}"]`).click();
  await page.locator('#verdict').waitFor();
  await page.waitForTimeout(300);
  assert.equal(await page.locator('main img').count(), 0);
  assert.equal(await page.evaluate(() => window.__kovraInjected), undefined);
  assert.ok((await page.locator('#run-title').textContent()).includes('<img src=x onerror='));
  assert.ok((await page.locator('#figures pre.xid').textContent()).includes('<img src=x onerror='));
  assert.ok((await page.locator('#figures table.sys').textContent()).includes('disk says <img src=x'));
  assert.ok((await page.locator('#history').textContent()).includes('<img src=x'));
  assert.deepEqual(consoleErrors(page), []);
  await page.context().close();
});

test('a 3000-record report opens and the time is measured', async (t) => {
  const page = await openPage({ width: 1366, height: 768 });
  // Three openings: the machine is shared, so the least of them is the figure worth reporting.
  const runs = [];
  for (let i = 0; i < 3; i++) {
    await page.locator(`#history tr[data-id="${BIG}"]`).click();
    await page.locator('#verdict').waitFor();
    runs.push(await page.evaluate(() => app.lastOpen));
    await page.locator('#close-report').click();
  }
  assert.ok(runs.every((m) => m.records === 3000));
  const best = (k) => Math.min(...runs.map((m) => m[k])).toFixed(1);
  t.diagnostic(`3000-record report: apply ${best('apply_ms')} ms, draw ${best('draw_ms')} ms (least of 3)`);
  await page.locator(`#history tr[data-id="${BIG}"]`).click();
  await page.locator('#verdict').waitFor();
  assert.equal(await page.locator('#figures table.moments tbody tr').count(), 200);
  assert.match(await page.locator('#figures').textContent(), /primele 200 din \d+ momente/);
  assert.deepEqual(consoleErrors(page), []);
  await page.context().close();
});
