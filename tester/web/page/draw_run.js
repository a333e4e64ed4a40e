// The run panel (title, time, progress, one line per step) and the result panel (verdict, findings,
// figures, processor/RAM/disk table, error moments), all drawn from the View.
import { $ } from '../../../common/page/dom.js';
import { drawCharts } from './charts.js';
import { closeReport } from './history.js';
import { drawSmGrid } from './sm_grid.js';
import { app } from './state.js';
import { clear, dateText, dur, el, measured, PRESET_NAMES, show } from './util.js';
import { progress, stepIcon, stepText, summaryOf } from './view.js';

const MOMENTS_SHOWN = 200;

export function presetName(id) { return PRESET_NAMES[id] || String(id || ''); }

export function drawRun() {
  const v = app.view;
  const on = !!v;
  ['run', 'sensors', 'smgrid'].forEach((id) => show(id, on));
  if (!v) { show('result', false); return; }
  const report = !app.live;
  const h = v.header || {};
  const card = h.gpu && h.gpu.name ? ' · ' + h.gpu.name : '';
  const date = report && h.started ? ' · ' + dateText(h.started) : '';
  $('run-title').textContent = (report ? 'Raport: ' : 'Test în curs: ') + presetName(h.preset) + card + date;
  const p = progress(v);
  $('run-time').textContent = report ? dur(v.t) : dur(v.t) + ' / ~' + dur(p.total);
  show('stop', !report);
  const pct = Math.round(p.frac * 1000) / 10;
  $('bar').style.width = pct + '%';
  $('bar-box').setAttribute('aria-valuenow', String(pct));
  drawSteps(v);
  drawResult(v, report);
  drawCharts(v);
  drawSmGrid(v);
}

function drawSteps(v) {
  const box = $('steps');
  clear(box);
  v.plan.forEach((p, i) => {
    const st = v.steps[i];
    const li = el('li', null, 'st-' + (st && st.status ? st.status : 'wait'));
    li.appendChild(el('span', stepIcon(st), 'icon'));
    li.appendChild(el('span', p.label || p.id || '', 'label'));
    li.appendChild(el('span', stepText(v, i), 'res'));
    if (st && st.crashes.length) li.title = st.crashes.map((c) => c.msg).join('\n');
    box.appendChild(li);
  });
}

function verdictHead(x, v) {
  if (x.verdict === 'pass') return { text: '✓ Nicio eroare găsită', cls: 'ok', why: '' };
  if (x.verdict === 'fail') {
    const bad = Object.keys(x.bad_sms || {}).length > 0;
    return { text: '✕ Placa are probleme', cls: 'bad',
      why: bad ? 'Unele nuclee au calculat greșit sau au blocat placa. Este un defect hardware al plăcii, '
        + 'nu o problemă de driver sau de program; dacă se repetă, placa trebuie reparată sau înlocuită.'
        : 'Erorile nu țin de un anumit nucleu. Rulează testul din nou, de preferat planul Complet, '
        + 'ca să vezi dacă se repetă.' };
  }
  if (x.verdict === 'incomplete') {
    return { text: '! Test neterminat', cls: 'warn',
      why: 'Unii pași nu au putut rula, deci rezultatul nu acoperă tot planul. Nu s-a găsit nicio eroare în pașii care au rulat.' };
  }
  if (x.reason === 'temperature') {
    const limit = v.header && v.header.stop_temp ? v.header.stop_temp : $('stoptemp').defaultValue;
    return { text: '■ Oprit: temperatură prea mare', cls: 'warn',
      why: 'Placa a ajuns la temperatura de oprire (' + limit + ' °C) și testul a fost oprit ca să nu se încălzească mai mult.' };
  }
  return { text: '■ Test oprit', cls: 'warn',
    why: x.synthesized ? 'Testul s-a oprit înainte de final (jurnalul nu are rezumat).' : '' };
}

function momentWhere(m) {
  const parts = [];
  if (m.t >= 0) parts.push('după ' + dur(m.t));
  if (m.step) parts.push('la „' + m.step + '”');
  if (m.clk >= 0) parts.push(Math.round(m.clk) + ' MHz');
  if (m.temp >= 0) parts.push(Math.round(m.temp) + ' °C');
  if (m.power >= 0) parts.push(Math.round(m.power) + ' W');
  return parts.join(', ');
}

