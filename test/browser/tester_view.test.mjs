// The tester page's pure modules under node's own test runner: the View rebuilt from journal records,
// and the core map's aggregation and grouping. No browser needed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as V from '../../tester/web/page/view.js';
import * as C from '../../tester/web/page/cores.js';

const plan = [
  { id: 'perf', label: 'Performanță', group: 'perf', est_s: 8 },
  { id: 'alu', label: 'Nuclee: calcule mixte', group: 'cores', est_s: 24 },
  { id: 'isolate_alu', label: 'Fiecare nucleu: calcule', group: 'isolate', est_s: 10 },
  { id: 'vram', label: 'VRAM (5 treceri)', group: 'vram', est_s: 14 },
];
const header = { n: 0, s: -1, t: 0, d: { ev: 'run', id: '20260101-101010', preset: 'rapid', stop_temp: 87,
  gpu: { index: 0, name: 'Card', sms: 4 }, plan } };
const rec = (s, t, d) => ({ s, t, d });
function build(records) {
  const v = V.newView();
  for (const r of [header, ...records]) V.applyRecord(v, r);
  return v;
}

// Each row: the records after the run header, and the view fields they must leave.
const cases = [
  { name: 'step start and end', recs: [rec(0, 1, { ev: 'step' }), rec(0, 5, { ev: 'step_end', status: 'ok' })],
    check: (v) => { assert.equal(v.steps[0].status, 'ok'); assert.equal(v.steps[0].start, 1); assert.equal(v.steps[0].end, 5); assert.equal(v.cur, 0); assert.equal(v.t, 5); } },
  { name: 'skip notes', recs: [rec(1, 1, { ev: 'skip', why: 'error found - going to per-core tests' }), rec(2, 1, { ev: 'skip', why: 'clock lock needs administrator rights' })],
    check: (v) => { assert.equal(V.stepText(v, 1), 'sărit: eroarea a fost găsită'); assert.equal(V.stepText(v, 2), 'sărit: are nevoie de administrator'); } },
  { name: 'sensor samples', recs: [rec(0, 2, { ev: 'sensor', temp: 60, clk: 1800, power: 200 }), rec(0, 3, { ev: 'sensor', temp: 61 })],
    check: (v) => { assert.deepEqual(v.samples, [{ t: 2, temp: 60, clk: 1800, power: 200 }, { t: 3, temp: 61, clk: -1, power: -1 }]); } },
  { name: 'sms list', recs: [rec(1, 1, { ev: 'sms', ids: [0, 2, 5] })],
    check: (v) => { assert.deepEqual(V.smCells(v).map((c) => c.sm), [0, 2, 5]); } },
  { name: 'tick counts bad SMs, records moments with the latest sensor sample, marks all SMs worked',
    recs: [rec(1, 2, { ev: 'sensor', temp: 70, clk: 1845, power: 215 }), rec(1, 3, { ev: 'tick', kind: 'alu', mismatch: 3, bad: { 3: 2, 1: 1 } })],
    check: (v) => {
      assert.deepEqual(v.mismatch, { 1: 1, 3: 2 });
      assert.equal(v.allWorked, true);
      assert.equal(v.moments.length, 2);
      assert.deepEqual(v.moments.find((m) => m.sm === 3), { t: 3, step: 'Nuclee: calcule mixte', sm: 3, n: 2, crash: false, temp: 70, clk: 1845, power: 215 });
      assert.equal(V.stepText(v, 1), '3 greșeli');
      assert.deepEqual(V.smCells(v).map((c) => c.look), ['worked', 'wrong', 'worked', 'wrong']);
    } },
  { name: 'tick of a single-SM kind does not mark the card as worked', recs: [rec(1, 3, { ev: 'tick', kind: 'tex', mismatch: 0 })],
    check: (v) => { assert.equal(v.allWorked, false); assert.deepEqual(V.smCells(v).map((c) => c.look), ['untested', 'untested', 'untested', 'untested']); } },
  { name: 'iso counts mismatch once when bad names the SM, isolates, current SM cleared at step end',
    recs: [rec(2, 1, { ev: 'step' }), rec(2, 1, { ev: 'iso_start', sm: 2 }), rec(2, 2, { ev: 'iso', sm: 2, mismatch: 4, bad: { 2: 4 } }),
      rec(2, 2, { ev: 'iso_start', sm: 3 }), rec(2, 3, { ev: 'iso', sm: 3, mismatch: 5 }), rec(2, 3, { ev: 'iso_start', sm: 1 }), rec(2, 4, { ev: 'iso', sm: 1, mismatch: 0 })],
    check: (v) => {
      assert.deepEqual(v.mismatch, { 2: 4, 3: 5 });
      assert.deepEqual(Object.keys(v.isolated), ['1', '2', '3']);
      assert.equal(v.curSm, 1);
      assert.equal(V.stepText(v, 2), '3 nuclee');
      assert.deepEqual(V.smCells(v).map((c) => c.look), ['untested', 'alone', 'wrong', 'wrong']);
      assert.equal(V.smCells(v)[1].current, true);
      V.applyRecord(v, rec(2, 5, { ev: 'step_end', status: 'ok' }));
      assert.equal(v.curSm, -1);
    } },
  { name: 'crash on an SM outranks wrong results; crash without SM is a moment only',
    recs: [rec(1, 2, { ev: 'tick', kind: 'alu', bad: { 0: 1 } }), rec(1, 3, { ev: 'crash', kind: 'hang', target: 0, msg: 'GPU stopped responding' }),
      rec(1, 4, { ev: 'crash', kind: 'exit', target: -1, msg: 'x' })],
    check: (v) => {
      assert.deepEqual(v.crashes, { 0: 1 });
      assert.equal(V.smCells(v)[0].look, 'blocked');
      assert.equal(v.moments.filter((m) => m.crash).length, 2);
      assert.equal(V.stepText(v, 1), 'blocare pe nucleul 0');
      assert.equal(V.stepIcon(v.steps[1]), '○');
    } },
  { name: 'results per kind', recs: [
    rec(0, 1, { ev: 'result', kind: 'perf', fp32_tflops: 29.77 }),
    rec(1, 2, { ev: 'result', kind: 'alu', mismatch: 0 }),
    rec(3, 3, { ev: 'result', kind: 'vram', tested_mb: 6144, errors: 0 })],
    check: (v) => {
      assert.equal(V.stepText(v, 0), 'FP32 29.8 TFLOPS');
      assert.equal(V.stepText(v, 1), 'corect');
      assert.equal(V.stepText(v, 3), '6.0 GB fără erori');
      assert.equal(v.vram.tested_mb, 6144);
      assert.equal(v.allWorked, true);
    } },
  { name: 'a step that could not start shows the worker\'s message', recs: [rec(3, 1, { ev: 'step' }), rec(3, 1, { ev: 'error', msg: 'CUDA_ERROR_NO_DEVICE' }), rec(3, 2, { ev: 'step_end', status: 'error' })],
    check: (v) => { assert.equal(V.stepText(v, 3), 'nu a putut rula: CUDA_ERROR_NO_DEVICE'); assert.equal(V.stepIcon(v.steps[3]), '!'); } },
  { name: 'a VRAM tick counts its errors', recs: [rec(3, 1, { ev: 'tick', kind: 'vram', pass: 0, pattern: 'random', errors: 6, bad: { 4: 6 } })],
    check: (v) => { assert.equal(V.stepText(v, 3), '6 greșeli'); assert.equal(v.mismatch[4], 6); } },
  { name: 'memerr and xid', recs: [rec(3, 1, { ev: 'memerr', n: 2 }), rec(3, 2, { ev: 'memerr', n: 3 }), rec(-1, 3, { ev: 'xid', lines: ['Xid 13', 'Xid 31'] })],
    check: (v) => { assert.equal(v.steps[3].memerr, 5); assert.deepEqual(v.xid, ['Xid 13', 'Xid 31']); } },
];

