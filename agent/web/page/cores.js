// Results and incidents stored by kovra-gpu: the graphics core map and the processor, RAM and disk records.
import { h } from '../../../common/page/dom.js';
import { storeGet, storeSet } from '../../../common/page/store.js';
import { afterReset, gpuIncidentsSince, groupByCore } from '../../../common/page/incidents.js';
import { when, num, isNum } from './fmt.js';
import { panel, badge } from './widgets.js';

function intAt(text, pos) {
  const m = /^\s*([+-]?\d+)/.exec(text.slice(pos));
  return m ? parseInt(m[1], 10) : 0;
}

// Location key of a driver text: "GPC<g>/T1_<n>", or '' when it names no location.
export function locationKey(text) {
  const t = String(text || '');
  const p = t.indexOf('GPCCLIENT_T1_');
  if (p >= 0) {
    const g = p >= 2 ? t.lastIndexOf('GPC', p - 2) : -1;
    if (g >= 0) return 'GPC' + intAt(t, g + 3) + '/T1_' + intAt(t, p + 13);
  }
  const b = t.indexOf('(GPC ');
  if (b >= 0) {
    const m = /^\(GPC\s*([+-]?\d+), TPC\s*([+-]?\d+), SM\s*([+-]?\d+)\)/.exec(t.slice(b));
    if (m) return 'GPC' + parseInt(m[1], 10) + '/T1_' + (2 * parseInt(m[2], 10) + parseInt(m[3], 10));
  }
  return '';
}

export function locationLabel(key) {
  const m = /^GPC(-?\d+)\/T1_(-?\d+)$/.exec(key);
  if (!m) return key;
  const n = parseInt(m[2], 10);
  return `GPC${m[1]} / TPC${Math.floor(n / 2)} / SM${n % 2}`;
}

// "GPC3 / TPC1 / SM1" (the display form stored with driver incidents) back to its key.
export function keyOfLabel(label) {
  const m = /GPC(-?\d+)\s*\/\s*TPC(-?\d+)\s*\/\s*SM(-?\d+)/.exec(String(label || ''));
  return m ? 'GPC' + parseInt(m[1], 10) + '/T1_' + (2 * parseInt(m[2], 10) + parseInt(m[3], 10)) : '';
}

// smmap.txt → [{sm, key, loc}] in SM order; a later line with the same key replaces the earlier one.
export function parseSmmap(text) {
  const byKey = new Map();
  for (const raw of String(text || '').split('\n')) {
    const line = raw.replace(/\r$/, '');
    if (!line.trim() || line[0] === '#') continue;
    const key = locationKey(line);
    if (!key) continue;
    byKey.set(key, intAt(line, 0));
  }
  return [...byKey.entries()].map(([key, sm]) => ({ sm, key, loc: locationLabel(key) })).sort((a, b) => a.sm - b.sm);
}

// Incidents of the graphics card since the reset, summed up per core; those of no known core are left out.
export function groupGpuIncidents(doc) {
  const map = parseSmmap(doc && doc.smmap);
  const smOfKey = new Map(map.map((c) => [c.key, c.sm]));
  const { cores } = groupByCore(gpuIncidentsSince(doc && doc.incidents, doc && doc.reset),
    (loc) => smOfKey.get(keyOfLabel(loc)));
  const per = new Map();
  let total = 0;
  for (const [sm, list] of cores) {
    const g = { sm, n: 0, crash: 0, last: 0, tests: new Set(), xid: 0 };
    for (const x of list) {
      g.n += Number(x.n) > 0 ? Number(x.n) : 1;
      if (x.kind === 'crash') g.crash++;
      if (x.kind === 'xid') g.xid++;
      if (Number(x.t) > g.last) g.last = Number(x.t);
      if (x.test) g.tests.add(String(x.test));
    }
    total += list.length;
    per.set(sm, g);
  }
  return { map, per, total };
}

function seenCount(i) {
  return Number(storeGet('kovra-gc-' + i)) || 0;
}

function setSeen(i, n) {
  storeSet('kovra-gc-' + i, n);
}

// Called whenever a core document arrives: a browser notification for incidents not seen before.
export function noteNewIncidents(a) {
  const { total } = groupGpuIncidents(a.cores);
  const seen = seenCount(a.i);
  if (total > seen && a.notifiedGc !== total) {
    a.notifiedGc = total;
    if (typeof Notification !== 'undefined' && Notification.permission === 'granted') {
      try { new Notification('Kovra: ' + a.name, { body: `${total - seen} erori noi pe nucleele plăcii video.`, tag: 'kovra-gc-' + a.i }); } catch { /* not allowed here */ }
    }
  }
}

