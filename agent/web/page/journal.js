// The problems journal: start and end events paired into entries, newest first.
import { h } from '../../../common/page/dom.js';
import { dur, when, num, isNum } from './fmt.js';

const HEAT = /^(cpu_crit|cpu_hot|cpu_hot_idle|gpu_hot|disk_hot:)/;

// events: the /api/events array. Returns entries {t, key, lvl, text, open, dur, peak, heat, agent, cut}.
export function pairEvents(events) {
  const list = (Array.isArray(events) ? events : []).filter((e) => e && isNum(e.t))
    .slice().sort((a, b) => a.t - b.t);
  const open = new Map();
  const out = [];
  for (const e of list) {
    const key = String(e.key ?? '');
    if (e.ev === 'start' && key === 'agent') {
      // A restart loses the agent's memory of ongoing conditions: they never get an "end" line.
      for (const o of open.values()) { o.open = false; o.cut = true; }
      open.clear();
      out.push({ t: e.t, key, lvl: e.lvl || 'info', text: String(e.text ?? ''), open: false, dur: null,
        peak: null, heat: false, agent: true, cut: false });
      continue;
    }
    if (e.ev === 'start') {
      const prev = open.get(key);
      if (prev) { prev.open = false; prev.cut = true; }
      const entry = { t: e.t, key, lvl: e.lvl || 'info', text: String(e.text ?? ''), open: true, dur: null,
        peak: isNum(e.peak) ? e.peak : null, heat: HEAT.test(key), agent: false, cut: false };
      open.set(key, entry);
      out.push(entry);
    } else if (e.ev === 'end') {
      let entry = open.get(key);
      if (!entry) {
        // Its start has already left the 48-hour window.
        const d = isNum(e.dur) ? e.dur : 0;
        entry = { t: e.t - d, key, lvl: e.lvl || 'info', text: String(e.text ?? ''), open: true, dur: null,
          peak: null, heat: HEAT.test(key), agent: false, cut: false };
        out.push(entry);
      }
      open.delete(key);
      entry.open = false;
      entry.dur = isNum(e.dur) ? e.dur : Math.max(0, e.t - entry.t);
      if (e.lvl) entry.lvl = e.lvl;
      if (isNum(e.peak)) entry.peak = e.peak;
    }
  }
  return out.sort((a, b) => b.t - a.t);
}

// Text of an entry's outcome: "a durat 5m", "în curs", or nothing for the agent's own events.
export function entryState(e) {
  if (e.agent) return '';
  if (e.open) return 'în curs';
  if (e.cut) return 'întrerupt de repornirea agentului';
  return 'a durat ' + (e.dur < 60 ? Math.max(0, Math.round(e.dur)) + 's' : dur(e.dur));
}

// events: array, null when they could not be loaded, undefined while the first load is on its way.
export function journalView(events, now = new Date()) {
  if (events === undefined) return h('p', { class: 'empty', text: 'Se încarcă…' });
  if (events === null) return h('p', { class: 'empty', text: 'Jurnalul nu e disponibil.' });
  const entries = pairEvents(events);
  if (!entries.length) return h('p', { class: 'empty', text: 'Nicio problemă în ultimele 48 de ore. 👍' });
  return h('ul', { class: 'journal' }, entries.map((e) => h('li', { class: 'lvl-' + e.lvl + (e.open ? ' open' : '') },
    h('span', { class: 'when', text: when(e.t, now) }),
    h('span', { class: 'txt', text: e.text }),
    e.heat && isNum(e.peak) ? h('span', { class: 'peak', text: 'maxim ' + num(e.peak, 0, '°C') }) : null,
    entryState(e) ? h('span', { class: 'state', text: entryState(e) }) : null)));
}