function findingLines(x, v) {
  const out = [];
  const bad = x.bad_sms || {};
  Object.keys(bad).sort((a, b) => a - b).forEach((k) => {
    const b = bad[k] || {};
    const what = [];
    if (Number(b.mismatch) > 0) what.push(b.mismatch + ' rezultate greșite');
    if (Number(b.crash) > 0) what.push(b.crash + (Number(b.crash) === 1 ? ' blocare' : ' blocări'));
    const first = v.moments.find((m) => String(m.sm) === k) || { t: Number(b.first_t), step: b.first_step || '',
      clk: Number(b.first_clk), temp: Number(b.first_temp), power: Number(b.first_power) };
    const where = momentWhere(first);
    out.push({ text: 'Nucleul ' + k + ': ' + what.join(', ') + (where ? ' · prima dată ' + where : ''), bad: true, sm: k });
  });
  const loose = v.moments.filter((m) => m.crash && !(m.sm >= 0)).length;
  if (loose > 0 && v.allWorked) {
    out.push({ text: loose + (loose === 1 ? ' blocare' : ' blocări') + ' fără un nucleu anume, cu toate nucleele lucrând împreună', bad: true });
  }
  if (Number(x.vram_errors) > 0) out.push({ text: 'Memoria video (VRAM): ' + x.vram_errors + ' erori', bad: true });
  if (Number(x.pcie_errors) > 0) out.push({ text: 'Conexiunea PCIe: ' + x.pcie_errors + ' erori', bad: true });
  const cpus = x.bad_cpus || {};
  Object.keys(cpus).sort((a, b) => a - b).forEach((k) => {
    const c = cpus[k] || {};
    const what = [];
    if (Number(c.mismatch) > 0) what.push(c.mismatch + ' rezultate greșite');
    if (Number(c.crash) > 0) what.push('a blocat testul');
    out.push({ text: 'Procesor, firul ' + k + ': ' + what.join(', ') + (c.first_step ? ' · prima dată la „' + c.first_step + '”' : ''), bad: true });
  });
  if (Number(x.ram_errors) > 0) out.push({ text: 'Memoria RAM: ' + x.ram_errors + ' erori', bad: true });
  if (Number(x.disk_errors) > 0) out.push({ text: 'Discuri: ' + x.disk_errors + ' erori', bad: true });
  if (Number(x.skipped) > 0) out.push({ text: x.skipped + ' pași de frecvență săriți (au nevoie de administrator)', bad: false });
  return out;
}

function drawResult(v, report) {
  const x = v.summary || (report ? summaryOf(v) : null);
  show('result', !!x);
  if (!x) return;
  const head = verdictHead(x, v);
  const vd = $('verdict');
  vd.textContent = head.text;
  vd.className = 'verdict ' + head.cls;
  $('verdict-why').textContent = head.why;
  show('verdict-why', !!head.why);
  const ul = $('findings');
  clear(ul);
  findingLines(x, v).forEach((f) => {
    const li = el('li', f.text, f.bad ? 'bad' : '');
    if (f.sm !== undefined) li.dataset.sm = f.sm;
    ul.appendChild(li);
  });
  const row = $('result-actions');
  clear(row);
  const id = v.header && v.header.id ? String(v.header.id) : '';
  if (id) {
    const a = el('a', 'Descarcă raportul');
    a.href = '/api/report?dl=1&id=' + encodeURIComponent(id);
    row.appendChild(a);
  }
  if (report) {
    const b = el('button', 'Închide raportul');
    b.type = 'button';
    b.id = 'close-report';
    b.addEventListener('click', closeReport);
    row.appendChild(b);
  }
  row.appendChild(el('span', 'Durată: ' + dur(x.duration), 'dim'));
  drawFigures(x, v);
}

function figureTable(title, rows) {
  const box = el('div', null, 'fig');
  box.appendChild(el('h3', title));
  const t = el('table', null, 'kv');
  rows.forEach(([k, val]) => {
    const tr = el('tr');
    tr.appendChild(el('th', k));
    tr.appendChild(el('td', val));
    t.appendChild(tr);
  });
  box.appendChild(t);
  return box;
}

function sysName(r) {
  const k = String(r.kind || '');
  if (k === 'cpu_mix' || k === 'cpu_single_mix') return 'Procesor: stres';
  if (k === 'cpu_gemm' || k === 'cpu_single_gemm') return 'Procesor: matrici AI';
  if (k === 'ram') return 'Memorie RAM';
  if (k === 'disk') return 'Disc: ' + String(r.label || r.path || '');
  return k;
}

function sysDetail(r) {
  const k = String(r.kind || '');
  if (k === 'ram') {
    return (Number(r.tested_mb || 0) / 1024).toFixed(1) + ' GB · ' + (r.passes || 0) + ' treceri · scriere '
      + measured(r.write_gbps, 1, 'GB/s') + ' · verificare ' + measured(r.verify_gbps, 1, 'GB/s');
  }
  if (k === 'disk') {
    if (r.error) return String(r.error);
    return (Number(r.tested_mb || 0) / 1024).toFixed(1) + ' GB · scriere ' + measured(r.write_gbps, 2, 'GB/s')
      + ' · citire ' + measured(r.read_gbps, 2, 'GB/s') + ' · 4K ' + measured(r.iops_4k, 0, 'IOPS')
      + ' · ' + measured(r.lat_ms, 2, 'ms');
  }
  const parts = [];
  if (r.cpus !== undefined) parts.push(r.cpus + ' fire');
  if (r.rounds !== undefined) parts.push(r.rounds + ' runde');
  if (r.seconds !== undefined) parts.push(dur(r.seconds));
  return parts.join(' · ');
}