export function gpuCoresView(a, ctx) {
  const doc = a.cores;
  const { map, per, total } = groupGpuIncidents(doc);
  // The badge shows what was new when this visit began; the count is then marked as seen.
  if (a.gcVisit !== ctx.visit) {
    a.gcVisit = ctx.visit;
    a.gcNew = Math.max(0, total - seenCount(a.i));
    setSeen(a.i, total);
    if (a.gcNew && typeof Notification !== 'undefined' && Notification.permission === 'default') {
      try { Notification.requestPermission(); } catch { /* ignored */ }
    }
  } else if (total > seenCount(a.i)) {
    a.gcNew += total - seenCount(a.i);
    setSeen(a.i, total);
  }
  const sms = new Set(map.map((c) => c.sm));
  for (const sm of per.keys()) sms.add(sm);
  const cells = [...sms].sort((x, y) => x - y).map((sm) => {
    const g = per.get(sm);
    const loc = map.find((c) => c.sm === sm);
    const tip = `SM ${sm}` + (loc ? ' · ' + loc.loc : '') + (g ? ` · ${g.n} erori` : '');
    return h('div', { class: 'core' + (g ? ' bad' : ''), title: tip, 'data-sm': sm }, String(sm));
  });
  const bad = [...per.values()].sort((x, y) => y.n - x.n);
  return h('section', { class: 'panel cores' },
    h('h3', null, 'Nucleele plăcii video ', a.gcNew ? badge(a.gcNew + (a.gcNew === 1 ? ' nouă' : ' noi'), 'red') : null),
    cells.length ? h('div', { class: 'coregrid' }, cells)
      : h('p', { class: 'empty', text: doc ? 'Harta nucleelor nu a fost făcută încă.' : 'Se încarcă…' }),
    bad.length ? h('ul', { class: 'badlist' }, bad.map((g) => {
      const loc = map.find((c) => c.sm === g.sm);
      return h('li', { class: 'red', text: `SM ${g.sm}${loc ? ' (' + loc.loc + ')' : ''}: ${g.n} erori` +
        (g.crash ? `, ${g.crash} blocări` : '') + (g.xid ? `, ${g.xid} din jurnalul driverului` : '') + ` · ultima ${when(g.last)}` +
        (g.tests.size ? ' · ' + [...g.tests].join(', ') : '') });
    })) : (cells.length ? h('p', { class: 'green', text: 'Nicio eroare pe nuclee de la ultima resetare.' }) : null),
    h('button', { class: 'btn small', 'data-k': 'reset-gpu', text: 'Reset', onclick: () => ctx.resetCores(a, '') }));
}

const RESULT_KIND = (k) => (String(k || '').startsWith('cpu') ? 'cpu' : String(k || ''));

function resultText(r) {
  if (!r || typeof r !== 'object') return '';
  const parts = [];
  if (isNum(r.errors)) parts.push(r.errors ? `${r.errors} erori` : 'fără erori');
  if (isNum(r.mismatch)) parts.push(r.mismatch ? `${r.mismatch} nepotriviri` : 'fără erori');
  if (isNum(r.write_gbps)) parts.push('scriere ' + num(r.write_gbps, 2, ' GB/s'));
  if (isNum(r.verify_gbps)) parts.push('verificare ' + num(r.verify_gbps, 2, ' GB/s'));
  if (isNum(r.read_gbps)) parts.push('citire ' + num(r.read_gbps, 2, ' GB/s'));
  if (isNum(r.iops_4k)) parts.push(num(r.iops_4k, 0, ' IOPS 4K'));
  if (isNum(r.lat_ms)) parts.push('latență ' + num(r.lat_ms, 2, ' ms'));
  if (r.error) parts.push(String(r.error));
  return parts.join(' · ');
}

// Results and incidents of one device class ("cpu", "ram" or "disk") since its reset.
export function deviceRecords(doc, dev) {
  const reset = doc && doc.resets && doc.resets[dev];
  const results = (doc && Array.isArray(doc.results) ? doc.results : [])
    .filter((x) => x && x.r && RESULT_KIND(x.r.kind) === dev && afterReset(x.t, reset)).reverse();
  const incidents = (doc && Array.isArray(doc.incidents) ? doc.incidents : [])
    .filter((x) => x && x.dev === dev && afterReset(x.t, reset)).reverse();
  return { results, incidents };
}

export function deviceResultsView(a, dev, ctx) {
  const TITLE = { cpu: 'Rezultatele testelor de procesor', ram: 'Rezultatele testelor de RAM', disk: 'Rezultatele testelor de disc' };
  const { results, incidents } = deviceRecords(a.cores, dev);
  const kids = [];
  if (incidents.length) {
    if (dev === 'cpu') {
      const per = new Map();
      for (const x of incidents) per.set(x.cpu, (per.get(x.cpu) || 0) + (Number(x.n) > 0 ? Number(x.n) : 1));
      kids.push(h('ul', { class: 'badlist' }, [...per.entries()].sort((p, q) => q[1] - p[1]).map(([cpu, n]) =>
        h('li', { class: 'red', text: `Firul ${cpu}: ${n} erori` }))));
    } else {
      kids.push(h('ul', { class: 'badlist' }, incidents.slice(0, 10).map((x) =>
        h('li', { class: 'red', text: `${when(Number(x.t))} · ${String(x.test ?? '')}: ${Number(x.n) || 0} erori` +
          (x.msg ? ' · ' + String(x.msg) : '') + (x.path ? ' · ' + String(x.path) : '') }))));
    }
  }
  if (results.length) {
    kids.push(h('ul', { class: 'results' }, results.slice(0, 8).map((x) =>
      h('li', null, h('span', { class: 'when', text: when(Number(x.t)) }), h('b', { text: String(x.step ?? '') }),
        h('span', { text: resultText(x.r) })))));
  }
  if (!kids.length) kids.push(h('p', { class: 'empty', text: a.cores ? 'Niciun rezultat de la ultima resetare.' : 'Se încarcă…' }));
  kids.push(h('button', { class: 'btn small', 'data-k': 'reset-' + dev, text: 'Reset', onclick: () => ctx.resetCores(a, dev) }));
  return panel(TITLE[dev], ...kids);
}
