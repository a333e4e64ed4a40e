// Data-directory fixtures for the tester page tests: run journals (a failed run, a killed run, a run
// of 3000 records) and core-map files (smmap.txt, cores.jsonl, cores-reset.txt).
import { before, after } from 'node:test';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, startTester, removeDir, tempDir } from './harness.mjs';

export const MARKUP = '<img src=x onerror="window.__kovraInjected=1">';

const PLAN = [
  { id: 'perf', label: 'Performanță', group: 'perf', est_s: 8, clock: 0 },
  { id: 'alu', label: 'Nuclee: calcule mixte', group: 'cores', est_s: 24, clock: 0 },
  { id: 'isolate_alu', label: 'Fiecare nucleu: calcule', group: 'isolate', est_s: 14.4, clock: 0 },
  { id: 'vram', label: 'VRAM (5 treceri)', group: 'vram', est_s: 14, clock: 0 },
  { id: 'pcie', label: 'PCIe', group: 'pcie', est_s: 8, clock: 0 },
  { id: 'disk0', label: 'Disc: Discul de sistem', group: 'disk', est_s: 20, clock: 0 },
];

function header(id, started, gpuName) {
  return { ev: 'run', id, preset: 'rapid', version: '1.2.1-beta', os: 'linux', driver: '550.54.14', cuda_version: '12.2',
    started, stop_temp: 87, clock_lock: '', host: 'pc',
    gpu: { index: 0, name: gpuName, bus: '01:00.0', cc: '8.6', sms: 8, vram_mb: 8192, max_clock: 1905 }, plan: PLAN };
}

function journal(records) {
  return records.map(([s, t, d], n) => JSON.stringify({ n, s, t: Number(t.toFixed(2)), d })).join('\n') + '\n';
}

export function writeJournal(dir, id, text) {
  mkdirSync(path.join(dir, 'runs'), { recursive: true });
  writeFileSync(path.join(dir, 'runs', id + '.jsonl'), text);
}

