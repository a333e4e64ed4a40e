// Lobby: every computer at a glance.
import { h } from '../../../common/page/dom.js';
import { S } from './state.js';
import { num, pct, deg, watts, rate, dur, isNum, mainGpu, tempClass, pctClass } from './fmt.js';
import { sparkline } from './chart.js';
import { badge } from './widgets.js';
import { dotClass } from './header.js';
import { routeHash } from './route.js';

export function hottestDisk(m) {
  let best = null;
  for (const d of (m && Array.isArray(m.disks) ? m.disks : [])) if (isNum(d.temp) && (best === null || d.temp > best)) best = d.temp;
  return best;
}

export function busiestDisk(m) {
  let best = null;
  for (const d of (m && Array.isArray(m.disks) ? m.disks : [])) if (isNum(d.busy) && (best === null || d.busy > best)) best = d.busy;
  return best;
}

export function netRx(m) {
  const n = m && Array.isArray(m.net) ? m.net : [];
  return n.length ? n.reduce((s, x) => s + (isNum(x.rx) ? x.rx : 0), 0) : null;
}

function val(label, text, cls) {
  return h('div', { class: 'val' }, h('span', { class: 'vl', text: label }), h('b', { class: cls || '', text }));
}

function card(a) {
  const m = a.lite;
  const open = () => { location.hash = routeHash(a.i, 'rez'); };
  const head = h('div', { class: 'chead' }, h('span', { class: dotClass(a), 'aria-hidden': 'true' }),
    h('span', { class: 'cname', text: a.name }),
    a.alertsOk && a.alerts && a.alerts.unacked > 0 ? badge('⚠ ' + a.alerts.unacked, 'red') : null);
  const attrs = { class: 'card', role: 'link', tabindex: 0, 'data-k': 'card-' + a.i, 'aria-label': a.name,
    onclick: open, onkeydown: (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); open(); } } };
  if (a.online !== true || !m || !m.cpu) {
    attrs.class += a.online === false ? ' offline' : ' waiting';
    return h('div', attrs, head, h('p', { class: 'offmsg', text: a.online === false ? 'Nu răspunde (offline).' : 'Se încarcă…' }));
  }
  const g = mainGpu(m);
  const dedicated = (m.gpus || []).filter((x) => x && !x.integrated).map((x) => String(x.name ?? ''));
  const cpuCrit = m.cpu.temp_crit;
  return h('div', attrs, head,
    h('div', { class: 'csub', text: 'pornit de ' + dur(m.uptime) }),
    h('div', { class: 'cmodel', text: String(m.cpu_model ?? '') }),
    dedicated.length ? h('div', { class: 'cmodel', text: dedicated.join(', ') }) : null,
    h('div', { class: 'vals' },
      val('CPU', pct(m.cpu.pct), pctClass(m.cpu.pct)),
      val('CPU °C', deg(m.cpu.temp), tempClass(m.cpu.temp, cpuCrit)),
      val('Priză', watts(m.power && m.power.wall_w)),
      val('GPU', pct(g && g.util), pctClass(g && g.util)),
      val('GPU °C', deg(g && g.temp), tempClass(g && g.temp, 90)),
      val('RAM', pct(m.mem && m.mem.pct), pctClass(m.mem && m.mem.pct)),
      val('Disc °C', deg(hottestDisk(m)), tempClass(hottestDisk(m), 80)),
      val('Disc activ', pct(busiestDisk(m)), pctClass(busiestDisk(m))),
      val('Rețea ↓', rate(netRx(m)))),
    sparkline(a.spark));
}

export function lobbyView() {
  const online = S.agents.filter((a) => a.online === true);
  const power = online.reduce((s, a) => s + (a.lite && a.lite.power && isNum(a.lite.power.wall_w) ? a.lite.power.wall_w : 0), 0);
  return h('div', { class: 'lobby' },
    h('div', { class: 'lsum' }, h('b', { id: 'onlinecount', text: `${online.length}/${S.agents.length} online` }),
      h('span', { text: ' · consum estimat la priză ' + num(power, 0, ' W') })),
    h('div', { class: 'cards' }, S.agents.map(card)));
}
