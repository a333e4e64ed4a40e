// Keeps the agent's detail view open in headless chromium and reports, every interval, the page's
// JS heap, DOM node count and main-thread time per tick; then compares kovrad's CPU time over 60 s
// without and with the page open. Run after `npm ci` in test/browser and a Release build:
//   node bench/agent_page_soak.mjs [minutes=10] [section=rez]
import { readFileSync } from 'node:fs';
import { launchBrowser, newPage, startAgent, removeDir } from '../test/browser/lib/harness.mjs';

const minutes = Number(process.argv[2] || 10);
const section = process.argv[3] || 'rez';
const TICKS = 100;  // clock ticks per second of /proc/<pid>/stat

function cpuSeconds(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const rest = f.slice(f.lastIndexOf(')') + 2).split(' ');
  return (Number(rest[11]) + Number(rest[12])) / TICKS;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const agent = await startAgent({ name: 'soak' });
const browser = await launchBrowser();
try {
  await sleep(5000);
  let c0 = cpuSeconds(agent.child.pid);
  await sleep(60000);
  const idle = cpuSeconds(agent.child.pid) - c0;
  console.log(`kovrad without a page: ${(idle * 1000).toFixed(0)} ms CPU in 60 s (${(idle / 60 * 100).toFixed(2)} %)`);

  const page = await newPage(browser);
  let requests = 0;
  page.on('request', () => { requests++; });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const measure = async (label) => {
    await sleep(5000);
    const c = cpuSeconds(agent.child.pid);
    const r = requests;
    await sleep(60000);
    const used = cpuSeconds(agent.child.pid) - c;
    const n = requests - r;
    console.log(`kovrad with ${label}: ${(used * 1000).toFixed(0)} ms CPU in 60 s (${(used / 60 * 100).toFixed(2)} %), ` +
      `${n} requests, ${(used * 1000 / Math.max(1, n)).toFixed(2)} ms per request`);
  };
  await page.goto(agent.url);
  await page.locator('.card').waitFor();
  await measure('the lobby open');
  await page.goto(agent.url + '#/m/0/' + section);
  await page.locator('.secbody').waitFor();
  await measure('the detail view open');

  console.log('minute  heapMB  nodes  listeners  ms-per-tick: tasks  script  layout+style');
  let prev = await metrics();
  const stepS = 60;
  for (let m = 1; m <= minutes; m++) {
    await sleep(stepS * 1000);
    await cdp.send('HeapProfiler.collectGarbage').catch(() => {});
    const cur = await metrics();
    const per = (k) => (((cur[k] - prev[k]) * 1000) / stepS).toFixed(2);
    const layout = (((cur.LayoutDuration + cur.RecalcStyleDuration - prev.LayoutDuration - prev.RecalcStyleDuration) * 1000) / stepS).toFixed(2);
    console.log(`${String(m).padStart(6)}  ${(cur.JSHeapUsedSize / 1048576).toFixed(2).padStart(6)}  ${String(cur.Nodes).padStart(5)}  ` +
      `${String(cur.JSEventListeners).padStart(9)}  ${per('TaskDuration').padStart(18)}  ${per('ScriptDuration').padStart(6)}  ${layout.padStart(12)}`);
    prev = cur;
  }
} finally {
  await browser.close();
  await agent.stop();
  removeDir(agent.dir);
}