test('applying journal records: one row per record kind', () => {
  for (const c of cases) {
    const v = build(c.recs);
    try { c.check(v); } catch (e) { e.message = c.name + ': ' + e.message; throw e; }
  }
});

test('core map step: each SM placed, the saved map, and skips that say why', () => {
  const mapHeader = { n: 0, s: -1, t: 0, d: { ev: 'run', preset: 'harta', plan: [{ id: 'map', label: 'Harta nucleelor', group: 'map', est_s: 10 }] } };
  const text = (records) => {
    const v = V.newView();
    for (const r of [mapHeader, rec(0, 0, { ev: 'step' }), ...records]) V.applyRecord(v, r);
    return V.stepText(v, 0);
  };
  assert.equal(text([rec(0, 1, { ev: 'map', sm: 3, loc: 'GPC1 / TPC0 / SM1', xid: 13 })]), 'nucleul 3: GPC1 / TPC0 / SM1');
  assert.equal(text([rec(0, 1, { ev: 'map', sm: 4, loc: '', msg: 'no Xid line from the driver' })]), 'nucleul 4: fără linie Xid');
  assert.equal(text([rec(0, 2, { ev: 'map_saved', placed: 5, sms: 6 })]), 'harta: 5 din 6 nuclee');
  assert.equal(text([rec(0, 1, { ev: 'skip', why: 'the driver wrote no Xid line for the provoked faults' })]),
    'sărit: driverul nu a scris nicio linie Xid');
  assert.equal(text([rec(0, 1, { ev: 'skip', why: 'the kernel log cannot be read: run as root or as a member of the systemd-journal group' })]),
    'sărit: jurnalul nucleului nu poate fi citit (root sau grupul systemd-journal)');
  assert.equal(text([rec(0, 1, { ev: 'skip', why: 'the card reports no SMs' })]), 'sărit: the card reports no SMs');
});

