// "Rapoarte anterioare": past runs, newest first; a row reopens that run as a report.
import { $ } from '../../../common/page/dom.js';
import { getJSON, getText } from '../../../common/page/net.js';
import { READ_MS, REPORT_MS } from './api.js';
import { drawCoreMap } from './core_map.js';
import { drawRun, presetName } from './draw_run.js';
import { app } from './state.js';
import { clear, clickable, dateText, dur, el, show, VERDICT_TAGS } from './util.js';
import { viewFromJournal } from './view.js';

export async function loadHistory() {
  try {
    app.history = await getJSON('/api/history', READ_MS);
  } catch (e) {
    return;
  }
  if (app.closed) return;
  drawHistory();
  if (app.cores) drawCoreMap();
}

function drawHistory() {
  const list = Array.isArray(app.history) ? app.history : [];
  const body = $('history');
  clear(body);
  show('nohistory', list.length === 0);
  list.forEach((r) => {
    const tr = el('tr');
    tr.dataset.id = String(r.id || '');
    tr.appendChild(el('td', r.started ? dateText(r.started) : String(r.id || '')));
    tr.appendChild(el('td', r.gpu ? String(r.gpu) : '–'));
    tr.appendChild(el('td', presetName(r.preset)));
    tr.appendChild(el('td', Number(r.duration) > 0 ? dur(r.duration) : '–'));
    const td = el('td');
    td.appendChild(el('span', VERDICT_TAGS[r.verdict] || String(r.verdict || ''), 'tag v-' + String(r.verdict || '')));
    tr.appendChild(td);
    tr.title = 'Deschide raportul';
    clickable(tr, () => openReport(String(r.id || '')));
    body.appendChild(tr);
  });
}

// Reopens a past run from its raw journal; never while a run is live.
export async function openReport(id) {
  if (app.live || !id) return;
  let text;
  try {
    text = await getText('/api/report?id=' + encodeURIComponent(id), REPORT_MS);
  } catch (e) {
    alert('Nu am putut deschide raportul: ' + e.message);
    return;
  }
  if (app.live) return;
  const t0 = performance.now();
  const v = viewFromJournal(text);
  const t1 = performance.now();
  app.view = v;
  drawRun();
  app.lastOpen = { apply_ms: t1 - t0, draw_ms: performance.now() - t1, records: text.split('\n').filter((l) => l.trim()).length };
  $('run').scrollIntoView({ block: 'start' });
}

export function closeReport() {
  if (app.live) return;
  app.view = null;
  drawRun();
  if (/^#report=/.test(location.hash)) history.replaceState(null, '', location.pathname);
}
