// The guard's limits: summary section, one-line summary, and the editor drawer.
import { h, $ } from '../../../common/page/dom.js';
import { num, isNum } from './fmt.js';
import { panel, kv, messageBox } from './widgets.js';
import { post } from './api.js';
import { fetchAlerts } from './state.js';
import { openDrawer, closeDrawer } from './drawer.js';
import { alertOutPanel } from './alert_out.js';

const onOff = (v) => (v ? 'pornit' : 'oprit');

export function guardLine(g) {
  if (!g) return '';
  const on = g.pause_on || {};
  const lim = [];
  if (on.cpu !== false) lim.push('CPU ' + num(g.cpu_temp, 0, '°C'));
  if (on.gpu !== false) lim.push('GPU ' + num(g.gpu_temp, 0, '°C'));
  if (on.disk !== false) lim.push('disc ' + num(g.disk_temp, 0, '°C'));
  return `Paza ${g.enabled ? 'pornită' : 'oprită'}${g.alerts_only ? ' (doar alerte)' : ''} · ` +
    `${lim.length ? lim.join(', ') : 'fără limite de temperatură'} după ${num(g.after_s, 0, ' s')} · ` +
    `RAM liber sub ${num(g.ram_pct, 0, '%')} · disc plin de la ${num(g.disk_full_pct, 0, '%')}` +
    (g.notify === false ? ' · fără notificări' : '');
}

export function limitsSection(a, ctx) {
  const g = a.alertsOk && a.alerts ? a.alerts.guard : null;
  if (!g) {
    return panel('Limite', h('p', { class: 'empty', text: a.alertsOk === false || (a.alerts && a.alerts.guard === null)
      ? 'Agentul nu răspunde sau e o versiune veche.' : 'Se încarcă…' }));
  }
  const on = g.pause_on || {};
  const kids = [];
  if (g.alerts_only) {
    kids.push(h('p', { class: 'note', text: 'Pe acest sistem agentul doar anunță (alertă în aplicație și notificare pe desktop); ' +
      'nu pune pe pauză, nu încetinește și nu oprește programe. Paza: doar alerte (pe acest sistem).' }));
  }
  kids.push(h('div', { class: 'grid2' },
    panel('Alertă de temperatură', kv([['Paza', onOff(g.enabled), g.enabled ? 'green' : 'amber'],
      ['Procesor', on.cpu === false ? 'oprit' : '≥ ' + num(g.cpu_temp, 0, '°C') + (g.cfg && g.cfg.pause_cpu_temp === 'auto' ? ' (auto)' : '')],
      ['Placă video', on.gpu === false ? 'oprit' : '≥ ' + num(g.gpu_temp, 0, '°C')],
      ['Disc', on.disk === false ? 'oprit' : '≥ ' + num(g.disk_temp, 0, '°C')],
      ['Alertă după', num(g.after_s, 0, ' s')], ['Rezolvată după răcire de', num(g.resume_s, 0, ' s')],
      ['Notificări pe desktop', onOff(g.notify !== false)]])),
    panel('Alertă de memorie și disc', kv([['RAM disponibil sub', num(g.ram_pct, 0, '%')],
      ['Disc plin de la', num(g.disk_full_pct, 0, '%')]])),
    g.alerts_only ? null : panel('Frânare automată', kv([['Mod', String(g.throttle?.mode ?? '–')],
      ['Pornește la', num(g.throttle?.temp, 0, '°C')], ['Eliberează la', num(g.throttle?.release, 0, '°C')]])),
    g.alerts_only ? null : panel('Oprire de urgență', kv([['Stare', onOff(g.stop?.on)], ['Acțiune', String(g.stop?.action ?? '–')],
      ['Procesor', num(g.stop?.cpu, 0, '°C')], ['Placă video', num(g.stop?.gpu, 0, '°C')], ['Disc', num(g.stop?.disk, 0, '°C')],
      ['După', num(g.stop?.after_s, 0, ' s')]]))));
  kids.push(h('button', { class: 'btn primary', 'data-k': 'editlim', text: '✎ Editează', onclick: () => openLimits(a, ctx) }));
  kids.push(alertOutPanel(a, ctx));
  return h('div', null, kids);
}

const SWITCH_LABELS = [['guard', 'Paza'], ['notify', 'Notificări pe desktop'], ['pause_cpu_on', 'Alertă procesor'],
  ['pause_gpu_on', 'Alertă placă video'], ['pause_disk_on', 'Alertă disc'], ['stop', 'Oprire de urgență'],
  ['stop_cpu_on', 'Oprire: procesor'], ['stop_gpu_on', 'Oprire: placă video'], ['stop_disk_on', 'Oprire: disc']];
const ALERT_NUMS = [['pause_cpu_temp', 'Alertă procesor (°C)', true], ['pause_gpu_temp', 'Alertă placă video (°C)'],
  ['pause_disk_temp', 'Alertă disc (°C)'], ['pause_after_s', 'Alertă după (s)'], ['resume_after_s', 'Rezolvată după răcire (s)'],
  ['ram_alert_pct', 'RAM disponibil sub (%)'], ['disk_full_pct', 'Disc plin de la (%)']];
const ACTION_NUMS = [['throttle_temp', 'Frânare de la (°C)', true], ['throttle_release', 'Eliberare sub (°C)', true],
  ['stop_cpu_temp', 'Oprire procesor (°C)', true], ['stop_gpu_temp', 'Oprire placă video (°C)'],
  ['stop_disk_temp', 'Oprire disc (°C)'], ['stop_after_s', 'Oprire după (s)'], ['slow_pct', 'Încetinire la (%)']];

