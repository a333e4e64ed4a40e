// The tester's page: one self-contained document, served at "/" and "/index.html".
#include <string>

#include "common/request_marker.h"
#include "tester/web/page.h"

namespace {

// Every text from the API is put in with textContent, never as markup: journal records
// carry worker output.
const char* const kPage = R"KOVRAPAGE(<!doctype html>
<html lang="ro">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Kovra GPU</title>
<link rel="icon" href="/icon.svg" type="image/svg+xml">
<style>
:root{--bg:#0f1216;--card:#171c22;--line:#262e38;--fg:#e6e9ee;--dim:#8b95a3;--acc:#3fb37f;--bad:#e5534b;--warn:#d9a03f}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--fg);font:14px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif}
header{display:flex;align-items:center;gap:12px;padding:10px 18px;border-bottom:1px solid var(--line);position:sticky;top:0;background:var(--bg)}
header img{width:28px;height:28px}
header h1{font-size:18px;margin:0}
.badge{font-size:10px;background:var(--warn);color:#000;border-radius:4px;padding:1px 5px;margin-left:6px;vertical-align:middle}
.chips{display:flex;gap:8px;margin-left:auto}
.chip{background:var(--card);border:1px solid var(--line);border-radius:12px;padding:2px 10px;color:var(--dim)}
main{max-width:980px;margin:0 auto;padding:16px}
section{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:14px 16px;margin-bottom:14px}
h2{font-size:15px;margin:0 0 10px}
button{background:#24303c;color:var(--fg);border:1px solid #34414f;border-radius:6px;padding:6px 12px;cursor:pointer;font:inherit}
button.go{background:var(--acc);border-color:var(--acc);color:#04130c;font-weight:600}
button.stop{background:var(--bad);border-color:var(--bad);color:#fff}
.facts{display:grid;grid-template-columns:max-content 1fr;gap:3px 16px}
.facts dt{color:var(--dim)}.facts dd{margin:0}
.tiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(170px,1fr));gap:8px;margin-bottom:10px}
.tile{border:1px solid var(--line);border-radius:6px;padding:8px;cursor:pointer}
.tile.sel{border-color:var(--acc);box-shadow:0 0 0 1px var(--acc) inset}
.tile small{color:var(--dim);display:block}
.tests label{display:flex;gap:8px;padding:4px 0;border-bottom:1px solid var(--line)}
.tests small{color:var(--dim)}
.row{display:flex;gap:10px;align-items:center;flex-wrap:wrap;margin-top:8px}
.bar{height:8px;background:var(--line);border-radius:4px;overflow:hidden;margin:8px 0}
.bar div{height:100%;background:var(--acc);width:0}
.steps div{padding:2px 0}
.ok{color:var(--acc)}.bad{color:var(--bad)}.dim{color:var(--dim)}
pre{white-space:pre-wrap;word-break:break-all;max-height:240px;overflow:auto;background:#0b0e11;border-radius:6px;padding:8px;font-size:12px}
table{width:100%;border-collapse:collapse}td,th{text-align:left;padding:4px 6px;border-bottom:1px solid var(--line)}
tbody tr{cursor:pointer}tbody tr:hover{background:#1d242c}
.hidden{display:none}
a{color:#6cb6ff}
</style>
</head>
<body>
<header>
<img src="/icon.svg" alt="">
<h1>Kovra GPU<span class="badge">BETA</span></h1>
<div class="chips"><span class="chip" id="c-temp">– °C</span><span class="chip" id="c-pow">– W</span><span class="chip" id="c-clk">– MHz</span><span class="chip" id="c-util">– %</span></div>
<button id="quit">Închide</button>
</header>
<main>
<section id="nocard" class="hidden">
<h2>Nu am găsit o placă video compatibilă</h2>
<p id="nocard-detail" class="dim"></p>
<button id="rescan">Caută din nou</button>
</section>
<section id="card" class="hidden">
<h2>Placa video</h2>
<div class="row" id="devsel-row"><select id="devsel"></select></div>
<dl class="facts" id="facts"></dl>
<p id="clocknote" class="dim hidden">Testul la mai multe frecvențe din planurile Complet și Maxim are nevoie de drepturi de administrator; celelalte teste rulează normal.</p>
</section>
<section id="presets" class="hidden">
<h2>Planuri gata făcute (placa video)</h2>
<div class="tiles" id="tiles"></div>
<div class="row"><label>Temperatura de oprire (°C) <input id="stoptemp" type="number" min="60" max="95" value="87"></label>
<button class="go" id="startpreset">Pornește testul</button></div>
</section>
<section id="list">
<h2>Lista de teste</h2>
<div class="tests" id="tests"></div>
<div class="row"><button id="all">Bifează tot</button><button id="none">Nimic</button><span id="selsum" class="dim"></span></div>
<div class="row"><button id="startall">▶ Toate</button><button class="go" id="startsel">▶ Pornește testele bifate</button></div>
</section>
<section id="run" class="hidden">
<h2 id="run-title"></h2>
<div class="row"><span id="run-time" class="dim"></span><button class="stop" id="stop">Oprește</button></div>
<div class="bar"><div id="bar"></div></div>
<div class="steps" id="steps"></div>
<div id="verdict"></div>
<h2 style="margin-top:12px">Înregistrări</h2>
<pre id="records"></pre>
</section>
<section>
<h2>Rapoarte anterioare</h2>
<p class="dim" id="datadir"></p>
<table><thead><tr><th>Data</th><th>Placa</th><th>Test</th><th>Durată</th><th>Rezultat</th></tr></thead><tbody id="history"></tbody></table>
<p id="nohistory" class="dim hidden">Niciun test încă.</p>
</section>
</main>
<script>
'use strict';
const MARKER = '@@REQUEST_MARKER@@';
const NAMES = {rapid:'Rapid', complet:'Complet', maxim:'Maxim', eroare:'Până la eroare', harta:'Harta nucleelor', lista:'Teste alese', tot:'Toate testele'};
const VERDICTS = {pass:'TRECUT', fail:'PROBLEME', stopped:'OPRIT', incomplete:'NETERMINAT'};
const ICONS = {ok:'✓', crash:'✕', skipped:'–', stopped:'■'};
let info = null, preset = 'rapid', since = 0, view = null, polling = false, live = false, device = 0;
const $ = id => document.getElementById(id);
function el(tag, text, cls) { const e = document.createElement(tag); if (text !== undefined) e.textContent = text; if (cls) e.className = cls; return e; }
function show(id, on) { $(id).classList.toggle('hidden', !on); }
function dur(s) { s = Math.max(0, Math.round(s || 0)); const h = Math.floor(s / 3600), m = Math.floor(s % 3600 / 60), x = s % 60;
  return h ? h + ' h ' + m + ' min' : m ? m + ' min ' + x + ' s' : x + ' s'; }
async function getJSON(url) {
  const r = await fetch(url); const t = await r.text(); let j = null; try { j = JSON.parse(t); } catch (e) {}
  if (!r.ok) throw new Error(j && j.error ? j.error : String(r.status)); return j;
}
async function getText(url) { const r = await fetch(url); if (!r.ok) throw new Error(String(r.status)); return r.text(); }
async function post(url, fields) {
  const r = await fetch(url, {method:'POST', headers:{'Content-Type':'application/x-www-form-urlencoded', 'X-Kovra-GPU':MARKER},
    body:new URLSearchParams(fields || {}).toString()});
  let j = null; try { j = await r.json(); } catch (e) {}
  if (!r.ok) throw new Error(j && j.error ? j.error : String(r.status)); return j;
}
function hasCard() { return info && info.cuda && info.gpus && info.gpus.length > 0; }

function drawInfo() {
  show('nocard', !hasCard()); show('card', hasCard()); show('presets', hasCard() && !live);
  $('nocard-detail').textContent = 'Detaliu: ' + (info.error || '');
  $('datadir').textContent = info.data_dir || '';
  if (hasCard()) {
    const sel = $('devsel'); sel.textContent = '';
    info.gpus.forEach((g, i) => { const o = el('option', g.index + ': ' + g.name); o.value = i; sel.appendChild(o); });
    show('devsel-row', info.gpus.length > 1);
    const g = info.gpus[Math.min(device, info.gpus.length - 1)], f = $('facts'); f.textContent = '';
    [['Model', g.name], ['Memorie video', (g.vram_mb / 1024).toFixed(1) + ' GB'], ['Nuclee (SM)', g.sms], ['Arhitectură CUDA', g.cc],
     ['Frecvență maximă', g.max_clock > 0 ? g.max_clock + ' MHz' : '–'], ['Driver', info.driver || '–'], ['CUDA', info.cuda_version || '–'],
     ['Slot PCIe', g.bus]].forEach(([k, v]) => { f.appendChild(el('dt', k)); f.appendChild(el('dd', String(v))); });
    show('clocknote', !info.clock_lock);
  }
  const tiles = $('tiles'); tiles.textContent = '';
  (info.presets || []).forEach(p => {
    const t = el('div', undefined, 'tile' + (p.id === preset ? ' sel' : ''));
    t.appendChild(el('b', NAMES[p.id] || p.id)); t.appendChild(el('small', '~' + dur(p.est_s) + ' · ' + p.steps + ' pași'));
    t.onclick = () => { preset = p.id; drawInfo(); }; tiles.appendChild(t);
  });
  drawCatalog();
}
function selected() { try { return JSON.parse(localStorage.getItem('kg-sel')) || null; } catch (e) { return null; } }
function drawCatalog() {
  const box = $('tests'); box.textContent = '';
  let sel = selected(); const cat = info.catalog || [];
  if (!sel) { sel = cat.filter(c => c.id !== 'ai_hunt').map(c => c.id); localStorage.setItem('kg-sel', JSON.stringify(sel)); }
  let total = 0, n = 0;
  cat.forEach(c => {
    const l = el('label'), cb = el('input'); cb.type = 'checkbox'; cb.checked = sel.includes(c.id);
    if (cb.checked) { total += c.est_s; n++; }
    cb.onchange = () => { const s = new Set(selected() || []); cb.checked ? s.add(c.id) : s.delete(c.id); localStorage.setItem('kg-sel', JSON.stringify([...s])); drawCatalog(); };
    const d = el('div'); d.appendChild(el('div', c.name)); d.appendChild(el('small', c.desc + ' · ~' + dur(c.est_s)));
    l.appendChild(cb); l.appendChild(d); box.appendChild(l);
  });
  $('selsum').textContent = n + ' teste bifate · durată estimată ~' + dur(total);
}
async function loadInfo(refresh) {
  try { info = await getJSON('/api/info' + (refresh ? '?refresh=1' : '')); drawInfo(); } catch (e) { alert('Nu am putut citi informațiile: ' + e.message); }
}

function newView() { return {header:null, plan:[], steps:[], cur:-1, summary:null, t:0, lines:[]}; }
function applyRecord(v, r) {
  const d = r.d || {}, s = r.s;
  v.t = Math.max(v.t, r.t || 0);
  const st = i => (v.steps[i] = v.steps[i] || {status:'', start:0, end:0, note:''});
  switch (d.ev) {
    case 'run': v.header = d; v.plan = d.plan || []; break;
    case 'step': v.cur = s; st(s).start = r.t; st(s).status = 'running'; break;
    case 'step_end': st(s).status = d.status; st(s).end = r.t; break;
    case 'skip': st(s).note = String(d.why || '').includes('error found') ? 'sărit: eroarea a fost găsită' : 'sărit: are nevoie de administrator'; break;
    case 'crash': st(s).note = 'blocare' + (d.target >= 0 ? ' pe nucleul ' + d.target : ''); break;
    case 'summary': v.summary = d; break;
  }
  if (d.ev !== 'sensor') { v.lines.push(JSON.stringify(r)); if (v.lines.length > 300) v.lines.shift(); }
}
function drawRun(report) {
  const v = view; if (!v) { show('run', false); return; }
  show('run', true);
  const name = NAMES[(v.header && v.header.preset) || ''] || (v.header && v.header.preset) || '';
  const card = v.header && v.header.gpu && v.header.gpu.name ? ' · ' + v.header.gpu.name : '';
  $('run-title').textContent = (report ? 'Raport: ' : 'Test în curs: ') + name + card +
    (report && v.header ? ' · ' + new Date(v.header.started * 1000).toLocaleString('ro-RO') : '');
  let total = 0, done = 0;
  v.plan.forEach((p, i) => { const e = p.est_s || 0; total += e; const s = v.steps[i];
    if (s && s.end) done += e; else if (s && s.status === 'running') done += Math.min(v.t - s.start, 0.98 * e); });
  total = Math.max(total, 1);
  $('run-time').textContent = report ? dur(v.t) : dur(v.t) + ' / ~' + dur(total);
  $('bar').style.width = (v.summary ? 100 : Math.min(100, 100 * done / total)) + '%';
  show('stop', !report && live);
  const box = $('steps'); box.textContent = '';
  v.plan.forEach((p, i) => { const s = v.steps[i] || {status:''};
    const icon = !s.status ? '○' : s.status === 'running' ? '●' : ICONS[s.status] || '!';
    box.appendChild(el('div', icon + ' ' + p.label + (s.note ? ' — ' + s.note : ''), s.status === 'ok' ? 'ok' : s.status === 'crash' ? 'bad' : ''));
  });
  const vd = $('verdict'); vd.textContent = '';
  if (v.summary) {
    const x = v.summary;
    const text = x.verdict === 'pass' ? '✓ Nicio eroare găsită' : x.verdict === 'fail' ? '✕ Placa are probleme' :
      x.reason === 'temperature' ? '■ Oprit: temperatură prea mare (' + ((v.header && v.header.stop_temp) || '') + ' °C)' : '■ Test oprit';
    vd.appendChild(el('h2', text, x.verdict === 'pass' ? 'ok' : x.verdict === 'fail' ? 'bad' : ''));
    const facts = [];
    Object.keys(x.bad_sms || {}).forEach(k => facts.push('Nucleul ' + k + ': ' + x.bad_sms[k].mismatch + ' rezultate greșite, ' + x.bad_sms[k].crash + ' blocări'));
    Object.keys(x.bad_cpus || {}).forEach(k => facts.push('Firul de procesor ' + k + ': ' + x.bad_cpus[k].mismatch + ' rezultate greșite (' + x.bad_cpus[k].first_step + ')'));
    if (x.vram_errors) facts.push('Memorie video: ' + x.vram_errors + ' erori');
    if (x.pcie_errors) facts.push('PCIe: ' + x.pcie_errors + ' erori');
    if (x.ram_errors) facts.push('Memorie RAM: ' + x.ram_errors + ' erori');
    if (x.disk_errors) facts.push('Discuri: ' + x.disk_errors + ' erori');
    if (x.skipped) facts.push(x.skipped + ' pași de frecvență săriți');
    facts.forEach(f => vd.appendChild(el('div', f)));
    const row = el('div', undefined, 'row');
    if (v.header && v.header.id) { const a = el('a', 'Descarcă raportul'); a.href = '/api/report?dl=1&id=' + encodeURIComponent(v.header.id); row.appendChild(a); }
    row.appendChild(el('span', 'Durată: ' + dur(x.duration), 'dim'));
    if (report) { const b = el('button', 'Închide raportul'); b.onclick = () => { view = null; drawRun(); }; row.appendChild(b); }
    vd.appendChild(row);
  }
  $('records').textContent = v.lines.join('\n');
}

async function pollState() {
  if (polling) return; polling = true;
  try {
    const st = await getJSON('/api/state?since=' + since);
    if (st.status === 'running' || (live && st.total > 0)) {
      if (!view || (view.header && view.header.id !== st.id) || st.total < since) { view = newView(); since = 0; }
      if (since === 0 && st.events.length === 0 && st.total !== 0) return;
      st.events.forEach(r => applyRecord(view, r)); since = st.total;
      if (st.status === 'running') { live = true; show('presets', false); }
      drawRun(false);
    }
    if (live && st.status !== 'running') { live = false; drawRun(false); loadHistory(); if (info) show('presets', hasCard()); }
  } catch (e) {} finally { polling = false; }
}
async function pollLive() {
  try {
    const l = await getJSON('/api/live'); const g = l[0] || {};
    const put = (id, v, unit) => { $(id).textContent = (typeof v === 'number' && v >= 0 ? Math.round(v) : '–') + ' ' + unit; };
    put('c-temp', g.temp, '°C'); put('c-pow', g.power, 'W'); put('c-clk', g.clk, 'MHz'); put('c-util', g.util, '%');
  } catch (e) {}
}
async function loadHistory() {
  try {
    const h = await getJSON('/api/history'), body = $('history'); body.textContent = '';
    show('nohistory', h.length === 0);
    h.forEach(r => { const tr = el('tr');
      [r.started ? new Date(r.started * 1000).toLocaleString('ro-RO') : r.id, r.gpu || '–', NAMES[r.preset] || r.preset,
       r.duration ? dur(r.duration) : '–', VERDICTS[r.verdict] || r.verdict].forEach(t => tr.appendChild(el('td', t)));
      tr.onclick = () => openReport(r.id); body.appendChild(tr); });
  } catch (e) {}
}
async function openReport(id) {
  if (live) return;
  try {
    const text = await getText('/api/report?id=' + encodeURIComponent(id)); const v = newView();
    text.split('\n').forEach(line => { if (!line.trim()) return; try { applyRecord(v, JSON.parse(line)); } catch (e) {} });
    if (!v.summary) v.summary = {verdict:'stopped', duration:v.t};
    view = v; drawRun(true); $('run').scrollIntoView();
  } catch (e) { alert('Nu am putut deschide raportul: ' + e.message); }
}
async function start(p, tests) {
  const fields = {preset:p, device:String(device), stop_temp:$('stoptemp').value};
  if (tests !== undefined) fields.tests = tests;
  try { await post('/api/start', fields); since = 0; view = null; live = true; pollState(); }
  catch (e) { alert('Nu am putut porni testul: ' + e.message); }
}

$('startpreset').onclick = () => start(preset);
$('startsel').onclick = () => start('lista', (selected() || []).join(','));
$('startall').onclick = () => start('tot');
$('all').onclick = () => { localStorage.setItem('kg-sel', JSON.stringify((info.catalog || []).map(c => c.id))); drawCatalog(); };
$('none').onclick = () => { localStorage.setItem('kg-sel', '[]'); drawCatalog(); };
$('stop').onclick = () => post('/api/stop').catch(e => alert(e.message));
$('rescan').onclick = () => loadInfo(true);
$('devsel').onchange = e => { device = Number(e.target.value) || 0; drawInfo(); };
$('quit').onclick = async () => {
  if (live && !confirm('Un test rulează. Îl opresc și închid aplicația?')) return;
  try { await post('/api/quit'); } catch (e) {}
  document.body.textContent = '';
  document.body.appendChild(el('h2', 'Kovra GPU s-a închis')); document.body.appendChild(el('p', 'Poți închide această filă.'));
  polling = true;
};
loadInfo(false); loadHistory(); pollState(); pollLive();
setInterval(pollState, 1000); setInterval(pollLive, 2000);
</script>
</body>
</html>
)KOVRAPAGE";

const char* const kIcon = R"KOVRAICON(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
<rect x="4" y="12" width="56" height="40" rx="6" fill="#171c22" stroke="#3fb37f" stroke-width="3"/>
<g fill="#3fb37f">
<rect x="12" y="20" width="8" height="8" rx="1"/><rect x="24" y="20" width="8" height="8" rx="1"/>
<rect x="36" y="20" width="8" height="8" rx="1"/><rect x="12" y="32" width="8" height="8" rx="1"/>
<rect x="24" y="32" width="8" height="8" rx="1"/><rect x="48" y="20" width="6" height="20" rx="1"/>
</g>
<rect x="36" y="32" width="8" height="8" rx="1" fill="#e5534b"/>
<path d="M14 52v6M24 52v6M34 52v6M44 52v6" stroke="#3fb37f" stroke-width="3"/>
</svg>
)KOVRAICON";

}  // namespace

const std::string& page_html() {
  // The marker is put in once, so the page and the server can never disagree on it.
  static const std::string page = [] {
    std::string p = kPage;
    const std::string token = "@@REQUEST_MARKER@@";
    size_t at = p.find(token);
    if (at != std::string::npos) p.replace(at, token.size(), kRequestMarker);
    return p;
  }();
  return page;
}

const std::string& icon_svg() {
  static const std::string icon = kIcon;
  return icon;
}
