// Client state: the agents and what was last read from each, the view and the chart window.
import { getJSON, MARKER } from '../../../common/page/net.js';
import { storeGet, storeSet } from '../../../common/page/store.js';
import { isNum, mainGpu } from './fmt.js';

export const HIST_KEYS = ['t', 'cpu', 'cpu_temp', 'gpu', 'gpu_temp', 'ram', 'cpu_w', 'gpu_w', 'wall_w', 'net_rx', 'net_tx'];
const RANGES = [300, 900, 3600];

export const S = {
  agents: [],
  view: { agent: -1, sec: 'rez' },
  range: 900,
  msg: '',
  onChange: () => {},
};

export function emptyHist() {
  const h = {};
  for (const k of HIST_KEYS) h[k] = [];
  return h;
}

export function makeAgent(p, i) {
  return {
    i, name: String(p && p.name != null ? p.name : (i === 0 ? 'Acest PC' : 'PC ' + i)), self: i === 0,
    base: i === 0 ? '' : '/peer/' + i,
    online: null, lite: null, full: null, spark: [], hist: emptyHist(),
    events: undefined, alerts: null, alertsOk: null,
    cores: null, tstate: null, info: null, infoErr: '', cpucores: null,
    last: {}, busy: {},
  };
}

export function loadRange() {
  const v = Number(storeGet('kovra.range'));
  return RANGES.includes(v) ? v : 900;
}

export function saveRange(v) {
  if (!RANGES.includes(v)) return;
  S.range = v;
  storeSet('kovra.range', v);
}

// Runs fn once at a time per agent and kind; a call while one is still going waits for that one.
export function once(a, kind, fn) {
  if (a.busy[kind]) return a.busy[kind];
  a.busy[kind] = (async () => {
    try { await fn(); } finally { a.busy[kind] = null; S.onChange(); }
  })();
  return a.busy[kind];
}

// True (and the time noted) when at least `ms` passed since the last time `kind` was due.
export function due(a, kind, ms) {
  const now = Date.now();
  if (a.last[kind] && now - a.last[kind] < ms) return false;
  a.last[kind] = now;
  return true;
}

export function pushSpark(a, v) {
  a.spark.push(isNum(v) ? v : 0);
  if (a.spark.length > 90) a.spark.splice(0, a.spark.length - 90);
}

export async function loadPeers() {
  try {
    const list = await getJSON('/api/peers');
    if (!Array.isArray(list) || !list.length) throw new Error('empty');
    S.agents = list.map(makeAgent);
  } catch {
    S.agents = [makeAgent({ name: 'Acest PC' }, 0)];
  }
}

function histFrom(doc) {
  const h = emptyHist();
  if (!doc || !Array.isArray(doc.t)) return h;
  for (const k of HIST_KEYS) h[k] = Array.isArray(doc[k]) ? doc[k].slice(0, doc.t.length) : doc.t.map(() => null);
  while (HIST_KEYS.some((k) => h[k].length < h.t.length)) for (const k of HIST_KEYS) if (h[k].length < h.t.length) h[k].push(null);
  return h;
}

export async function loadSparkHistory(a) {
  await once(a, 'hist', async () => {
    try {
      const last = histFrom(await getJSON(a.base + '/api/history?last=90'));
      a.spark = last.cpu.slice(-90).map((v) => (isNum(v) ? v : 0));
      if (!a.hist.t.length) a.hist = last;
    } catch { /* the sparkline fills from the light metrics */ }
  });
}

export async function loadHistory(a) {
  await once(a, 'histfull', async () => {
    try { a.hist = histFrom(await getJSON(a.base + '/api/history', 4000)); } catch { /* keeps what it has */ }
  });
}

export async function loadEvents(a) {
  await once(a, 'events', async () => {
    try {
      const ev = await getJSON(a.base + '/api/events', 4000);
      a.events = Array.isArray(ev) ? ev : null;
    } catch { a.events = null; }
  });
}

export async function fetchLite(a) {
  await once(a, 'lite', async () => {
    try {
      const m = await getJSON(a.base + '/api/metrics?lite=1');
      a.lite = m;
      a.online = true;
      pushSpark(a, m && m.cpu ? m.cpu.pct : null);
    } catch { a.online = false; }
  });
}

// One history point from a full metrics document, unless it is not newer than the last one.
export function appendPoint(hist, m) {
  if (!m || !isNum(m.ts)) return false;
  const t = hist.t;
  if (t.length && !(m.ts > t[t.length - 1])) return false;
  const g = mainGpu(m);
  const nets = Array.isArray(m.net) ? m.net : [];
  const sum = (k) => nets.reduce((acc, n) => acc + (isNum(n[k]) ? n[k] : 0), 0);
  const p = {
    t: m.ts, cpu: m.cpu?.pct, cpu_temp: m.cpu?.temp, gpu: g?.util, gpu_temp: g?.temp, ram: m.mem?.pct,
    cpu_w: m.power?.cpu_w, gpu_w: m.power?.gpu_w, wall_w: m.power?.wall_w, net_rx: sum('rx'), net_tx: sum('tx'),
  };
  for (const k of HIST_KEYS) hist[k].push(isNum(p[k]) ? p[k] : null);
  if (t.length > 3700) for (const k of HIST_KEYS) hist[k].splice(0, hist[k].length - 3600);
  return true;
}

export async function fetchFull(a) {
  await once(a, 'full', async () => {
    try {
      const m = await getJSON(a.base + '/api/metrics');
      a.full = m;
      a.lite = m;
      a.online = true;
      appendPoint(a.hist, m);
    } catch { a.online = false; }
  });
}

export async function fetchAlerts(a) {
  await once(a, 'alerts', async () => {
    try {
      const d = await getJSON(a.base + '/api/alerts');
      a.alerts = d && Array.isArray(d.alerts) ? d : null;
      a.alertsOk = !!a.alerts;
    } catch { a.alertsOk = false; }
  });
}

export async function fetchCores(a) {
  await once(a, 'cores', async () => {
    try { a.cores = await getJSON(a.base + '/api/gpucores', 4000); } catch { /* keeps the last map */ }
  });
}

export async function fetchTesterState(a) {
  await once(a, 'tstate', async () => {
    try {
      const st = await getJSON(a.base + '/api/gputest/state');
      const wasRunning = a.tstate && a.tstate.status === 'running';
      a.tstate = st;
      if (wasRunning && st.status !== 'running') { a.last.cores = 0; a.last.info = 0; }
    } catch { a.tstate = { status: 'off' }; }
  });
}

export async function fetchTesterInfo(a, start = false) {
  await once(a, start ? 'infostart' : 'info', async () => {
    try {
      const url = a.base + '/api/gputest/info' + (start ? '?start=1' : '');
      // Asking for start=1 may start kovra-gpu, so it is a state-changing request.
      const d = await getJSON(url, start ? 20000 : 2500, start ? { 'X-Kovra': MARKER } : undefined);
      if (d && Array.isArray(d.catalog)) { a.info = d; a.infoErr = ''; } else {
        a.info = null;
        a.infoErr = d && d.error && d.error !== 'off' ? String(d.error) : '';
      }
    } catch { a.info = null; a.infoErr = start ? 'Kovra GPU nu răspunde' : ''; }
  });
}

export async function fetchCpuCores(a) {
  await once(a, 'cpucores', async () => {
    try { a.cpucores = await getJSON(a.base + '/api/cpucores'); } catch { /* optional */ }
  });
}