// A run that found SM 5 computing wrongly and SM 2 hanging the card, with every figure the result panel shows.
export function failedRun(id, started, { markup = false } = {}) {
  const m = markup ? ' ' + MARKUP : '';
  const r = [[-1, 0, header(id, started, 'Kovra Simulated GPU' + m)]];
  let t = 0;
  const sensor = (s) => { t += 1; r.push([s, t, { ev: 'sensor', temp: 55 + (t % 20), clk: 1845 - (t % 3) * 15, mem_clk: 9501, power: 200 + (t % 9), util: 97, fan: 63, throttle: 4 }]); };
  r.push([0, t, { ev: 'step', id: 'perf', label: 'Performanță', est_s: 8, clock: 0 }]);
  for (let i = 0; i < 4; i++) sensor(0);
  r.push([0, t, { ev: 'result', kind: 'perf', fp32_tflops: 29.77, fp64_tflops: 0.47, int32_tiops: 14.9, tensor_fp16_tflops: 119, vram_gbps: 760 }]);
  r.push([0, t, { ev: 'step_end', id: 'perf', status: 'ok' }]);
  r.push([1, t, { ev: 'step', id: 'alu', label: 'Nuclee: calcule mixte', est_s: 24, clock: 0 }]);
  r.push([1, t, { ev: 'sms', ids: [0, 1, 2, 3, 4, 5, 6, 7] }]);
  for (let i = 0; i < 6; i++) { sensor(1); r.push([1, t, { ev: 'tick', kind: 'alu', t: i, launches: i + 1, items: 144, mismatch: 20 * (i + 1), ms: 120, bad: { 5: 20 } }]); }
  r.push([1, t, { ev: 'result', kind: 'alu', seconds: 20, launches: 6, items: 864, mismatch: 120, sms_seen: 8, iters: 1, bad: { 5: 120 } }]);
  r.push([1, t, { ev: 'step_end', id: 'alu', status: 'ok' }]);
  r.push([2, t, { ev: 'step', id: 'isolate_alu', label: 'Fiecare nucleu: calcule', est_s: 14.4, clock: 0 }]);
  for (const sm of [0, 1, 2]) {
    r.push([2, t, { ev: 'iso_start', kind: 'alu', sm }]);
    sensor(2);
    if (sm === 2) {
      r.push([2, t, { ev: 'crash', kind: 'hang', target: 2, msg: 'GPU stopped responding (no output for 120 s)' + m }]);
      r.push([2, t, { ev: 'resume', from: 3 }]);
    } else {
      r.push([2, t, { ev: 'iso', kind: 'alu', sm, launches: 4, mismatch: 0, nomajority: 0, seconds: 0.8, bad: {} }]);
    }
  }
  r.push([2, t, { ev: 'step_end', id: 'isolate_alu', status: 'crash' }]);
  r.push([3, t, { ev: 'step', id: 'vram', label: 'VRAM (5 treceri)', est_s: 14, clock: 0 }]);
  sensor(3);
  r.push([3, t, { ev: 'result', kind: 'vram', tested_mb: 6144, passes: 5, errors: 0, write_gbps: 410.5, verify_gbps: 388.1, seconds: 9, bad: {} }]);
  r.push([3, t, { ev: 'step_end', id: 'vram', status: 'ok' }]);
  r.push([4, t, { ev: 'step', id: 'pcie', label: 'PCIe', est_s: 8, clock: 0 }]);
  r.push([4, t, { ev: 'result', kind: 'pcie', h2d_gbps: 24.8, d2h_gbps: 25.3, errors: 0 }]);
  r.push([4, t, { ev: 'step_end', id: 'pcie', status: 'ok' }]);
  r.push([5, t, { ev: 'step', id: 'disk0', label: 'Disc: Discul de sistem', est_s: 20, clock: 0 }]);
  const disk = { ev: 'result', kind: 'disk', path: '/tmp', label: 'Discul de sistem', tested_mb: 4096, errors: 0, write_gbps: 1.9,
    read_gbps: 2.7, iops_4k: 51000, lat_ms: 0.08, error: markup ? 'disk says ' + MARKUP : '' };
  r.push([5, t, disk]);
  r.push([5, t, { ev: 'step_end', id: 'disk0', status: 'ok' }]);
  const xid = ['Xid (PCI:0000:01:00): 13, pid=4242, name=kovra-gpu, Graphics SM Warp Exception on (GPC 0, TPC 2, SM 1)' + m];
  r.push([-1, t, { ev: 'summary', verdict: 'fail', reason: '', duration: Math.floor(t), crashes: 1, skipped: 0, vram_errors: 0, pcie_errors: 0,
    bad_sms: { 2: { mismatch: 0, crash: 1, events: 1, first_t: t - 3, last_t: t - 3, first_step: 'Fiecare nucleu: calcule', first_temp: 60, first_clk: 1845, first_power: 205 },
      5: { mismatch: 120, crash: 0, events: 6, first_t: 5, last_t: 10, first_step: 'Nuclee: calcule mixte', first_temp: 60, first_clk: 1830, first_power: 206 } },
    isolated: 2, crash_list: [{ step: 'isolate_alu', sm: 2, msg: 'GPU stopped responding (no output for 120 s)' }], xid, bad_cpus: {},
    ram_errors: 0, disk_errors: 0, sys: [disk], errors: [],
    perf: r.find((x) => x[2].kind === 'perf')[2], vram: r.find((x) => x[2].kind === 'vram')[2], pcie: r.find((x) => x[2].kind === 'pcie')[2] }]);
  return journal(r);
}

// A run killed in its second step: no summary line.
export function killedRun(id, started) {
  const r = [[-1, 0, header(id, started, 'Kovra Simulated GPU')]];
  r.push([0, 0.1, { ev: 'step', id: 'perf', label: 'Performanță', est_s: 8, clock: 0 }]);
  r.push([0, 6, { ev: 'step_end', id: 'perf', status: 'ok' }]);
  r.push([1, 6, { ev: 'step', id: 'alu', label: 'Nuclee: calcule mixte', est_s: 24, clock: 0 }]);
  r.push([1, 7, { ev: 'tick', kind: 'alu', t: 1, launches: 1, items: 144, mismatch: 9, ms: 120, bad: { 2: 9 } }]);
  r.push([1, 12.4, { ev: 'tick', kind: 'alu', t: 2, launches: 2, items: 288, mismatch: 9, ms: 120 }]);
  return journal(r);
}

