// The permanent core map section: cells from /api/cores, a core's grouped incidents, the header's
// bad-cores chip, the new-incidents toast and browser notification, and the reset.
import { $ } from '../../../common/page/dom.js';
import { getJSON } from '../../../common/page/net.js';
import { storeGet, storeSet } from '../../../common/page/store.js';
import { post, READ_MS } from './api.js';
import { aggregateCores, groupIncidents, MAX_DETAIL_ROWS, newIncidentCores } from './cores.js';
import { app, hasCard } from './state.js';
import { clear, dateText, el, measured, show } from './util.js';

function coreLabel(name) {
  return /^\d+$/.test(String(name)) ? 'nucleul ' + name : String(name);
}

function coresTested() {
  return (app.history || []).some((h) => h.preset !== 'harta' && (h.verdict === 'pass' || h.verdict === 'fail'));
}

export function drawCoreMap() {
  const doc = app.cores;
  if (!doc) return;
  const sms = app.info && app.info.gpus && app.info.gpus[0] ? app.info.gpus[0].sms : 0;
  const agg = aggregateCores(doc, { sms, tested: coresTested() });
  app.coreAgg = agg;
  drawBadChip(agg);
  const box = $('cm-grid');
  clear(box);
  agg.cells.forEach((c) => {
    const cell = el('button', String(c.sm), 'cell ' + c.look);
    cell.type = 'button';
    cell.dataset.sm = String(c.sm);
    const a = agg.cores[c.sm];
    let tip = 'Nucleul ' + c.sm + (c.loc ? ' (' + c.loc + ')' : '');
    if (a) tip += ': ' + a.incidents.length + ' erori';
    cell.title = tip;
    cell.setAttribute('aria-label', tip);
    cell.addEventListener('click', () => openCore(c.sm));
    box.appendChild(cell);
  });
  const sub = $('cm-sub');
  clear(sub);
  sub.appendChild(document.createTextNode(agg.cells.length + ' nuclee · '
    + (agg.bad.length ? agg.bad.length + ' cu erori' : 'niciunul cu erori')));
  const looseKeys = Object.keys(agg.loose);
  if (looseKeys.length) {
    const n = looseKeys.reduce((s, k) => s + agg.loose[k].incidents.length, 0);
    sub.appendChild(document.createTextNode(' · '));
    const a = el('a', n + ' erori fără număr de nucleu');
    a.href = '#coremap';
    a.id = 'cm-loose';
    a.addEventListener('click', (e) => { e.preventDefault(); openCore(null); });
    sub.appendChild(a);
  }
  if (app.openCore !== undefined) openCore(app.openCore, true);
  noticeNewIncidents(agg);
}

function drawBadChip(agg) {
  const chip = $('c-bad');
  const n = agg.bad.length;
  show('c-bad', n > 0 && hasCard());
  if (!n) return;
  chip.textContent = '⚠ ' + (n === 1 ? 'Nucleul ' + agg.bad[0] : n + ' nuclee') + ' cu erori';
}

function incidentTable(rows) {
  const wrap = el('div', null, 'scroll');
  const t = el('table', null, 'incidents');
  const hr = el('tr');
  ['De câte ori', 'Când', 'Ce', 'Unde', 'Placa', 'Mesaj'].forEach((c) => hr.appendChild(el('th', c)));
  t.appendChild(el('thead')).appendChild(hr);
  const body = t.appendChild(el('tbody'));
  rows.forEach((r) => {
    const tr = el('tr');
    const when = r.first === r.last ? dateText(r.last) : dateText(r.first) + ' – ' + dateText(r.last);
    const card = [measured(r.clk, 0, 'MHz'), measured(r.temp, 0, '°C'), measured(r.power, 0, 'W')].join(' · ');
    [r.count + '×', when, r.kind + (r.n > 0 ? ' (' + r.n + ')' : ''), r.where, card, r.msg]
      .forEach((c, i) => tr.appendChild(el('td', c, i === 5 ? 'msg' : '')));
    body.appendChild(tr);
  });
  wrap.appendChild(t);
  return wrap;
}

