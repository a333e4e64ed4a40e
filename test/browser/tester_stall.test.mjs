// The tester page when its server stops answering a request: the stuck state poll is given up after
// its time-out and the polling goes on, instead of waiting for an answer that never comes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newPage, consoleErrors } from './lib/harness.mjs';
import { useTester } from './lib/tester_fixtures.mjs';

const s = useTester({ sim: false });

test('a state poll that never gets its answer is given up and the next poll runs', async () => {
  const page = await newPage(s.browser);
  const seen = [];
  const isState = (r) => new URL(r.url()).pathname === '/api/state';
  page.on('request', (r) => { if (isState(r)) seen.push('asked'); });
  page.on('requestfailed', (r) => { if (isState(r)) seen.push('gave up'); });
  page.on('response', (r) => { if (isState(r.request())) seen.push('answered ' + r.status()); });
  let stalled = null;
  await page.route('**/api/state?**', (route) => {
    // The first poll is held without an answer for as long as the page waits.
    if (!stalled) { stalled = route; return undefined; }
    return route.fallback();
  });
  await page.goto(s.tester.url);
  await page.locator('#nocard').waitFor();
  // Two answered polls after the stalled one show the polling went on.
  for (let i = 0; i < 2; i++) {
    await page.waitForResponse((r) => isState(r.request()) && r.status() === 200, { timeout: 20000 });
  }
  assert.ok(stalled, 'the first state poll reached the stall');
  assert.deepEqual(seen.slice(0, 5), ['asked', 'gave up', 'asked', 'answered 200', 'asked']);
  assert.deepEqual(consoleErrors(page), []);
  await page.context().close();
});
