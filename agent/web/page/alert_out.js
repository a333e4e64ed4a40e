// Alerts sent out of the machine (webhooks, push, commands): the channels as the agent shows
// them (secrets already replaced by "***"), and the test button with each channel's answer.
import { h } from '../../../common/page/dom.js';
import { panel, kv } from './widgets.js';
import { post } from './api.js';

const LEVEL_WORDS = { info: 'info și mai sus', warn: 'avertizări și critice', crit: 'doar critice' };
const TEST_MS = 20000;  // every channel is tried once, at the same time, with its own time-out

function channelRow(c) {
  const state = c.failing ? '✗ nu ajung: ' + String(c.last_error ?? '')
    : (Number(c.sent) > 0 ? '✓ ' + Number(c.sent) + ' trimise' : 'nimic trimis încă');
  return h('li', { class: 'chan' },
    h('span', { class: 'chanlabel', text: String(c.label ?? '') }),
    h('span', { class: 'chantarget', text: String(c.target ?? '') }),
    h('span', { class: c.failing ? 'red' : (Number(c.sent) > 0 ? 'green' : 'hint'), text: state }));
}

function resultRow(r) {
  const ok = r.ok === true;
  return h('li', { class: 'chan' },
    h('span', { class: ok ? 'green' : 'red', text: ok ? '✓' : '✗' }),
    h('span', { class: 'chanlabel', text: String(r.label ?? '') }),
    h('span', { class: 'chantarget', text: String(r.target ?? '') }),
    h('span', { class: ok ? 'hint' : 'red', text: ok ? Number(r.ms) + ' ms' : String(r.error ?? '') }));
}

async function sendTest(a, ctx) {
  a.alertTest = { busy: true, res: null, failed: false };
  ctx.render();
  const res = await post(a.base + '/api/alerts/test', TEST_MS);
  a.alertTest = { busy: false, res, failed: !res };
  ctx.render();
}

function testResults(t) {
  if (!t || t.busy) return t && t.busy ? h('p', { class: 'hint', role: 'status', text: 'Se trimite alerta de probă…' }) : null;
  if (t.failed) return h('p', { class: 'red', role: 'status', text: '✗ Agentul nu a răspuns la probă.' });
  const r = t.res || {};
  const rows = Array.isArray(r.results) ? r.results : [];
  return h('div', { id: 'alerttestres', role: 'status' },
    r.error ? h('p', { class: 'red', text: '✗ ' + String(r.error) }) : null,
    rows.length ? h('p', { class: r.ok ? 'green' : 'amber', text: r.ok ? '✓ Toate canalele au primit alerta de probă.' : 'Unele canale nu au primit alerta de probă:' }) : null,
    rows.length ? h('ul', { class: 'chans' }, rows.map(resultRow)) : null);
}

export function alertOutPanel(a, ctx) {
  const o = a.alerts && a.alerts.alert_out;
  if (!o) return null;
  const chans = Array.isArray(o.channels) ? o.channels : [];
  const t = a.alertTest;
  return panel('Alerte trimise în afară',
    kv([['Se trimit', LEVEL_WORDS[o.min_level] || String(o.min_level ?? '–')],
      ['Și rezolvarea lor', o.resolved ? 'da' : 'nu'], ['Alertele vecinilor', o.peers ? 'da' : 'nu'],
      Number(o.coalesced) > 0 ? ['Strânse în rezumat (coadă plină)', String(o.coalesced), 'amber'] : null]),
    chans.length ? h('ul', { class: 'chans' }, chans.map(channelRow))
      : h('p', { class: 'hint', text: 'Niciun canal: adaugă alert_webhook, alert_push sau alert_command în kovra.conf.' }),
    h('button', { class: 'btn', id: 'alerttest', 'data-k': 'alerttest', type: 'button', disabled: t && t.busy ? true : null,
      text: 'Trimite o alertă de probă', onclick: () => sendTest(a, ctx) }),
    testResults(t));
}