// sm: a core number, or null for the incidents that name no core. keep: redraw without scrolling.
export function openCore(sm, keep) {
  const agg = app.coreAgg;
  if (!agg) return;
  app.openCore = sm;
  const box = $('cm-detail');
  clear(box);
  let list, title;
  if (sm === null) {
    list = Object.keys(agg.loose).flatMap((k) => agg.loose[k].incidents);
    title = 'Erori fără număr de nucleu';
  } else {
    const a = agg.cores[sm];
    list = a ? a.incidents : [];
    const cell = agg.cells.find((c) => c.sm === sm);
    title = 'Nucleul ' + sm + (cell && cell.loc ? ' (' + cell.loc + ')' : '');
  }
  const head = el('div', null, 'head');
  head.appendChild(el('h3', title));
  const closeBtn = el('button', 'Închide', 'small');
  closeBtn.type = 'button';
  closeBtn.addEventListener('click', () => { app.openCore = undefined; show('cm-detail', false); });
  head.appendChild(closeBtn);
  box.appendChild(head);
  if (!list.length) {
    box.appendChild(el('p', 'Nicio eroare înregistrată pe acest nucleu.', 'dim'));
  } else {
    const mis = list.filter((i) => i.kind === 'mismatch').reduce((s, i) => s + (Number(i.n) || 0), 0);
    const cr = list.filter((i) => i.kind === 'crash').length;
    const dr = list.length - list.filter((i) => i.kind === 'mismatch' || i.kind === 'crash').length;
    const ts = list.map((i) => Number(i.t) || 0);
    box.appendChild(el('p', mis + ' rezultate greșite · ' + cr + ' blocări · ' + dr + ' erori driver · prima: '
      + dateText(Math.min(...ts)) + ' · ultima: ' + dateText(Math.max(...ts)), 'dim'));
    const rows = groupIncidents(list);
    box.appendChild(incidentTable(rows));
    if (rows.length >= MAX_DETAIL_ROWS) box.appendChild(el('p', 'Sunt afișate cele mai noi ' + MAX_DETAIL_ROWS + ' rânduri.', 'dim'));
  }
  const reset = el('button', 'Reset', 'small');
  reset.type = 'button';
  reset.addEventListener('click', resetCores);
  box.appendChild(reset);
  show('cm-detail', true);
  if (!keep) box.scrollIntoView({ block: 'nearest' });
}

export async function resetCores() {
  if (!confirm('Șterg erorile înregistrate pe nucleele plăcii? Nucleele vor apărea din nou fără erori până la următoarea eroare.')) return;
  try {
    await post('/api/cores/reset', { dev: 'gpu' });
    app.openCore = undefined;
    show('cm-detail', false);
    await loadCores();
  } catch (e) {
    alert('Nu am putut reseta harta: ' + e.message);
  }
}

function seenCount() {
  const n = parseInt(storeGet('kg-seen') || '0', 10);
  return Number.isFinite(n) && n >= 0 ? n : 0;
}

function noticeNewIncidents(agg) {
  const seen = seenCount();
  if (agg.count < seen) { storeSet('kg-seen', String(agg.count)); hideToast(); return; }
  if (agg.count === seen) { hideToast(); return; }
  const names = newIncidentCores(agg, seen);
  const what = names.length === 1 ? coreLabel(names[0]) : 'nucleele ' + names.join(', ');
  $('toast-text').textContent = '⚠ Erori noi pe ' + what;
  app.toastCore = names.length && /^\d+$/.test(names[0]) ? Number(names[0]) : null;
  show('toast', true);
  if (app.notifiedCount !== agg.count && typeof Notification !== 'undefined' && Notification.permission === 'granted') {
    try {
      new Notification('Kovra GPU: erori pe ' + what, { body: (agg.count - seen) + ' erori noi', icon: '/icon.svg' });
    } catch (e) { /* notifications unavailable here */ }
  }
  app.notifiedCount = agg.count;
}

function hideToast() { show('toast', false); }

export function acknowledge() {
  if (app.coreAgg) storeSet('kg-seen', String(app.coreAgg.count));
  hideToast();
}

export async function loadCores() {
  if (app.closed) return;
  if (!hasCard()) { show('coremap', false); show('c-bad', false); return; }
  try {
    const doc = await getJSON('/api/cores', READ_MS);
    if (app.closed) return;
    app.cores = doc;
    show('coremap', true);
    drawCoreMap();
  } catch (e) { /* the next poll tries again */ }
}
