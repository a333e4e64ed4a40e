// The alerts drawer: every computer's alerts, acknowledging one or all, held processes, resume.
import { h, $, swap } from '../../../common/page/dom.js';
import { S, fetchAlerts } from './state.js';
import { when } from './fmt.js';
import { post } from './api.js';
import { openDrawer, drawerOpen } from './drawer.js';
import { guardLine, openLimits } from './limits.js';
import { guardNotes } from './sec_summary.js';

export const DRAWER_FOOT_START = 'Bifează „am văzut” ca să dispară din numărătoare. Cele nebifate rămân până le bifezi; cele bifate se șterg după ';

export function keepDays() {
  let d = 4;
  for (const a of S.agents) if (a.alertsOk && a.alerts && Number.isFinite(Number(a.alerts.keep_days))) d = Number(a.alerts.keep_days);
  return d;
}

function alertItem(a, x, ctx) {
  const cb = h('input', { type: 'checkbox', 'data-k': `ack-${a.i}-${x.id}`, 'aria-label': 'am văzut',
    checked: x.acked ? true : null, disabled: x.acked ? true : null,
    onchange: async (e) => { e.target.disabled = true; await post(a.base + '/api/alerts/ack?id=' + encodeURIComponent(String(x.id))); await fetchAlerts(a); ctx.render(); } });
  return h('li', { class: 'alert lvl-' + String(x.lvl ?? 'info') + (x.acked ? ' acked' : ''), 'data-id': String(x.id) },
    h('label', { class: 'ack' }, cb, x.acked ? h('span', { class: 'seen', text: 'văzut' }) : null),
    h('div', { class: 'abody' },
      h('div', { class: 'atime', text: when(Number(x.t)) }),
      h('div', { class: 'atext', text: String(x.text ?? '') }),
      x.paused ? h('div', { class: 'apaused', text: 'Procese oprite: ' + String(x.paused) }) : null,
      Number(x.resolved_t) > 0 ? h('div', { class: 'aresolved', text: `✓ ${when(Number(x.resolved_t))} ${String(x.resolved_text ?? '')}` }) : null));
}

function agentBlock(a, ctx) {
  const d = a.alerts;
  const n = a.alertsOk && d ? Number(d.unacked) || 0 : 0;
  const head = h('h3', { class: 'aghead' }, h('span', { text: a.name }), n ? h('span', { class: 'badge red', text: String(n) }) : null);
  if (!a.alertsOk || !d) {
    return h('section', { class: 'agalerts', 'data-agent': a.i }, head,
      h('p', { class: 'offmsg', text: a.alertsOk === null ? 'Se încarcă…' : 'Nu răspunde, alertele lui nu se pot citi acum.' }));
  }
  const list = d.alerts.slice().sort((p, q) => Number(q.t) - Number(p.t));
  return h('section', { class: 'agalerts', 'data-agent': a.i }, head,
    d.guard ? h('div', { class: 'gline' }, h('span', { text: guardLine(d.guard) + ' ' }),
      h('a', { href: '#', 'data-k': 'limlink-' + a.i, text: '✎ limite', onclick: (e) => { e.preventDefault(); openLimits(a, ctx); } })) : null,
    guardNotes(a, ctx),
    list.length ? h('ul', { class: 'alerts' }, list.map((x) => alertItem(a, x, ctx))) : h('p', { class: 'empty', text: 'Nicio alertă. 👍' }));
}

export function alertsContent(ctx) {
  const withUnacked = S.agents.filter((a) => a.alertsOk && a.alerts && Number(a.alerts.unacked) > 0);
  return [
    withUnacked.length ? h('button', { class: 'btn primary', 'data-k': 'ackall', text: '✓ Am văzut tot',
      onclick: async () => {
        await Promise.all(withUnacked.map((a) => post(a.base + '/api/alerts/ack?id=all')));
        await Promise.all(S.agents.map(fetchAlerts));
        ctx.render();
      } }) : null,
    S.agents.map((a) => agentBlock(a, ctx)),
    h('p', { class: 'afoot', text: DRAWER_FOOT_START + keepDays() + ' zile.' }),
  ];
}

export function refreshAlertsDrawer(ctx) {
  const body = $('alertdrawer-body');
  if (body) swap(body, alertsContent(ctx));
}

export async function openAlerts(ctx) {
  if (!drawerOpen('alertdrawer')) openDrawer('alertdrawer', '⚠ Alerte', alertsContent(ctx));
  await Promise.all(S.agents.map(fetchAlerts));
  refreshAlertsDrawer(ctx);
}
