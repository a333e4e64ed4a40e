// The modules both pages share (common/page/), under node's own test runner: the reset boundary as both
// pages apply it, the core of an incident, storage that is switched off, and requests that time out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { afterReset, gpuIncidentsSince, coreOf, groupByCore } from '../../common/page/incidents.js';
import { storeGet, storeSet, storeGetJSON } from '../../common/page/store.js';
import { getJSON, getText, postMarked, MARKER } from '../../common/page/net.js';
import { aggregateCores } from '../../tester/web/page/cores.js';
import { groupGpuIncidents, deviceRecords } from '../../agent/web/page/cores.js';

test('a reset hides what is older than it; a record stamped at the reset moment still counts', () => {
  const cases = [[99.999, 100, false], [100, 100, true], [100.001, 100, true], [0, 0, true], [5, undefined, true],
    [5, 'x', true], [undefined, 0, false], ['abc', 0, false], ['150', '100', true]];
  for (const [t, reset, want] of cases) assert.equal(afterReset(t, reset), want, `${t} vs ${reset}`);
  // Every place that applies a reset agrees at the boundary.
  const at = (dev, extra = {}) => ({ t: 100, kind: 'mismatch', n: 1, ...extra, ...(dev ? { dev } : {}) });
  const before = (dev, extra = {}) => ({ ...at(dev, extra), t: 99.5 });
  const gpu = [before('', { sm: 1 }), at('', { sm: 1 }), at('gpu', { sm: 2 })];
  assert.deepEqual(gpuIncidentsSince(gpu, 100).map((x) => x.sm), [1, 2]);
  assert.equal(aggregateCores({ map: {}, reset: 100, incidents: gpu }, { sms: 4 }).count, 2, 'tester page');
  assert.equal(groupGpuIncidents({ smmap: '', reset: 100, incidents: gpu }).total, 2, 'agent page');
  const doc = { resets: { ram: 100 }, incidents: [before('ram'), at('ram')],
    results: [{ t: 99.5, r: { kind: 'ram' } }, { t: 100, r: { kind: 'ram' } }] };
  assert.deepEqual(deviceRecords(doc, 'ram').incidents.map((x) => x.t), [100]);
  assert.deepEqual(deviceRecords(doc, 'ram').results.map((x) => x.t), [100]);
});

test('graphics incidents: no class, an empty one or "gpu"; other classes are left to their own maps', () => {
  const list = [{ t: 1, sm: 0 }, { t: 1, sm: 1, dev: '' }, { t: 1, sm: 2, dev: 'gpu' }, { t: 1, sm: 3, dev: 'cpu' },
    null, 'text', { t: 1, sm: 4, dev: 'GPU' }];
  assert.deepEqual(gpuIncidentsSince(list, 0).map((x) => x.sm), [0, 1, 2]);
  assert.deepEqual(gpuIncidentsSince(undefined, 0), []);
});

test('the core of an incident: its SM, else the SM of its location, else none with the location', () => {
  const smOf = (loc) => ({ 'GPC0 / TPC1 / SM1': 3, 'GPC1 / TPC0 / SM0': 0 })[loc];
  const cases = [[{ sm: 5 }, { sm: 5, loc: '' }], [{ sm: 0, loc: 'GPC1 / TPC0 / SM0' }, { sm: 0, loc: '' }],
    [{ sm: -1, loc: 'GPC0 / TPC1 / SM1' }, { sm: 3, loc: 'GPC0 / TPC1 / SM1' }],
    [{ loc: 'GPC1 / TPC0 / SM0' }, { sm: 0, loc: 'GPC1 / TPC0 / SM0' }],
    [{ sm: -1, loc: 'GPC9 / TPC9 / SM0' }, { sm: -1, loc: 'GPC9 / TPC9 / SM0' }], [{ sm: 2.5 }, { sm: -1, loc: '' }],
    [{ sm: -1, loc: 'constructor' }, { sm: -1, loc: 'constructor' }], [{}, { sm: -1, loc: '' }]];
  for (const [inc, want] of cases) assert.deepEqual(coreOf(inc, smOf), want, JSON.stringify(inc));
  const g = groupByCore([{ sm: 3, t: 1 }, { sm: -1, loc: 'GPC0 / TPC1 / SM1', t: 2 }, { loc: 'x', t: 3 }, { sm: 0, t: 4 }], smOf);
  assert.deepEqual([...g.cores.entries()].map(([sm, l]) => [sm, l.map((x) => x.t)]), [[3, [1, 2]], [0, [4]]]);
  assert.deepEqual([...g.loose.entries()].map(([loc, l]) => [loc, l.map((x) => x.t)]), [['x', [3]]]);
});

test('storage that is switched off reads as nothing and drops writes', () => {
  const saved = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');
  const setStorage = (value) => Object.defineProperty(globalThis, 'localStorage', { configurable: true, get: value });
  try {
    setStorage(() => { throw new Error('SecurityError'); });
    assert.equal(storeGet('k'), null);
    assert.doesNotThrow(() => storeSet('k', 1));
    assert.equal(storeGetJSON('k'), undefined);
    const data = new Map();
    setStorage(() => ({ getItem: (k) => (data.has(k) ? data.get(k) : null), setItem: (k, v) => data.set(k, v) }));
    storeSet('n', 3);
    assert.equal(data.get('n'), '3', 'stored as text');
    storeSet('j', '["a"]');
    assert.deepEqual(storeGetJSON('j'), ['a']);
    storeSet('bad', '{');
    assert.equal(storeGetJSON('bad'), undefined);
  } finally {
    if (saved) Object.defineProperty(globalThis, 'localStorage', saved);
    else delete globalThis.localStorage;
  }
});

test('requests give up after their time-out; errors carry the answer\'s text; POSTs carry the marker', async () => {
  const posts = [];
  const server = http.createServer((req, res) => {
    if (req.url === '/never') return;  // holds the request open
    if (req.url === '/refused') { res.writeHead(409); res.end('{"error":"a test is already running"}'); return; }
    if (req.url === '/plain') { res.writeHead(500); res.end('boom'); return; }
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      if (req.method === 'POST') posts.push({ headers: req.headers, body });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"ok":true}');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    await assert.rejects(getJSON(base + '/never', 300), { name: 'AbortError' });
    await assert.rejects(getText(base + '/never', 300), { name: 'AbortError' });
    await assert.rejects(getJSON(base + '/refused', 2000), { message: 'a test is already running' });
    await assert.rejects(getJSON(base + '/plain', 2000), { message: '500' });
    assert.deepEqual(await getJSON(base + '/ok', 2000), { ok: true });
    assert.equal((await postMarked(base + '/a', { 'X-Kovra-GPU': MARKER }, 2000, { preset: 'lista', tests: 'a,b' })).status, 200);
    assert.equal((await postMarked(base + '/b', { 'X-Kovra': MARKER }, 2000)).status, 200);
    assert.equal(posts[0].headers['x-kovra-gpu'], MARKER);
    assert.equal(posts[0].headers['content-type'], 'application/x-www-form-urlencoded');
    assert.equal(posts[0].body, 'preset=lista&tests=a%2Cb');
    assert.equal(posts[1].headers['x-kovra'], MARKER);
    assert.equal(posts[1].body, '');
  } finally {
    server.closeAllConnections();
    server.close();
  }
});
