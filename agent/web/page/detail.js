// Detail view of one computer: title, window selector, section buttons, the section, footer.
import { h } from '../../../common/page/dom.js';
import { S, saveRange } from './state.js';
import { bytes, dur, num, mainGpu } from './fmt.js';
import { SECTIONS, CHART_SECTIONS, routeHash } from './route.js';
import { summarySection } from './sec_summary.js';
import { cpuSection, gpuSection, ramSection, diskSection } from './sec_hardware.js';
import { netSection, sysSection, procSection } from './sec_system.js';
import { limitsSection } from './limits.js';
import { journalView } from './journal.js';

export const VERSION = '1.2.1';

const RANGE_BUTTONS = [[300, '5 min'], [900, '15 min'], [3600, '1 oră']];

function subtitle(a, m) {
  const parts = [];
  if (m) {
    const g = mainGpu(m);
    if (m.cpu_model) parts.push(String(m.cpu_model));
    if (g && g.name) parts.push(String(g.name));
    if (m.mem && m.mem.total) parts.push(bytes(m.mem.total) + ' RAM');
    const board = m.sys && (m.sys.board || m.sys.model);
    if (board) parts.push(String(board));
    parts.push('pornit de ' + dur(m.uptime));
  }
  return h('div', { class: 'subtitle' }, parts.join(' · '),
    a.online === false ? h('span', { class: 'red offtag', text: ' offline' }) : null);
}

function rangeSelector(render) {
  return h('div', { class: 'ranges', role: 'group', 'aria-label': 'Fereastra graficelor' }, RANGE_BUTTONS.map(([v, label]) =>
    h('button', { class: 'btn small' + (S.range === v ? ' cur' : ''), 'aria-pressed': S.range === v ? 'true' : 'false',
      'data-k': 'range-' + v, text: label, onclick: () => { saveRange(v); render(); } })));
}

function footer(m) {
  const ag = m && m.agent;
  const rateText = ag && ag.interval_ms > 0 ? num(1000 / ag.interval_ms, ag.interval_ms > 1000 ? 1 : 0) + ' eșantioane/s' : '–';
  return h('footer', { class: 'foot' },
    h('div', { text: `Agent: CPU ${num(ag && ag.cpu, 1, '%')} · RAM ${bytes(ag && ag.rss)} · eșantionare ${rateText}` }),
    h('div', { class: 'legal' }, `Kovra Monitor ${VERSION} `, h('span', { class: 'beta', text: 'BETA' }),
      ' · © 2026 Kovra. Toate drepturile rezervate. Folosire gratuită pe calculatoarele proprii; oferit „ca atare”, fără garanție.'));
}

function sectionBody(a, sec, m, ctx) {
  if (sec === 'log') return journalView(a.events);
  if (sec === 'lim') return limitsSection(a, ctx);
  if (!m) return h('p', { class: 'empty', text: a.online === false ? 'Calculatorul nu răspunde.' : 'Se încarcă…' });
  switch (sec) {
    case 'cpu': return cpuSection(a, m, ctx);
    case 'gpu': return gpuSection(a, m, ctx);
    case 'ram': return ramSection(a, m, ctx);
    case 'disk': return diskSection(a, m, ctx);
    case 'net': return netSection(a, m, ctx);
    case 'sys': return sysSection(a, m, ctx);
    case 'proc': return procSection(a, m, ctx);
    default: return summarySection(a, m, ctx);
  }
}

export function detailView(a, ctx) {
  const sec = S.view.sec;
  const m = a.full || a.lite;
  return h('div', { class: 'detail' },
    h('div', { class: 'dhead' },
      h('div', null, h('h2', { id: 'dtitle', text: a.name }), subtitle(a, m)),
      CHART_SECTIONS.has(sec) ? rangeSelector(ctx.render) : null),
    h('nav', { class: 'secs', 'aria-label': 'Secțiuni' }, SECTIONS.map(([k, label]) =>
      h('a', { href: routeHash(a.i, k), class: 'sec' + (k === sec ? ' cur' : ''), 'data-k': 'sec-' + k,
        'aria-current': k === sec ? 'page' : null, text: label }))),
    h('div', { class: 'secbody', 'data-sec': sec }, sectionBody(a, sec, m, ctx)),
    footer(m));
}