// A finished run of `count` records, mostly sensor samples and ticks, like a long run that hit the cap.
export function bigRun(id, started, count) {
  const r = [[-1, 0, header(id, started, 'Kovra Simulated GPU')]];
  r.push([1, 0, { ev: 'step', id: 'alu', label: 'Nuclee: calcule mixte', est_s: 24, clock: 0 }]);
  let t = 0;
  while (r.length < count - 2) {
    t += 0.5;
    if (r.length % 2) r.push([1, t, { ev: 'sensor', temp: 60 + (r.length % 25), clk: 1800, mem_clk: 9501, power: 210, util: 97, fan: 60, throttle: 4 }]);
    else r.push([1, t, { ev: 'tick', kind: 'alu', t, launches: r.length, items: 144, mismatch: r.length, ms: 120, bad: { [r.length % 8]: 1 } }]);
  }
  r.push([1, t, { ev: 'step_end', id: 'alu', status: 'ok' }]);
  r.push([-1, t, { ev: 'summary', verdict: 'fail', reason: '', duration: Math.floor(t), crashes: 0, skipped: 0, vram_errors: 0, pcie_errors: 0,
    bad_sms: {}, isolated: 0, crash_list: [], xid: [], bad_cpus: {}, ram_errors: 0, disk_errors: 0, sys: [], errors: [] }]);
  return journal(r);
}

// The core map's files: SMs 0, 3 and 12 mapped; incidents on SM 3 (mismatch, crash), two driver errors
// placed on SM 12 through the map that differ only in pid and address, one without a known location,
// one on SM 6 older than the reset and one of the processor.
export function writeCoreFixtures(dir, now, { markup = false } = {}) {
  writeFileSync(path.join(dir, 'smmap.txt'), [
    '# map made by the core-map step', '',
    '0 Xid 13 Graphics SM Warp Exception on (GPC 0, TPC 0, SM 0)',
    '3 Xid 13 Graphics SM Warp Exception on (GPC 0, TPC 1, SM 1)',
    '12 Xid 13 Graphics SM Warp Exception on (GPC 0, TPC 2, SM 1)', ''].join('\n'));
  writeFileSync(path.join(dir, 'cores-reset.txt'), (now - 3600).toFixed(3) + '\n');
  const xid = (pid, addr) => 'Xid (PCI:0000:01:00): 13, pid=' + pid + ', name=python3, Graphics SM Warp Exception on (GPC 0, TPC 2, SM 1): Out Of Range Address @ ' + addr + (markup ? ' ' + MARKUP : '');
  const lines = [
    { t: now - 7200, src: 'run', run: 'old', sm: 6, kind: 'mismatch', n: 50, test: 'Nuclee: calcule mixte', clk: 1845, temp: 60, power: 200 },
    { t: now - 3000, src: 'run', run: 'r1', sm: 3, kind: 'mismatch', n: 7, test: 'Nuclee: calcule mixte', clk: 1845, temp: 71, power: 214 },
    { t: now - 2900, src: 'run', run: 'r1', sm: 3, kind: 'crash', n: 0, test: 'Fiecare nucleu: calcule', clk: 1830, temp: 72, power: 215 },
    { t: now - 2000, ts: '1000.1/13', src: 'driver', run: '', sm: -1, loc: 'GPC0 / TPC2 / SM1', kind: 'xid', xid: 13, proc: 'python3', msg: xid(1111, '0x7f_0001a000') },
    { t: now - 1000, ts: '2000.2/13', src: 'driver', run: '', sm: -1, loc: 'GPC0 / TPC2 / SM1', kind: 'xid', xid: 13, proc: 'python3', msg: xid(2222, '0x7f_0002b000') },
    { t: now - 500, ts: '3000.3/31', src: 'driver', run: '', sm: -1, loc: 'GPC4 / TPC1 / SM0', kind: 'xid', xid: 31, proc: 'python3', msg: 'MMU Fault' },
    { t: now - 400, src: 'run', run: 'r2', dev: 'cpu', cpu: 3, kind: 'mismatch', n: 2, test: 'Procesor: stres toate nucleele' },
  ];
  writeFileSync(path.join(dir, 'cores.jsonl'), lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
}

// One kovra-gpu and one browser for a whole test file: registers the file's before and after hooks.
// prepare(dir) fills the data directory first. Returns {tester, browser}, filled in by the hook.
export function useTester({ prepare, ...options } = {}) {
  const s = { tester: null, browser: null };
  before(async () => {
    const dir = tempDir('kovra-tester-');
    if (prepare) prepare(dir);
    s.tester = await startTester({ ...options, dataDir: dir });
    s.browser = await launchBrowser();
  });
  after(async () => {
    await s.browser?.close();
    await s.tester?.stop();
    if (s.tester) removeDir(s.tester.dir);
  });
  return s;
}
