// Two real agents, A listing B as its peer: the page on A shows both, reaches B through A's relay,
// and shows B offline once it stops.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newPage, startAgent, removeDir, recordRequests, scriptErrors, screenshot } from './lib/harness.mjs';

const web = process.env.KOVRA_AGENT_WEB_DIR ? ['--web-dir', process.env.KOVRA_AGENT_WEB_DIR] : [];

test('a peer through the relay: lobby, detail via /peer/1, fallback route, offline', async () => {
  const b = await startAgent({ name: 'beta', extraArgs: web });
  const a = await startAgent({ name: 'alfa', conf: `peer = beta|http://127.0.0.1:${b.port}\n`, extraArgs: web });
  const browser = await launchBrowser();
  try {
    const page = await newPage(browser);
    const seen = recordRequests(page);
    await page.goto(a.url);
    await page.locator('.card .vals').nth(1).waitFor();
    assert.deepEqual((await page.locator('#tabs .tab').allTextContents()).map((t) => t.trim()), ['Lobby', 'alfa', 'beta']);
    assert.match(await page.locator('#onlinecount').textContent(), /^2\/2 online$/);
    assert.deepEqual(await page.locator('.card .cname').allTextContents(), ['alfa', 'beta']);
    await page.waitForTimeout(2500);
    await screenshot(page, 'agent-lobby-two-1366');

    await page.locator('.card', { hasText: 'beta' }).click();
    await page.waitForFunction(() => location.hash === '#/m/1/rez');
    await page.locator('#dtitle', { hasText: 'beta' }).waitFor();
    await page.locator('.gaugebox').first().waitFor();
    assert.ok(seen.some(([, u]) => u === '/peer/1/api/metrics'), 'full metrics of B through the relay');
    assert.ok(seen.some(([, u]) => u.startsWith('/peer/1/api/history')), 'history of B through the relay');
    assert.ok(!seen.some(([, u]) => /^\/peer\/[^1]/.test(u)));

    await page.goto(a.url + '#/m/5');
    await page.locator('.lobby').waitFor();
    assert.equal(await page.locator('.card').count(), 2);
    assert.equal(await page.locator('.detail').count(), 0);

    await b.stop();
    await page.locator('.card.offline', { hasText: 'beta' }).waitFor({ timeout: 15000 });
    assert.match(await page.locator('.card.offline').textContent(), /Nu răspunde/);
    await page.locator('#tabs .tab[data-k="tab-1"] .dot.off').waitFor();
    assert.equal(await page.locator('#tabs .tab[data-k="tab-0"] .dot.on').count(), 1);
    assert.match(await page.locator('#onlinecount').textContent(), /^1\/2 online$/);
    await page.click('#alertbtn');
    await page.locator('#alertdrawer .agalerts[data-agent="1"] .offmsg', { hasText: 'Nu răspunde' }).waitFor({ timeout: 15000 });
    assert.equal(await page.locator('#alertdrawer .agalerts[data-agent="1"] .offmsg').textContent(),
      'Nu răspunde, alertele lui nu se pot citi acum.');
    assert.match(await page.locator('#alertdrawer .agalerts[data-agent="0"]').textContent(), /alfa/);
    await page.keyboard.press('Escape');
    await page.goto(a.url + '#/m/1/rez');
    await page.locator('.subtitle .offtag').waitFor({ timeout: 10000 });
    assert.deepEqual(scriptErrors(page), []);
  } finally {
    await browser.close();
    await a.stop();
    await b.stop();
    removeDir(a.dir);
    removeDir(b.dir);
  }
});