function sysErrors(r) {
  if (r.errors !== undefined) return String(r.errors);
  if (r.mismatch !== undefined) return String(r.mismatch);
  return '0';
}

function drawFigures(x, v) {
  const box = $('figures');
  clear(box);
  const figs = el('div', null, 'figs');
  const perf = x.perf;
  if (perf) {
    figs.appendChild(figureTable('Performanță', [
      ['FP32', measured(perf.fp32_tflops, 2, 'TFLOPS')], ['FP64', measured(perf.fp64_tflops, 3, 'TFLOPS')],
      ['INT32', measured(perf.int32_tiops, 2, 'TIOPS')], ['Tensor FP16', measured(perf.tensor_fp16_tflops, 1, 'TFLOPS')],
      ['Memorie video', measured(perf.vram_gbps, 0, 'GB/s')]]));
  }
  const vram = x.vram || v.vram;
  if (vram) {
    figs.appendChild(figureTable('Memoria video (VRAM)', [
      ['Testată', (Number(vram.tested_mb || 0) / 1024).toFixed(1) + ' GB'], ['Treceri', String(vram.passes ?? '–')],
      ['Scriere', measured(vram.write_gbps, 1, 'GB/s')], ['Verificare', measured(vram.verify_gbps, 1, 'GB/s')],
      ['Erori', String(vram.errors ?? 0)]]));
  }
  const pcie = x.pcie || v.pcie;
  if (pcie) {
    figs.appendChild(figureTable('PCIe', [
      ['Spre placă', measured(pcie.h2d_gbps, 2, 'GB/s')], ['De la placă', measured(pcie.d2h_gbps, 2, 'GB/s')],
      ['Erori', String(pcie.errors ?? 0)]]));
  }
  if (figs.childNodes.length) box.appendChild(figs);
  const xid = (Array.isArray(x.xid) && x.xid.length ? x.xid : v.xid).map(String);
  if (xid.length) {
    box.appendChild(el('h3', 'Mesaje Xid ale driverului'));
    box.appendChild(el('pre', xid.join('\n'), 'xid'));
  }
  const sys = Array.isArray(x.sys) && x.sys.length ? x.sys : v.sys;
  if (sys.length) {
    box.appendChild(el('h3', 'Procesor, RAM și discuri'));
    const wrap = el('div', null, 'scroll');
    const t = el('table', null, 'sys');
    const hr = el('tr');
    ['Test', 'Detalii', 'Erori'].forEach((c) => hr.appendChild(el('th', c)));
    t.appendChild(el('thead')).appendChild(hr);
    const body = t.appendChild(el('tbody'));
    sys.forEach((r) => {
      const tr = el('tr', null, Number(sysErrors(r)) > 0 || r.error ? 'bad' : '');
      tr.appendChild(el('td', sysName(r)));
      tr.appendChild(el('td', sysDetail(r)));
      tr.appendChild(el('td', sysErrors(r)));
      body.appendChild(tr);
    });
    wrap.appendChild(t);
    box.appendChild(wrap);
  }
  const moments = v.moments.length ? v.moments : (Array.isArray(x.errors) ? x.errors : []);
  if (moments.length) {
    box.appendChild(el('h3', 'Momentele erorilor'));
    const wrap = el('div', null, 'scroll');
    const t = el('table', null, 'moments');
    const hr = el('tr');
    ['Timp', 'Pas', 'Nucleu', 'Greșeli', 'Temp.', 'Frecv.', 'Putere'].forEach((c) => hr.appendChild(el('th', c)));
    t.appendChild(el('thead')).appendChild(hr);
    const body = t.appendChild(el('tbody'));
    moments.slice(0, MOMENTS_SHOWN).forEach((m) => {
      const tr = el('tr');
      [dur(m.t), m.step, m.sm >= 0 ? String(m.sm) : '–', m.crash ? 'blocare' : String(m.n),
        measured(m.temp, 0, '°C'), measured(m.clk, 0, 'MHz'), measured(m.power, 0, 'W')]
        .forEach((c) => tr.appendChild(el('td', c)));
      body.appendChild(tr);
    });
    wrap.appendChild(t);
    box.appendChild(wrap);
    const all = moments.length + (v.momentsDropped || 0);
    if (all > MOMENTS_SHOWN) {
      box.appendChild(el('p', 'Sunt afișate primele ' + MOMENTS_SHOWN + ' din ' + all + ' momente cu erori.', 'dim'));
    }
  }
}
