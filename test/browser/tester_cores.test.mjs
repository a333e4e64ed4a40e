// The permanent core map of the tester page from its files: red cells through the SM map and the reset
// time, grouped incident rows, the new-errors toast with the acknowledged count, and the reset.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newPage, consoleErrors } from './lib/harness.mjs';
import { writeCoreFixtures, failedRun, writeJournal, MARKUP, useTester } from './lib/tester_fixtures.mjs';

const NOW = Math.floor(Date.now() / 1000);
const s = useTester({ prepare: (dir) => {
  writeCoreFixtures(dir, NOW, { markup: true });
  writeJournal(dir, '20260101-100000', failedRun('20260101-100000', NOW - 86400));
} });

const looks = (page) => page.locator('#cm-grid .cell').evaluateAll((cells) => cells.map((c) => c.dataset.sm + ':' + c.className.replace('cell ', '')));

test('core map: red cells, grouped details, toast, acknowledgement and reset', async () => {
  const page = await newPage(s.browser);
  await page.goto(s.tester.url);
  await page.locator('#cm-grid .cell').first().waitFor();
  // Mapped SMs 0, 3, 12; SM 3 has run incidents, SM 12 driver errors placed through the map; SM 6's
  // incident is older than the reset; a past "fail" run makes the clean cores green.
  await page.waitForFunction(() => document.querySelector('#cm-grid .cell.good'));
  assert.deepEqual(await looks(page), ['0:good', '3:bad', '12:bad']);
  assert.equal(await page.locator('#cm-sub').textContent(), '3 nuclee · 2 cu erori · 1 erori fără număr de nucleu');
  assert.equal(await page.locator('#c-bad').textContent(), '⚠ 2 nuclee cu erori');
  await page.locator('#toast').waitFor();
  assert.equal(await page.locator('#toast-text').textContent(), '⚠ Erori noi pe nucleele 3, 12, GPC4 / TPC1 / SM0');

  await page.locator('#cm-grid [data-sm="12"]').click();
  const rows = page.locator('#cm-detail table.incidents tbody tr');
  assert.equal(await rows.count(), 1, 'two driver errors differing in pid and address are one row');
  const cells = await rows.first().locator('td').allTextContents();
  assert.equal(cells[0], '2×');
  assert.equal(cells[2], 'eroare driver Xid 13');
  assert.equal(cells[3], 'python3');
  assert.ok(cells[5].includes(MARKUP), 'the driver message is shown as text');
  assert.equal(await page.locator('#cm-detail img').count(), 0);
  assert.match(await page.locator('#cm-detail h3').textContent(), /^Nucleul 12 \(GPC0 \/ TPC2 \/ SM1\)$/);

  await page.locator('#cm-grid [data-sm="3"]').click();
  assert.deepEqual(await page.locator('#cm-detail table.incidents tbody tr td:nth-child(3)').allTextContents(),
    ['a blocat placa', 'rezultate greșite (7)']);
  assert.deepEqual(await page.locator('#cm-detail table.incidents tbody tr td:nth-child(4)').allTextContents(),
    ['Fiecare nucleu: calcule', 'Nuclee: calcule mixte']);

  await page.locator('#cm-loose').click();
  assert.equal(await page.locator('#cm-detail h3').textContent(), 'Erori fără număr de nucleu');
  assert.equal(await page.locator('#cm-detail table.incidents tbody tr').count(), 1);

  // "Vezi" acknowledges and opens the first new core; after a reload the toast stays away.
  await page.locator('#toast-see').click();
  assert.equal(await page.locator('#toast').isVisible(), false);
  assert.match(await page.locator('#cm-detail h3').textContent(), /^Nucleul 3/);
  assert.equal(await page.evaluate(() => localStorage.getItem('kg-seen')), '5');
  await page.reload();
  await page.locator('#cm-grid .cell.bad').first().waitFor();
  await page.waitForTimeout(500);
  assert.equal(await page.locator('#toast').isVisible(), false);

  // Reset asks first; declining keeps everything.
  page.once('dialog', (d) => d.dismiss());
  await page.locator('#cm-reset').click();
  await page.waitForTimeout(300);
  assert.deepEqual(await looks(page), ['0:good', '3:bad', '12:bad']);
  let asked = '';
  page.once('dialog', (d) => { asked = d.message(); d.accept(); });
  await page.locator('#cm-reset').click();
  await page.waitForFunction(() => !document.querySelector('#cm-grid .cell.bad'));
  assert.match(asked, /^Șterg erorile/);
  assert.deepEqual(await looks(page), ['0:good', '3:good', '12:good']);
  assert.equal(await page.locator('#cm-sub').textContent(), '3 nuclee · niciunul cu erori');
  assert.equal(await page.locator('#c-bad').isVisible(), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('kg-seen')), '0', 'a shrunken count is stored silently');
  assert.equal(await page.locator('#toast').isVisible(), false);
  assert.deepEqual(consoleErrors(page), []);
  await page.context().close();
});

test('"Am înțeles" acknowledges without opening a core', async () => {
  writeCoreFixtures(s.tester.dir, NOW);
  const page = await newPage(s.browser);
  await page.goto(s.tester.url);
  await page.locator('#toast').waitFor();
  await page.locator('#toast-ok').click();
  assert.equal(await page.locator('#toast').isVisible(), false);
  assert.equal(await page.locator('#cm-detail').isVisible(), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('kg-seen')), '5');
  assert.deepEqual(consoleErrors(page), []);
  await page.context().close();
});
