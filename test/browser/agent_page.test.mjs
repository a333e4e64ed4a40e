// The agent's page against one real kovrad: tabs, alerts, limits, chart window, hidden page,
// outside text kept as text, screenshots.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, newPage, startAgent, consoleErrors, screenshot, removeDir, tempDir, controlVisibility,
  setHidden, recordRequests, scriptErrors, alertLine } from './lib/harness.mjs';

const MARKUP = '<img src=x onerror="window.__pwned=1"><b>îngroșat</b>';

describe('agent page, one computer', () => {
  let agent;
  let browser;
  before(async () => {
    const dir = tempDir('kovra-agent-');
    const now = Date.now() / 1000;
    writeFileSync(path.join(dir, 'alerts.jsonl'),
      alertLine({ id: 1000, t: now - 7200, lvl: 'crit', kind: 'test:old', text: 'Procesorul e la 99°C de 30 s.',
        resolvedT: now - 7000, resolvedText: 'S-a răcit.' }) +
      alertLine({ id: 2000, t: now - 60, lvl: 'warn', kind: 'test:markup', text: MARKUP }));
    agent = await startAgent({ name: 'alfa', stateDir: dir, extraArgs: process.env.KOVRA_AGENT_WEB_DIR ? ['--web-dir', process.env.KOVRA_AGENT_WEB_DIR] : [] });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await agent?.stop();
    if (agent) removeDir(agent.dir);
  });

  test('one computer: one tab besides Lobby, a card with values, the lobby summary', async () => {
    const page = await newPage(browser);
    await page.goto(agent.url);
    await page.locator('.card .vals').waitFor();
    const tabs = await page.locator('#tabs .tab').allTextContents();
    assert.deepEqual(tabs.map((t) => t.trim()), ['Lobby', 'alfa']);
    assert.equal(await page.locator('#tabs .tab .dot.on').count(), 1);
    assert.match(await page.locator('#onlinecount').textContent(), /^1\/1 online$/);
    assert.equal(await page.locator('.card .val').count(), 9);
    assert.equal(await page.getAttribute('html', 'lang'), 'ro');
    assert.equal(await page.title(), 'Kovra Monitor');
    assert.equal(await page.getAttribute('meta[name=theme-color]', 'content'), '#0a0d13');
    await page.waitForTimeout(2500);
    await screenshot(page, 'agent-lobby-1366');
    assert.deepEqual(consoleErrors(page), []);
    await page.context().close();
  });

  test('alerts: markup stays text, acknowledging one marks it "văzut" and the badge drops', async () => {
    const page = await newPage(browser);
    await page.goto(agent.url + '#/alerte');
    await page.locator('#alertdrawer .alert').first().waitFor();
    assert.equal(await page.locator('#alertcount').textContent(), '2');
    const texts = await page.locator('#alertdrawer .atext').allTextContents();
    assert.ok(texts.includes(MARKUP), 'the alert text is shown as written');
    assert.equal(await page.locator('#alertdrawer .atext img, #alertdrawer .atext b').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.match(await page.locator('#alertdrawer .aresolved').first().textContent(), /✓ .*S-a răcit\./);
    assert.match(await page.locator('#alertdrawer .afoot').textContent(),
      /^Bifează „am văzut” ca să dispară din numărătoare\. Cele nebifate rămân până le bifezi; cele bifate se șterg după 4 zile\.$/);
    assert.match(await page.locator('#alertdrawer .gline').textContent(), /doar alerte/);
    await screenshot(page, 'agent-alerts-1366');
    await page.locator('#alertdrawer li[data-id="2000"] input[type=checkbox]').check();
    await page.locator('#alertdrawer li[data-id="2000"] .seen').waitFor();
    assert.equal(await page.locator('#alertdrawer li[data-id="2000"] input').isDisabled(), true);
    await page.waitForFunction(() => document.getElementById('alertcount')?.textContent === '1');
    // Escape closes the drawer; a click outside closes it too.
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#alertdrawer').count(), 0);
    await page.click('#alertbtn');
    await page.locator('#alertdrawer').waitFor();
    await page.mouse.click(50, 400);
    assert.equal(await page.locator('#alertdrawer').count(), 0);
    await page.click('#alertbtn');
    await page.locator('#alertdrawer .btn.x').click();
    assert.equal(await page.locator('#alertdrawer').count(), 0);
    assert.deepEqual(consoleErrors(page), []);
    await page.context().close();
  });

  test('limits: a refused value shows the agent\'s reason, a valid one "✓ Salvat pe"', async () => {
    const page = await newPage(browser);
    await page.goto(agent.url + '#/m/0/lim');
    await page.getByRole('button', { name: '✎ Editează' }).click();
    const field = page.locator('#limdrawer input[name=pause_gpu_temp]');
    await field.fill('200');
    await page.click('#limsave');
    await page.locator('#limstatus', { hasText: '✗' }).waitFor();
    assert.equal(await page.locator('#limstatus').textContent(), '✗ valoare greșită pentru pause_gpu_temp: 200');
    assert.equal(await page.getAttribute('#limdrawer input[name=pause_cpu_temp]', 'placeholder'), 'auto (100)');
    await field.fill('85');
    await page.click('#limsave');
    await page.locator('#limstatus', { hasText: '✓' }).waitFor();
    assert.equal(await page.locator('#limstatus').textContent(), '✓ Salvat pe alfa');
    assert.equal(await page.locator('#limdrawer input[name=pause_gpu_temp]').inputValue(), '85');
    await page.click('#limreset');
    await page.locator('#limstatus', { hasText: '↺' }).waitFor();
    assert.equal(await page.locator('#limstatus').textContent(), '↺ Valori din kovra.conf');
    assert.equal(await page.locator('#limdrawer input[name=pause_gpu_temp]').inputValue(), '88');
    await page.keyboard.press('Escape');
    assert.match(await page.locator('.secbody').textContent(), /doar anunță/);
    assert.deepEqual(consoleErrors(page), []);
    await page.context().close();
  });

  test('the chart window survives a reload; sections render without errors', async () => {
    const page = await newPage(browser);
    await page.goto(agent.url + '#/m/0/rez');
    await page.locator('svg.chart').first().waitFor();
    await page.getByRole('button', { name: '1 oră' }).click();
    await page.reload();
    await page.locator('svg.chart').first().waitFor();
    assert.equal(await page.getByRole('button', { name: '1 oră' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await page.evaluate(() => localStorage.getItem('kovra.range')), '3600');
    assert.ok((await page.locator('svg.chart text').allTextContents()).includes('acum'));
    // Selected text survives the refreshes.
    await page.evaluate(() => getSelection().selectAllChildren(document.getElementById('dtitle')));
    await page.waitForTimeout(2500);
    assert.equal(await page.evaluate(() => getSelection().toString()), 'alfa');
    await page.evaluate(() => getSelection().removeAllRanges());
    await page.getByRole('button', { name: '15 min' }).click();
    await page.waitForTimeout(3000);
    await screenshot(page, 'agent-detail-1366');
    for (const sec of ['cpu', 'gpu', 'ram', 'disk', 'net', 'sys', 'proc', 'lim', 'log']) {
      await page.goto(agent.url + '#/m/0/' + sec);
      await page.locator(`.secbody[data-sec="${sec}"]`).waitFor();
    }
    await page.locator('.journal li').first().waitFor();
    assert.match(await page.locator('.secbody').textContent(), /Agentul Kovra a pornit/);
    assert.deepEqual(consoleErrors(page), []);
    await page.context().close();
  });

  test('a hidden page makes no request until it is visible again', async () => {
    const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    await controlVisibility(context, true);
    const page = await context.newPage();
    const seen = recordRequests(page);
    await page.goto(agent.url + '#/m/0/rez');
    await page.waitForTimeout(3500);
    assert.deepEqual(seen, []);
    await setHidden(page, false);
    await page.waitForFunction(() => document.querySelector('.secbody'));
    await page.waitForTimeout(2500);
    assert.ok(seen.some(([, u]) => u === '/api/metrics'), 'full metrics once visible');
    await setHidden(page, true);
    await page.waitForTimeout(3000);  // lets requests already on their way finish
    const count = seen.length;
    await page.waitForTimeout(3500);
    assert.equal(seen.length, count, 'no request while hidden');
    await setHidden(page, false);
    await page.waitForTimeout(1500);
    assert.ok(seen.length > count);
    await context.close();
  });

  test('when /api/peers fails the page still works with one computer "Acest PC"', async () => {
    const page = await newPage(browser);
    await page.route('**/api/peers', (r) => r.fulfill({ status: 500, body: 'x' }));
    await page.goto(agent.url);
    await page.locator('.card .vals').waitFor();
    assert.deepEqual((await page.locator('#tabs .tab').allTextContents()).map((t) => t.trim()), ['Lobby', 'Acest PC']);
    assert.deepEqual(scriptErrors(page), []);
    await page.context().close();
  });

  test('narrow screen: no horizontal overflow in the lobby, detail and drawer', async () => {
    const page = await newPage(browser, { width: 390, height: 844 });
    const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    await page.goto(agent.url);
    await page.locator('.card .vals').waitFor();
    assert.equal(await overflow(), 0);
    await screenshot(page, 'agent-lobby-390');
    for (const sec of ['rez', 'cpu', 'ram', 'disk', 'sys', 'lim']) {
      await page.goto(agent.url + '#/m/0/' + sec);
      await page.locator(`.secbody[data-sec="${sec}"]`).waitFor();
      await page.waitForTimeout(1200);
      assert.equal(await overflow(), 0, sec);
      if (sec === 'rez') await screenshot(page, 'agent-detail-390');
    }
    await page.click('#alertbtn');
    await page.locator('#alertdrawer .agalerts').first().waitFor();
    await page.waitForTimeout(500);
    assert.equal(await overflow(), 0);
    await screenshot(page, 'agent-alerts-390');
    assert.deepEqual(consoleErrors(page), []);
    await page.context().close();
  });
});
