// The permanent core map's data: incidents of /api/cores aggregated per SM, grouped for the details
// panel, and the count of incidents the user has not acknowledged yet. Pure: no DOM.
import { coreOf, gpuIncidentsSince, groupByCore } from '../../../common/page/incidents.js';

export const MAX_DETAIL_ROWS = 300;

// Incidents that count for the graphics card: those of the card since the reset.
export function gpuIncidents(doc) {
  return gpuIncidentsSince(doc && doc.incidents, doc && doc.reset);
}

// Location text -> SM, from the map of SM -> location.
function inverseMap(map) {
  const inv = new Map();
  for (const k of Object.keys(map || {})) inv.set(String(map[k]), Number(k));
  return inv;
}

// Incidents that name no core are kept under their location text.
const UNKNOWN_LOC = 'loc necunoscut';

// opts: {sms: SM count of the first card, tested: a past run of a real plan ended pass or fail}.
export function aggregateCores(doc, opts) {
  const map = (doc && doc.map) || {};
  const inv = inverseMap(map);
  const incidents = gpuIncidents(doc);
  const grouped = groupByCore(incidents, (loc) => inv.get(loc));
  const cores = {};      // SM -> aggregate
  const loose = {};      // location text -> aggregate (incidents without an SM)
  const sum = (sm, loc, list) => {
    const a = { sm, loc, mismatch: 0, crash: 0, driver: 0, first: Infinity, last: -Infinity, incidents: list };
    for (const inc of list) {
      if (inc.kind === 'mismatch') a.mismatch += Number(inc.n) || 0;
      else if (inc.kind === 'crash') a.crash++;
      else a.driver++;
      const t = Number(inc.t) || 0;
      if (t < a.first) a.first = t;
      if (t > a.last) a.last = t;
    }
    return a;
  };
  for (const [sm, list] of grouped.cores) cores[sm] = sum(sm, String(map[sm] || ''), list);
  for (const [loc, list] of grouped.loose) {
    const key = loc || UNKNOWN_LOC;
    loose[key] = sum(-1, key, loose[key] ? loose[key].incidents.concat(list) : list);
  }
  const ids = new Set();
  const mapIds = Object.keys(map).map(Number).filter((n) => n >= 0);
  if (mapIds.length) mapIds.forEach((n) => ids.add(n));
  else for (let i = 0; i < (Number(opts && opts.sms) || 0); i++) ids.add(i);
  Object.keys(cores).forEach((k) => ids.add(Number(k)));
  const cells = [...ids].sort((a, b) => a - b).map((sm) => ({
    sm, look: cores[sm] ? 'bad' : (opts && opts.tested ? 'good' : 'none'), loc: String(map[sm] || '') }));
  const bad = Object.keys(cores).map(Number).sort((a, b) => a - b);
  return { cells, cores, loose, bad, count: incidents.length, incidents };
}

// Messages that differ only in process ids, hexadecimal numbers or channel names are the same fault.
export function normalizeMessage(msg) {
  return String(msg || '')
    .replace(/\bpid[=: ]\s*\d+/gi, 'pid')
    .replace(/\b(?:ch|chid|channel)\s*[=:]?\s*(?:0x)?[0-9a-f]+\b/gi, 'ch')
    .replace(/\b0x[0-9a-f_]+\b/gi, '0x')
    .replace(/\s+/g, ' ')
    .trim();
}

function incidentKind(inc) {
  if (inc.kind === 'mismatch') return 'rezultate greșite';
  if (inc.kind === 'crash') return 'a blocat placa';
  const code = Number(inc.xid) > 0 ? ' Xid ' + inc.xid : '';
  return 'eroare driver' + code;
}

function incidentWhere(inc) {
  if (inc.test) return String(inc.test);
  if (inc.src === 'run') return 'test Kovra GPU';
  if (inc.proc) return String(inc.proc);
  return 'driver';
}

// Rows of one core's details: same kind, Xid code, source or test and cleaned message count as one,
// newest first, at most MAX_DETAIL_ROWS.
export function groupIncidents(list) {
  const rows = new Map();
  for (const inc of list) {
    const key = [inc.kind, inc.xid || 0, inc.test || inc.src || '', normalizeMessage(inc.msg)].join('\u0001');
    const t = Number(inc.t) || 0;
    let r = rows.get(key);
    if (!r) {
      r = { count: 0, first: t, last: t, kind: incidentKind(inc), where: incidentWhere(inc), n: 0,
        clk: -1, temp: -1, power: -1, msg: String(inc.msg || '') };
      rows.set(key, r);
    }
    r.count++;
    r.n += Number(inc.n) || 0;
    if (t < r.first) r.first = t;
    if (t >= r.last) {
      r.last = t;
      r.clk = inc.clk === undefined ? -1 : Number(inc.clk);
      r.temp = inc.temp === undefined ? -1 : Number(inc.temp);
      r.power = inc.power === undefined ? -1 : Number(inc.power);
      if (inc.msg) r.msg = String(inc.msg);
    }
  }
  return [...rows.values()].sort((a, b) => b.last - a.last).slice(0, MAX_DETAIL_ROWS);
}

// The cores named by the incidents past the acknowledged count, in file order, without repeats.
export function newIncidentCores(agg, seen) {
  const fresh = agg.incidents.slice(Math.max(0, seen));
  const inv = new Map();
  agg.cells.forEach((c) => { if (c.loc) inv.set(c.loc, c.sm); });
  const out = [];
  for (const inc of fresh) {
    const c = coreOf(inc, (loc) => inv.get(loc));
    const name = c.sm >= 0 ? String(c.sm) : c.loc || UNKNOWN_LOC;
    if (!out.includes(name)) out.push(name);
  }
  return out;
}