// Effective automatic value shown as a placeholder in an emptied field.
function autoValue(g, key) {
  const crit = g.throttle && isNum(g.throttle.crit) ? g.throttle.crit : null;
  if (key === 'pause_cpu_temp') return crit !== null ? 'auto (' + num(crit) + ')' : 'auto';
  if (key === 'stop_cpu_temp') return crit !== null ? 'auto (' + num(crit + 2) + ')' : 'auto';
  if (key === 'throttle_temp' && isNum(g.throttle?.temp)) return 'auto (' + num(g.throttle.temp) + ')';
  if (key === 'throttle_release' && isNum(g.throttle?.release)) return 'auto (' + num(g.throttle.release) + ')';
  return 'auto';
}

export function limitsQuery(cfg) {
  return Object.entries(cfg).map(([k, v]) => encodeURIComponent(k) + '=' + encodeURIComponent(String(v))).join('&');
}

function form(a, g, ctx) {
  const cfg = { ...(g.cfg || {}) };
  const body = h('div', { class: 'limform' });
  const status = h('p', { id: 'limstatus', class: 'limstatus', role: 'status' });
  const draw = () => {
    const sw = (k, label) => h('label', { class: 'sw' },
      h('input', { type: 'checkbox', name: k, checked: cfg[k] === 'on' ? true : null,
        onchange: (e) => { cfg[k] = e.target.checked ? 'on' : 'off'; } }), h('span', { text: label }));
    const choice = (k, opts) => h('div', { class: 'choice', role: 'group' }, opts.map(([v, label]) =>
      h('button', { class: 'btn small' + (cfg[k] === v ? ' cur' : ''), type: 'button', 'aria-pressed': cfg[k] === v ? 'true' : 'false',
        'data-v': v, text: label, onclick: () => { cfg[k] = v; draw(); } })));
    const field = ([k, label, auto]) => {
      if (k === 'slow_pct' && cfg.stop_action !== 'slow') return null;
      const val = cfg[k] === undefined ? '' : (auto && cfg[k] === 'auto' ? '' : String(cfg[k]));
      return h('label', { class: 'numf' }, h('span', { text: label }),
        h('input', { type: 'text', inputmode: 'decimal', name: k, value: val, placeholder: auto ? autoValue(g, k) : '',
          oninput: (e) => { cfg[k] = e.target.value.trim() === '' && auto ? 'auto' : e.target.value; } }));
    };
    body.replaceChildren(
      h('h4', { text: 'Alerte' }),
      h('div', { class: 'sws' }, SWITCH_LABELS.slice(0, 5).map(([k, l]) => sw(k, l))),
      h('div', { class: 'nums' }, ALERT_NUMS.map(field)),
      h('h4', { text: g.alerts_only ? 'Acțiuni (pe acest sistem nu se aplică; agentul doar anunță)' : 'Acțiuni' }),
      h('div', { class: 'row' }, h('span', { text: 'Frânare automată: ' }), choice('throttle', [['auto', 'Auto'], ['on', 'Pornit'], ['off', 'Oprit']])),
      h('div', { class: 'sws' }, SWITCH_LABELS.slice(5).map(([k, l]) => sw(k, l))),
      h('div', { class: 'row' }, h('span', { text: 'La oprire: ' }), choice('stop_action', [['slow', 'slow (încetinește)'], ['kill', 'kill (închide)']])),
      h('div', { class: 'nums' }, ACTION_NUMS.map(field)));
  };
  draw();
  const save = async () => {
    setStatus('Salvez…', '');
    const r = await post(a.base + '/api/limits?' + limitsQuery(cfg));
    if (!r) setStatus('✗ Nu am putut salva (agent offline sau versiune veche)', 'red');
    else if (!r.ok) setStatus('✗ ' + String(r.error ?? ''), 'red');
    else {
      await reload(a, ctx);
      setStatus('✓ Salvat pe ' + a.name, 'green');
    }
  };
  const reset = async () => {
    const r = await post(a.base + '/api/limits?reset');
    if (!r) { setStatus('✗ Nu am putut salva (agent offline sau versiune veche)', 'red'); return; }
    await reload(a, ctx);
    setStatus('↺ Valori din kovra.conf', 'green');
  };
  return h('div', null, body,
    h('div', { class: 'drawerbtns' }, h('button', { class: 'btn primary', id: 'limsave', text: 'Salvează', onclick: save }),
      h('button', { class: 'btn', id: 'limreset', text: '↺ Implicite', onclick: reset })), status);
}

// The status line of the open editor (the form may have been rebuilt since the click).
function setStatus(text, cls) {
  const el = $('limstatus');
  if (!el) return;
  el.textContent = text;
  el.className = 'limstatus ' + cls;
}

// Reloads the agent's alerts and rebuilds the form from the saved settings.
async function reload(a, ctx) {
  await fetchAlerts(a);
  ctx.render();
  const g = a.alertsOk && a.alerts ? a.alerts.guard : null;
  const box = $('limbody');
  if (g && box) box.replaceChildren(form(a, g, ctx));
}

export async function openLimits(a, ctx) {
  closeDrawer('alertdrawer');
  await fetchAlerts(a);
  const g = a.alertsOk && a.alerts ? a.alerts.guard : null;
  if (!g || !g.cfg) { messageBox('Agentul nu răspunde sau e o versiune veche.'); return; }
  openDrawer('limdrawer', 'Limite · ' + a.name, h('div', { id: 'limbody' }, form(a, g, ctx)));
}
