// The agent page's pure functions, as tables: display rules, chart scales, routing, journal pairing, core map.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as F from '../../agent/web/page/fmt.js';
import { timeMarks, segments, visibleMax, yMax } from '../../agent/web/page/chart.js';
import { parseRoute } from '../../agent/web/page/route.js';
import { pairEvents, entryState } from '../../agent/web/page/journal.js';
import { parseSmmap, locationKey, groupGpuIncidents, deviceRecords } from '../../agent/web/page/cores.js';
import { appendPoint, emptyHist } from '../../agent/web/page/state.js';
import { remaining, defaultTicked } from '../../agent/web/page/tests.js';
import { limitsQuery } from '../../agent/web/page/limits.js';

test('numbers: missing values are a dash, whole numbers rounded, one decimal fixed', () => {
  const cases = [[[null], '–'], [[undefined], '–'], [['12'], '–'], [[NaN], '–'], [[Infinity], '–'],
    [[12.5], '13'], [[12.4], '12'], [[-0.2], '0'], [[3.14159, 1], '3.1'], [[7, 1], '7.0'], [[42, 0, '%'], '42%']];
  for (const [args, want] of cases) assert.equal(F.num(...args), want, JSON.stringify(args));
});

test('bytes step by 1024 with one decimal except plain bytes; drive sizes by 1000', () => {
  const cases = [[0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1048576, '1.0 MB'],
    [25275904000, '23.5 GB'], [2 ** 40 * 3, '3.0 TB'], [2 ** 50, '1024.0 TB'], [null, '–']];
  for (const [v, want] of cases) assert.equal(F.bytes(v), want, String(v));
  assert.equal(F.rate(2048), '2.0 KB/s');
  assert.equal(F.rate(null), '–');
  for (const [v, want] of [[274877906944, '274.9 GB'], [2e12, '2.0 TB'], [5e8, '0.5 GB'], [null, '–']]) assert.equal(F.bytes1000(v), want);
});

test('durations: days and hours only when non-zero, minutes always', () => {
  const cases = [[0, '0m'], [59, '0m'], [61, '1m'], [3600, '1h 0m'], [3660, '1h 1m'], [86400, '1z 0m'],
    [90061, '1z 1h 1m'], [-5, '–'], [null, '–']];
  for (const [v, want] of cases) assert.equal(F.dur(v), want, String(v));
});

test('temperature and percentage colours', () => {
  const temps = [[[94, undefined], 'red'], [[90, undefined], 'red'], [[89.9, undefined], 'amber'], [[80, undefined], 'amber'],
    [[79.9, undefined], 'green'], [[85, 90], 'red'], [[75, 90], 'amber'], [[74, 90], 'green'], [[65, 80], 'amber'],
    [[75, 80], 'red'], [[64, 80], 'green'], [[100, 105], 'red'], [[null, 95], '']];
  for (const [[t, k], want] of temps) assert.equal(F.tempClass(t, k), want, `${t} vs ${k}`);
  for (const [p, want] of [[90, 'red'], [89, 'amber'], [70, 'amber'], [69.9, 'green'], [0, 'green'], [null, '']]) assert.equal(F.pctClass(p), want);
});

test('nice maxima and the wall-power gauge', () => {
  const cases = [[0, 1], [-3, 1], [0.7, 1], [1, 1], [1.01, 2], [2.2, 2.5], [3, 5], [7, 10], [10, 10], [11, 20],
    [240, 250], [260, 500], [0.013, 0.02], [1234, 2000]];
  for (const [v, want] of cases) assert.equal(F.niceMax(v), want, String(v));
  for (const [w, want] of [[27.8, 200], [199, 200], [201, 250], [640, 1000], [null, 200]]) assert.equal(F.wallGaugeMax(w), want);
  assert.equal(yMax(100, 340), 100);
  assert.equal(yMax(0, 340), 500);
});

test('dates: today is "azi" with hour and minute, other days in Romanian', () => {
  const now = new Date(2026, 11, 16, 15, 0, 0);
  assert.equal(F.when(new Date(2026, 11, 16, 9, 5).getTime() / 1000, now), 'azi 09:05');
  assert.match(F.when(new Date(2026, 11, 14, 9, 5).getTime() / 1000, now), /^14 dec\.?, 09:05$/);
  assert.match(F.when(new Date(2025, 0, 3, 9, 5).getTime() / 1000, now), /2025/);
  assert.equal(F.when(0, now), '–');
});

test('main graphics card: first dedicated, else first', () => {
  assert.equal(F.mainGpu({ gpus: [{ name: 'i', integrated: true }, { name: 'n', integrated: false }] }).name, 'n');
  assert.equal(F.mainGpu({ gpus: [{ name: 'i', integrated: true }] }).name, 'i');
  assert.equal(F.mainGpu({ gpus: [] }), null);
  assert.equal(F.mainGpu(null), null);
});

