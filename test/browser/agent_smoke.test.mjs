// The agent's page loads from a real kovrad and runs without a script error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newPage, startAgent, consoleErrors, removeDir } from './lib/harness.mjs';

test('kovrad serves its page and the page runs without errors', async () => {
  const agent = await startAgent();
  const browser = await launchBrowser();
  try {
    const page = await newPage(browser);
    const resp = await page.goto(agent.url);
    assert.equal(resp.status(), 200);
    assert.match(await page.title(), /Kovra/);
    await page.waitForTimeout(1500);
    assert.deepEqual(consoleErrors(page), []);
  } finally {
    await browser.close();
    await agent.stop();
    removeDir(agent.dir);
  }
});
