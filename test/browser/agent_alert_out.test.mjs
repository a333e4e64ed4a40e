// The Limits section's outgoing alerts: the channels shown with their secrets hidden, and the
// test button sending to real loopback receivers and showing each channel's answer.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launchBrowser, newPage, startAgent, consoleErrors, screenshotViewport, removeDir } from './lib/harness.mjs';

const TOKEN = 'T0KEN-8f2c41';
const TOPIC = 'topic-77ad10';

function receiver(status) {
  const got = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      got.push({ method: req.method, url: req.url, headers: req.headers, body });
      res.writeHead(status, { 'Content-Type': 'text/plain' });
      res.end(status === 200 ? 'ok' : 'broken');
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, got, port: server.address().port })));
}

describe('agent page, outgoing alerts', () => {
  let agent, browser, hook, push;
  before(async () => {
    hook = await receiver(200);
    push = await receiver(500);
    agent = await startAgent({ name: 'alfa', conf:
      `alert_webhook = http://127.0.0.1:${hook.port}/hooks/${TOKEN} | Authorization: Bearer ${TOKEN}\n` +
      `alert_push = http://127.0.0.1:${push.port}/${TOPIC}\n`,
      extraArgs: process.env.KOVRA_AGENT_WEB_DIR ? ['--web-dir', process.env.KOVRA_AGENT_WEB_DIR] : [] });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await agent?.stop();
    if (agent) removeDir(agent.dir);
    hook?.server.close();
    push?.server.close();
  });

  for (const [width, height] of [[1366, 768], [390, 844]]) {
    test(`channels redacted and the test button's results at ${width}x${height}`, async () => {
      const page = await newPage(browser, { width, height });
      await page.goto(agent.url + '#/m/0/lim');
      await page.locator('#alerttest').waitFor();
      const rows = await page.locator('.chans .chan').allTextContents();
      assert.equal(rows.length, 2);
      assert.match(rows[0], /webhook 1.*http:\/\/127\.0\.0\.1:\d+\/\*\*\* \| Authorization: \*\*\*/);
      assert.match(rows[1], /push 1.*http:\/\/127\.0\.0\.1:\d+\/\*\*\*/);
      const before = hook.got.length;
      await page.click('#alerttest');
      await page.locator('#alerttestres .chan').first().waitFor({ timeout: 25000 });
      const results = await page.locator('#alerttestres .chan').allTextContents();
      assert.equal(results.length, 2);
      assert.match(results[0], /^✓webhook 1/);
      assert.match(results[1], /^✗push 1.*HTTP 500$/);
      assert.match(await page.locator('#alerttestres p').first().textContent(), /Unele canale nu au primit/);
      // The receivers got the test alert itself.
      assert.equal(hook.got.length, before + 1);
      const doc = JSON.parse(hook.got.at(-1).body);
      assert.equal(doc.kind, 'test');
      assert.equal(doc.agent, 'alfa');
      assert.equal(hook.got.at(-1).headers.authorization, `Bearer ${TOKEN}`);
      assert.match(push.got.at(-1).body, /Alertă de probă/);
      const text = await page.evaluate(() => document.body.innerText);
      assert.ok(!text.includes(TOKEN) && !text.includes(TOPIC), 'no secret on the page');
      // The section scrolled so that the panel and its results fill the screen (the header stays on top).
      await page.evaluate(() => document.getElementById('alerttestres').scrollIntoView({ block: 'end' }));
      await screenshotViewport(page, `agent-alert-test-${width}`);
      assert.deepEqual(consoleErrors(page), []);
      await page.context().close();
    });
  }
});