test('chart time marks, visible maximum and gaps', () => {
  assert.deepEqual(timeMarks(300).map((m) => m.label), ['-5 min', '-4 min', '-3 min', '-2 min', '-60 s', 'acum']);
  assert.deepEqual(timeMarks(900).map((m) => m.label), ['-15 min', '-12 min', '-9 min', '-6 min', '-3 min', 'acum']);
  assert.deepEqual(timeMarks(3600).map((m) => m.label), ['-60 min', '-45 min', '-30 min', '-15 min', 'acum']);
  assert.equal(timeMarks(900)[0].frac, 0);
  const t = [100, 200, 300, 400, 500];
  assert.equal(visibleMax(t, [[900, 5, null, 7, 3]], 150, 500), 7);
  const segs = segments(t, [1, 2, null, 4, 5], 100, 400, 10, 400, 100);
  assert.equal(segs.length, 2);
  assert.deepEqual(segs[0], ['0.0,90.0', '100.0,80.0']);
  assert.equal(segments(t, [null, null, null, null, null], 100, 400, 10, 400, 100).length, 0);
});

test('routing with the fallbacks', () => {
  const cases = [['', 2, -1, 'rez'], ['#/', 2, -1, 'rez'], ['#/m/1', 2, 1, 'rez'], ['#/m/1/gpu', 2, 1, 'gpu'],
    ['#/m/5', 2, -1, 'rez'], ['#/m/0/xyz', 1, 0, 'rez'], ['#/m/abc', 2, -1, 'rez'], ['#/alerte', 2, -1, 'rez'], ['#/m/1/log', 2, 1, 'log']];
  for (const [hash, n, agent, sec] of cases) assert.deepEqual(parseRoute(hash, n), { agent, sec }, hash);
});

test('journal pairs start and end per key, newest first', () => {
  const ev = [
    { t: 1000, lvl: 'info', key: 'agent', ev: 'start', text: 'Agentul Kovra a pornit' },
    { t: 1100, lvl: 'warn', key: 'gpu_hot', ev: 'start', text: 'GPU la 84°C', peak: 84 },
    { t: 1150, lvl: 'warn', key: 'ram_low', ev: 'start', text: 'RAM aproape plin', peak: 91 },
    { t: 1400, lvl: 'crit', key: 'gpu_hot', ev: 'end', text: 'GPU la 84°C', dur: 270, peak: 88 },
    { t: 1500, lvl: 'warn', key: 'gpu_hot', ev: 'start', text: 'GPU din nou', peak: 83 },
  ];
  const e = pairEvents(ev);
  assert.deepEqual(e.map((x) => [x.key, x.open]), [['gpu_hot', true], ['ram_low', true], ['gpu_hot', false], ['agent', false]]);
  assert.equal(e[2].dur, 270);
  assert.equal(e[2].lvl, 'crit');
  assert.equal(e[2].peak, 88);
  assert.equal(e[2].heat, true);
  assert.equal(e[1].heat, false);
  assert.equal(entryState(e[0]), 'în curs');
  assert.equal(entryState(e[2]), 'a durat 4m');
  assert.equal(entryState(e[3]), '');
  assert.equal(entryState({ open: false, dur: 12.4 }), 'a durat 12s');
});

test('journal: an end whose start left the window, a restart, and bad lines', () => {
  const e = pairEvents([
    { t: 2000, lvl: 'warn', key: 'fs_full:/', ev: 'end', text: '/ e plin 95%.', dur: 500 },
    { t: 2100, lvl: 'warn', key: 'cpu_hot', ev: 'start', text: 'CPU foarte cald', peak: 91 },
    { t: 2200, lvl: 'info', key: 'agent', ev: 'start', text: 'Agentul a pornit' },
    { lvl: 'warn', key: 'x', ev: 'start' }, null, 'text',
  ]);
  const byKey = Object.fromEntries(e.map((x) => [x.key, x]));
  assert.equal(byKey['fs_full:/'].t, 1500);
  assert.equal(byKey['fs_full:/'].dur, 500);
  assert.equal(byKey.cpu_hot.open, false);
  assert.match(entryState(byKey.cpu_hot), /repornirea agentului/);
  assert.equal(e.length, 3);
  assert.deepEqual(pairEvents(null), []);
});