test('step result texts for system, PCIe and error results', () => {
  const rows = [
    [{ kind: 'disk', error: 'no space left' }, 'no space left'],
    [{ kind: 'disk', errors: 4 }, '4 erori'],
    [{ kind: 'disk', errors: 0, write_gbps: 1.5, read_gbps: 2.25 }, 'scriere 1.50 GB/s · citire 2.25 GB/s'],
    [{ kind: 'ram', errors: 0, tested_mb: 2048 }, '2.0 GB fără erori'],
    [{ kind: 'vram', errors: 7 }, '7 erori'],
    [{ kind: 'pcie', errors: 0, h2d_gbps: 25.1, d2h_gbps: 24.7 }, 'spre placă 25.1 GB/s · de la placă 24.7 GB/s'],
    [{ kind: 'pcie', errors: 2 }, '2 erori'],
    [{ kind: 'sgemm', mismatch: 12 }, '12 rezultate greșite'],
  ];
  for (const [d, want] of rows) {
    const v = build([rec(1, 1, { ev: 'result', ...d })]);
    assert.equal(V.stepText(v, 1), want, JSON.stringify(d));
  }
});

test('progress counts finished steps whole, the running one by time capped at 98%, all once summarised', () => {
  const v = build([rec(0, 1, { ev: 'step' }), rec(0, 9, { ev: 'step_end', status: 'ok' }), rec(1, 9, { ev: 'step' }), rec(1, 100, { ev: 'sensor' })]);
  const p = V.progress(v);
  assert.equal(p.total, 56);
  assert.equal(p.done, 8 + 0.98 * 24);
  V.applyRecord(v, rec(-1, 101, { ev: 'summary', verdict: 'stopped' }));
  assert.equal(V.progress(v).frac, 1);
  assert.equal(V.progress(V.newView()).total, 1);
});

test('step icons', () => {
  const icons = ['', 'running', 'ok', 'crash', 'skipped', 'stopped', 'error'].map((status) => V.stepIcon({ status }));
  assert.deepEqual(icons, ['○', '●', '✓', '✕', '–', '■', '!']);
});

test('a journal without a summary reads as stopped with its findings; bad lines are skipped', () => {
  const lines = [JSON.stringify(header), '', 'not json', JSON.stringify(rec(1, 2, { ev: 'tick', kind: 'alu', bad: { 5: 3 } })),
    JSON.stringify(rec(1, 7.5, { ev: 'crash', target: 5, msg: 'boom' })), JSON.stringify(rec(4, 8, { ev: 'result', kind: 'ram', errors: 2 }))];
  const v = V.viewFromJournal(lines.join('\n'));
  assert.equal(v.summary, null);
  const s = V.summaryOf(v);
  assert.equal(s.verdict, 'stopped');
  assert.equal(s.duration, 8);
  assert.deepEqual(Object.keys(s.bad_sms), ['5']);
  assert.equal(s.bad_sms[5].mismatch, 3);
  assert.equal(s.bad_sms[5].crash, 1);
  assert.equal(s.bad_sms[5].first_step, 'Nuclee: calcule mixte');
  assert.equal(s.ram_errors, 2);
  assert.equal(s.crashes, 1);
});

test('error moments stop at 500 and count what was left out', () => {
  const recs = [];
  for (let i = 0; i < 600; i++) recs.push(rec(1, i, { ev: 'tick', kind: 'alu', bad: { 1: 1 } }));
  const v = build(recs);
  assert.equal(v.moments.length, V.MAX_MOMENTS);
  assert.equal(v.momentsDropped, 100);
  assert.equal(v.mismatch[1], 600);
});

