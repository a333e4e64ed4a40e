// Shared pieces of the page tests: Debian's chromium driven by playwright-core, the programs under
// test started on free loopback ports with their own temporary directories, and console-error capture.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// The build directory holding kovra-gpu, kovrad and the simulated driver libraries.
export const BUILD = process.env.KOVRA_BUILD || fileURLToPath(new URL('../../../build', import.meta.url));
export const SCREENSHOTS = process.env.KOVRA_SCREENSHOTS || path.join(BUILD, 'screenshots');
const CHROMIUM = process.env.KOVRA_CHROMIUM || '/usr/bin/chromium';

// Flags that keep chromium from reaching for the network at start (this machine has none).
const QUIET_FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-dev-shm-usage'];

export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: QUIET_FLAGS });
}

// A page that records console errors and uncaught exceptions; tests end with expectNoErrors(page).
export async function newPage(browser, viewport = { width: 1366, height: 768 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  page.kovraErrors = [];
  page.on('console', (m) => { if (m.type() === 'error') page.kovraErrors.push(m.text()); });
  page.on('pageerror', (e) => page.kovraErrors.push(String(e)));
  return page;
}

export function consoleErrors(page) { return page.kovraErrors.slice(); }

export function tempDir(prefix) { return mkdtempSync(path.join(os.tmpdir(), prefix)); }

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => resolve(port)); });
  });
}

async function waitForPort(port, child, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`process exited with ${child.exitCode} before listening`);
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.destroy(); resolve(true); });
      s.once('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`nothing listened on port ${port} within ${ms} ms`);
}

// Starts one of our programs and waits until its port answers. Returns {child, port, url, output(), stop()}.
export async function startProgram(exe, args, { port, env = {}, waitMs = 20000 } = {}) {
  const child = spawn(exe, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  await waitForPort(port, child, waitMs);
  return {
    child, port, url: `http://127.0.0.1:${port}/`, output: () => out,
    async stop(signal = 'SIGTERM') {
      if (child.exitCode !== null || child.signalCode !== null) return child.exitCode;
      const done = new Promise((r) => child.once('exit', (code) => r(code)));
      child.kill(signal);
      const t = setTimeout(() => child.kill('SIGKILL'), 10000);
      const code = await done;
      clearTimeout(t);
      return code;
    },
  };
}

// kovrad on a free loopback port with a state directory of its own.
// `conf` adds lines to its kovra.conf (peers, limits); `port` picks the port (a restart on the same one).
export async function startAgent({ name = 'test-pc', env = {}, extraArgs = [], stateDir, conf: confLines = '', port: fixedPort } = {}) {
  const port = fixedPort || await freePort();
  const dir = stateDir || tempDir('kovra-agent-');
  const conf = path.join(dir, 'kovra.conf');
  const { writeFileSync } = await import('node:fs');
  writeFileSync(conf, `state_dir = ${dir}\n${confLines}`);
  const prog = await startProgram(path.join(BUILD, 'kovrad'),
    ['--config', conf, '--bind', '127.0.0.1', '--port', String(port), '--name', name, ...extraArgs],
    { port, env: { HOME: dir, ...env } });
  return { ...prog, dir };
}

// kovra-gpu in app mode on a free port, no browser, a data directory of its own; with sim: true the
// simulated CUDA and NVML libraries of the build stand in for a card.
export async function startTester({ sim = true, env = {}, extraArgs = [], dataDir, port: fixedPort } = {}) {
  const port = fixedPort || await freePort();
  const dir = dataDir || tempDir('kovra-tester-');
  const simEnv = sim ? { KOVRA_CUDA_LIB: path.join(BUILD, 'libkovra-simcuda.so'),
    KOVRA_NVML_LIB: path.join(BUILD, 'libkovra-simnvml.so') } : { KOVRA_CUDA_LIB: path.join(dir, 'no-such-libcuda.so'),
    KOVRA_NVML_LIB: path.join(dir, 'no-such-libnvml.so') };
  const prog = await startProgram(path.join(BUILD, 'kovra-gpu'),
    ['--no-browser', '--port', String(port), '--data', dir, ...extraArgs],
    { port, env: { HOME: dir, ...simEnv, ...env } });
  return { ...prog, dir };
}

export async function screenshot(page, name) {
  mkdirSync(SCREENSHOTS, { recursive: true });
  const file = path.join(SCREENSHOTS, `${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

export function removeDir(dir) { rmSync(dir, { recursive: true, force: true }); }

// Lets a test hide and show the page the way a minimised window or a background tab does:
// document.hidden / visibilityState follow window.__kovraHidden, and setHidden fires visibilitychange.
export async function controlVisibility(context, startHidden = false) {
  await context.addInitScript((hidden) => {
    window.__kovraHidden = hidden;
    Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => window.__kovraHidden });
    Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true,
      get: () => (window.__kovraHidden ? 'hidden' : 'visible') });
  }, startHidden);
}

export async function setHidden(page, hidden) {
  await page.evaluate((h) => { window.__kovraHidden = h; document.dispatchEvent(new Event('visibilitychange')); }, hidden);
}

// Requests the page makes to paths starting with `prefix`, as [method, url] pairs.
export function recordRequests(page, prefix = '/api/') {
  const seen = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith(prefix) || u.pathname.startsWith('/peer/')) seen.push([r.method(), u.pathname + u.search]);
  });
  return seen;
}

// Console errors other than the browser's own "Failed to load resource" lines, which a page that
// watches an offline computer gets by design.
export function scriptErrors(page) {
  return consoleErrors(page).filter((e) => !/Failed to load resource/.test(e));
}

// One alerts.jsonl line in the agent's own file format.
export function alertLine({ id, t, lvl = 'warn', kind = 'test', text, acked = false, resolvedT = 0, resolvedText = '' }) {
  return JSON.stringify({ id, t, lvl, kind, text, paused: '', acked, ack_t: acked ? t + 1 : 0,
    resolved_t: resolvedT, resolved_text: resolvedText }) + '\n';
}

// What the window shows at its current scroll position (small pictures for the README).
export async function screenshotViewport(page, name) {
  mkdirSync(SCREENSHOTS, { recursive: true });
  const file = path.join(SCREENSHOTS, `${name}.png`);
  await page.screenshot({ path: file, fullPage: false });
  return file;
}