test('core map: location keys, smmap parsing and incidents grouped per core after the reset', () => {
  assert.equal(locationKey('x (GPC 3, TPC 1, SM 1) y'), 'GPC3/T1_3');
  assert.equal(locationKey('GPC2 GPCCLIENT_T1_11 fault'), 'GPC2/T1_11');
  assert.equal(locationKey('nothing here'), '');
  const smmap = '# map\n\n12 Xid (PCI:0000:01:00): 13, (GPC 0, TPC 2, SM 1) ...\n7 no location\n3 Xid (GPC 1, TPC 0, SM 0)\n';
  assert.deepEqual(parseSmmap(smmap), [{ sm: 3, key: 'GPC1/T1_0', loc: 'GPC1 / TPC0 / SM0' },
    { sm: 12, key: 'GPC0/T1_5', loc: 'GPC0 / TPC2 / SM1' }]);
  const doc = { smmap, reset: 100, incidents: [
    { t: 50, sm: 3, kind: 'mismatch', n: 4 },
    { t: 150, sm: 3, kind: 'mismatch', n: 2, test: 'Tensor cores' },
    { t: 160, sm: 3, kind: 'crash', n: 0 },
    { t: 170, sm: -1, kind: 'xid', loc: 'GPC0 / TPC2 / SM1', xid: 13 },
    { t: 180, sm: -1, kind: 'xid', loc: 'GPC9 / TPC9 / SM1', xid: 13 },
    { t: 190, dev: 'ram', kind: 'ram', n: 3 },
  ] };
  const g = groupGpuIncidents(doc);
  assert.equal(g.total, 3);
  assert.deepEqual([...g.per.keys()].sort((a, b) => a - b), [3, 12]);
  assert.equal(g.per.get(3).n, 3);
  assert.equal(g.per.get(3).crash, 1);
  assert.equal(g.per.get(12).xid, 1);
});

test('processor, RAM and disk records newer than their own reset', () => {
  const doc = { resets: { cpu: 0, ram: 200, disk: 0 }, results: [
    { t: 100, step: 'RAM: 2 treceri', r: { kind: 'ram', errors: 0 } },
    { t: 300, step: 'RAM: 2 treceri', r: { kind: 'ram', errors: 3 } },
    { t: 310, step: 'Procesor', r: { kind: 'cpu_mix', mismatch: 0 } },
  ], incidents: [{ t: 150, dev: 'ram', n: 1 }, { t: 301, dev: 'ram', n: 3 }, { t: 311, dev: 'cpu', cpu: 5, n: 1 }] };
  const ram = deviceRecords(doc, 'ram');
  assert.deepEqual(ram.results.map((x) => x.t), [300]);
  assert.deepEqual(ram.incidents.map((x) => x.t), [301]);
  assert.equal(deviceRecords(doc, 'cpu').results.length, 1);
  assert.equal(deviceRecords(doc, 'disk').results.length, 0);
  assert.deepEqual(deviceRecords(null, 'cpu'), { results: [], incidents: [] });
});

test('local history: one point per newer document, trimmed to 3600 past 3700', () => {
  const h = emptyHist();
  const doc = (ts) => ({ ts, cpu: { pct: 10, temp: null }, mem: { pct: 5 }, power: { wall_w: 30 },
    gpus: [{ integrated: true, util: 1 }, { integrated: false, util: 50, temp: 60 }], net: [{ rx: 1000, tx: 1 }, { rx: 500, tx: 2 }] });
  assert.equal(appendPoint(h, doc(10)), true);
  assert.equal(appendPoint(h, doc(10)), false);
  assert.equal(appendPoint(h, doc(9)), false);
  assert.deepEqual([h.cpu[0], h.cpu_temp[0], h.gpu[0], h.gpu_temp[0], h.net_rx[0], h.net_tx[0], h.cpu_w[0]], [10, null, 50, 60, 1500, 3, null]);
  for (let i = 11; i <= 3709; i++) appendPoint(h, doc(i));
  assert.equal(h.t.length, 3700);
  appendPoint(h, doc(3710));
  assert.equal(h.t.length, 3600);
  assert.equal(h.t[h.t.length - 1], 3710);
  assert.equal(h.wall_w.length, 3600);
});

test('tests box helpers: default ticks and remaining time', () => {
  assert.deepEqual(defaultTicked([{ id: 'g_perf' }, { id: 'ai_hunt' }, { id: 'r_quick' }]), ['g_perf', 'r_quick']);
  const st = { plan: [{ est_s: 10 }, { est_s: 20 }, { est_s: 30 }], step: 1 };
  assert.equal(remaining(st, 1000, 6000), 45);
  assert.equal(remaining(st, 1000, 100000), 30);
  assert.equal(remaining({ plan: [{ est_s: 10 }], step: -1 }, 0, 0), 10);
});

test('limits query sends every key URL-encoded', () => {
  assert.equal(limitsQuery({ guard: 'on', pause_gpu_temp: '85', x: 'a b&c' }), 'guard=on&pause_gpu_temp=85&x=a%20b%26c');
});
