// Header: brand, one tab per agent with its status dot, the alerts button and the clock.
import { h, swap, $ } from '../../../common/page/dom.js';
import { S } from './state.js';
import { clockText } from './fmt.js';
import { routeHash } from './route.js';

export function dotClass(a) { return a.online === true ? 'dot on' : (a.online === false ? 'dot off' : 'dot'); }

export function unackedTotal() {
  return S.agents.reduce((n, a) => n + (a.alertsOk && a.alerts ? Number(a.alerts.unacked) || 0 : 0), 0);
}

function anyHeld() {
  return S.agents.some((a) => a.alertsOk && a.alerts && a.alerts.guard &&
    ((Array.isArray(a.alerts.guard.paused) && a.alerts.guard.paused.length) ||
     (Array.isArray(a.alerts.guard.slowed) && a.alerts.guard.slowed.length)));
}

export function renderHeader() {
  const tabs = [h('a', { href: '#/', class: 'tab' + (S.view.agent < 0 ? ' cur' : ''), 'data-k': 'tab-lobby', text: 'Lobby' })];
  for (const a of S.agents) {
    tabs.push(h('a', {
      href: routeHash(a.i, S.view.agent === a.i ? S.view.sec : 'rez'), class: 'tab' + (S.view.agent === a.i ? ' cur' : ''),
      'data-k': 'tab-' + a.i, title: a.online === false ? a.name + ' nu răspunde' : a.name,
    }, h('span', { class: dotClass(a), 'aria-hidden': 'true' }), h('span', { class: 'tabname', text: a.name })));
  }
  swap($('tabs'), tabs);
  const n = unackedTotal();
  const badges = [];
  if (n > 0) badges.push(h('span', { class: 'badge red', id: 'alertcount', text: String(n) }));
  if (anyHeld()) badges.push(h('span', { class: 'badge amber', text: '⏸' }));
  swap($('alertbadges'), badges);
  $('alertbtn').setAttribute('aria-label', n > 0 ? `Alerte: ${n} nevăzute` : 'Alerte');
}

export function startClock() {
  const tickClock = () => { $('clock').textContent = clockText(); };
  tickClock();
  setInterval(tickClock, 1000);
}