test('core map: filters, reset time, inverse map, cell looks', () => {
  const doc = {
    map: { 12: 'GPC0 / TPC2 / SM1', 3: 'GPC0 / TPC1 / SM1' }, reset: 1000,
    incidents: [
      { t: 900, src: 'run', sm: 6, kind: 'mismatch', n: 9 },                  // before the reset
      { t: 1100, src: 'run', sm: 3, kind: 'mismatch', n: 4, test: 'alu' },
      { t: 1200, src: 'run', sm: 3, kind: 'crash', n: 0, test: 'alu' },
      { t: 1300, src: 'driver', sm: -1, loc: 'GPC0 / TPC2 / SM1', kind: 'xid', xid: 13, msg: 'a' },
      { t: 1400, src: 'driver', sm: -1, loc: 'GPC7 / TPC0 / SM0', kind: 'xid', xid: 31, msg: 'b' },
      { t: 1500, src: 'run', dev: 'cpu', cpu: 2, kind: 'mismatch', n: 1 },   // another device
      { t: 1600, src: 'run', dev: 'gpu', sm: 1, kind: 'mismatch', n: 1 },
    ],
  };
  const a = C.aggregateCores(doc, { sms: 16, tested: true });
  assert.deepEqual(a.bad, [1, 3, 12]);
  assert.equal(a.count, 5);
  assert.deepEqual(a.cells.map((c) => c.sm), [1, 3, 12]);
  assert.deepEqual(a.cells.map((c) => c.look), ['bad', 'bad', 'bad']);
  assert.deepEqual([a.cores[3].mismatch, a.cores[3].crash, a.cores[3].driver, a.cores[3].first, a.cores[3].last], [4, 1, 0, 1100, 1200]);
  assert.equal(a.cores[12].driver, 1);
  assert.deepEqual(Object.keys(a.loose), ['GPC7 / TPC0 / SM0']);
  assert.deepEqual(C.newIncidentCores(a, 3), ['GPC7 / TPC0 / SM0', '1']);
  const none = C.aggregateCores({ map: {}, reset: 0, incidents: [] }, { sms: 3, tested: false });
  assert.deepEqual(none.cells.map((c) => [c.sm, c.look]), [[0, 'none'], [1, 'none'], [2, 'none']]);
  const good = C.aggregateCores({ map: {}, reset: 0, incidents: [] }, { sms: 2, tested: true });
  assert.deepEqual(good.cells.map((c) => c.look), ['good', 'good']);
});

test('core details group messages that differ only in process ids, hex numbers and channels', () => {
  const msg = (pid, addr, ch) => `Xid (PCI:0000:01:00): 31, pid=${pid}, name=python, Ch ${ch}, intr 10000000. MMU Fault: ENGINE GRAPHICS GPCCLIENT_T1_5 faulted @ ${addr}`;
  const list = [
    { t: 10, src: 'driver', kind: 'xid', xid: 31, proc: 'python', msg: msg(100, '0x7f_1000', '00000010') },
    { t: 30, src: 'driver', kind: 'xid', xid: 31, proc: 'python', msg: msg(222, '0x7f_2000', '0000001a') },
    { t: 20, src: 'driver', kind: 'xid', xid: 13, proc: 'python', msg: 'Graphics SM Warp Exception' },
    { t: 40, src: 'run', kind: 'mismatch', n: 3, test: 'Nuclee: calcule mixte', clk: 1845, temp: 70, power: 215 },
  ];
  const rows = C.groupIncidents(list);
  assert.equal(rows.length, 3);
  assert.deepEqual(rows.map((r) => [r.count, r.kind, r.where]), [
    [1, 'rezultate greșite', 'Nuclee: calcule mixte'], [2, 'eroare driver Xid 31', 'python'], [1, 'eroare driver Xid 13', 'python']]);
  assert.deepEqual([rows[1].first, rows[1].last], [10, 30]);
  assert.equal(rows[0].clk, 1845);
  const many = [];
  for (let i = 0; i < 400; i++) many.push({ t: i, kind: 'xid', xid: i, msg: 'm' });
  assert.equal(C.groupIncidents(many).length, C.MAX_DETAIL_ROWS);
  assert.equal(C.groupIncidents(many)[0].last, 399);
});
