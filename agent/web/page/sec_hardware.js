// Procesor, Placă video, RAM and Discuri sections.
import { h } from '../../../common/page/dom.js';
import { num, pct, deg, watts, bytes, bytes1000, rate, when, isNum, tempClass, pctClass, txt, DASH } from './fmt.js';
import { panel, kv, bar, tile } from './widgets.js';
import { testsBox } from './tests.js';
import { gpuCoresView, deviceResultsView } from './cores.js';
import { histCharts } from './sec_summary.js';

const mhz = (v) => (isNum(v) && v > 0 ? num(v, 0, ' MHz') : DASH);
const yes = (v) => (v === true ? 'da' : (v === false ? 'nu' : DASH));

export function procTable(rows, title, main) {
  const list = Array.isArray(rows) ? rows : [];
  return panel(title, list.length ? h('table', { class: 'tbl procs' },
    h('thead', null, h('tr', null, h('th', { text: 'Proces' }), h('th', { text: 'PID' }), h('th', { class: 'num', text: 'CPU' }),
      h('th', { class: 'num', text: 'Memorie' }))),
    h('tbody', null, list.map((p) => h('tr', { title: String(p.cmd ?? '') },
      h('td', { class: 'pname', text: String(p.name ?? '') }), h('td', { text: num(p.pid) }),
      h('td', { class: 'num' + (main === 'cpu' ? ' strong' : ''), text: num(p.cpu, 1, '%') }),
      h('td', { class: 'num' + (main === 'mem' ? ' strong' : ''), text: bytes(p.rss) })))))
    : h('p', { class: 'empty', text: 'Lista proceselor apare cât pagina e deschisă (câteva secunde).' }));
}

function loadText(l) { return Array.isArray(l) ? l.map((x) => num(x, 2)).join(' · ') : DASH; }

function coolingState(a) {
  const g = a.alertsOk && a.alerts ? a.alerts.guard : null;
  if (!g) return panel('Răcire automată', h('p', { class: 'empty', text: DASH }));
  const t = g.throttle || {};
  const rows = [['Frânare automată', g.alerts_only ? 'doar alerte (pe acest sistem)' : txt(t.mode)],
    ['Alertă CPU de la', num(g.cpu_temp, 0, '°C')], ['Temperatura critică', num(t.crit, 0, '°C')]];
  if (isNum(t.cap_mhz)) rows.push(['Plafon frecvență', mhz(t.cap_mhz)]);
  return panel('Răcire automată', kv(rows));
}

// Logical processors from /api/cpucores: on line or not, the tester's errors per thread since the
// processor reset, and taking a core off line where the kernel allows it.
function cpuCoresPanel(a, ctx) {
  const d = a.cpucores;
  const list = d && Array.isArray(d.cpus) ? d.cpus : null;
  if (!list || !list.length) return null;
  const cells = list.map((c, i) => {
    const id = Number.isInteger(c?.cpu) ? c.cpu : i;
    const online = c?.online !== false;
    const bad = Number(c?.incidents) || 0;
    const tip = bad ? `${bad} incidente · ${Number(c.mismatches) || 0} nepotriviri · ${Number(c.crashes) || 0} blocări` +
      (Number(c.last) > 0 ? ' · ultima ' + when(Number(c.last)) : '') : null;
    const button = online ? (c?.can_offline ? 'Oprește' : null) : (c?.hotplug ? 'Pornește' : null);
    return h('div', { class: 'cc' + (online ? '' : ' off') + (bad ? ' bad' : ''), title: tip },
      h('span', { text: `CPU ${id}` + (online ? '' : ' (oprit)') + (bad ? ` · ${bad} erori` : '') }),
      button ? h('button', { class: 'btn small', 'data-k': 'blk-' + id, text: button,
        onclick: () => ctx.blockCpu(a, id, !online) }) : null);
  });
  return panel('Nucleele procesorului',
    h('p', { class: 'hint', text: `${num(d.online)} din ${list.length} fire pornite` +
      (d.root === false ? ' · oprirea unui nucleu cere drepturi de administrator (root)' : '') }),
    h('div', { class: 'cpucores' }, cells));
}

export function cpuSection(a, m, ctx) {
  const c = m.cpu || {};
  const temps = (Array.isArray(m.temps) ? m.temps : []).filter((t) => Number(t.sock) >= 0);
  const cores = Array.isArray(c.cores) ? c.cores : [];
  const freqs = Array.isArray(c.freqs) ? c.freqs : [];
  const fmax = isNum(c.fmax_hw) && c.fmax_hw > 0 ? c.fmax_hw : Math.max(1, ...freqs.filter(isNum));
  return h('div', null,
    h('div', { class: 'tiles' },
      tile('Utilizare', pct(c.pct), pctClass(c.pct)),
      tile('Temperatură', deg(c.temp), tempClass(c.temp, c.temp_crit), 'critic ' + num(c.temp_crit, 0, '°C')),
      tile('Frecvență', mhz(c.freq_mhz), '', 'max ' + mhz(c.freq_max_mhz)),
      tile('Putere', watts(c.power_w), '', c.power_src ? String(c.power_src) : null),
      tile('Încărcare', loadText(c.load), '', '1 · 5 · 15 min')),
    panel('Procesor', kv([['Model', txt(m.cpu_model)], ['Nuclee fizice', num(c.cores_phys)], ['Fire', num(m.threads)],
      ['Cache', txt(c.cache)], ['Frecvență hardware', isNum(c.fmax_hw) && c.fmax_hw > 0 ? `${mhz(c.fmin_hw)} – ${mhz(c.fmax_hw)}` : DASH],
      ['Guvernator', txt(c.gov)], ['EPP', txt(c.epp)], ['Boost', yes(c.boost)], ['P-state', txt(c.pstate)]])),
    panel('Fiecare fir', h('div', { class: 'threads' }, cores.map((p, i) =>
      h('div', { class: 'thr' }, h('span', { class: 'bl', text: String(i) }),
        bar(p, pctClass(p), undefined, pct(p)),
        h('div', { class: 'fbar', title: mhz(freqs[i]) }, h('i', { style: `width:${isNum(freqs[i]) ? Math.min(100, (freqs[i] / fmax) * 100).toFixed(0) : 0}%` })))))),
    panel('Senzori', temps.length ? kv(temps.map((t) => [`${txt(t.group)} ${txt(t.label)}`, deg(t.v), tempClass(t.v, t.crit)]))
      : h('p', { class: 'empty', text: DASH })),
    coolingState(a),
    cpuCoresPanel(a, ctx),
    deviceResultsView(a, 'cpu', ctx),
    testsBox(a, m, 'cpu', ctx),
    procTable(m.procs, 'Cele mai ocupate procese', 'cpu'));
}

function gpuPanel(g) {
  const vr = isNum(g.vram_total) && g.vram_total > 0 ? (g.vram_used / g.vram_total) * 100 : null;
  const rows = [['Utilizare', pct(g.util), pctClass(g.util)], ['Memorie ocupată (controler)', pct(g.mem_util)],
    ['Temperatură', deg(g.temp), tempClass(g.temp, 90)], ['Putere', `${watts(g.power_w)} din ${watts(g.limit_w)}`],
    ['Ventilator', num(g.fan, 0, '%')], ['Frecvență', `${mhz(g.clk)} / max ${mhz(g.clk_max)}`],
    ['Frecvență memorie', `${mhz(g.clk_mem)} / max ${mhz(g.clk_mem_max)}`]];
  if (g.vendor === 'nvidia') {
    rows.push(['P-state', isNum(g.pstate) ? 'P' + g.pstate : DASH], ['Driver', txt(g.driver)], ['VBIOS', txt(g.vbios)],
      ['Legătură', txt(g.link)], ['Encoder / decoder', `${num(g.enc, 0, '%')} / ${num(g.dec, 0, '%')}`]);
    const th = Array.isArray(g.throttle) ? g.throttle.map(String) : [];
    rows.push(['Frânare', th.length ? th.join(', ') : 'nu', th.some((x) => /temperatur|putere|hardware|sursă/.test(x)) ? 'amber' : '']);
  }
  if (g.shares_ram) rows.push(['Memorie', 'folosește RAM-ul calculatorului']);
  return panel(txt(g.name) + (g.integrated ? ' (integrată)' : ''),
    bar(vr, pctClass(vr), 'VRAM', `${bytes(g.vram_used)} / ${bytes(g.vram_total)}`), kv(rows));
}

export function gpuSection(a, m, ctx) {
  const gpus = Array.isArray(m.gpus) ? m.gpus : [];
  const nvidia = gpus.some((g) => g && g.vendor === 'nvidia');
  return h('div', null,
    gpus.length ? h('div', { class: 'grid2' }, gpus.map(gpuPanel)) : panel('Placă video', h('p', { class: 'empty', text: 'Nicio placă video găsită.' })),
    nvidia ? gpuCoresView(a, ctx) : null,
    testsBox(a, m, 'gpu', ctx),
    histCharts(a, ['gpu'], ctx));
}

export function ramSection(a, m, ctx) {
  const r = m.mem || {};
  const parts = [['Folosită', r.used], ['Disponibilă', r.avail], ['Liberă', r.free], ['Cache', r.cached], ['Buffere', r.buffers],
    ['Partajată (shmem)', r.shmem], ['Recuperabilă', r.reclaimable], ['Murdară (de scris)', r.dirty], ['Comprimată', r.compressed]];
  const swapPct = isNum(r.swap_total) && r.swap_total > 0 ? (r.swap_used / r.swap_total) * 100 : null;
  const dimms = Array.isArray(r.dimms) ? r.dimms : [];
  return h('div', null,
    panel('Memorie', bar(r.pct, pctClass(r.pct), 'RAM', `${bytes(r.used)} / ${bytes(r.total)} (${pct(r.pct)})`),
      bar(swapPct, pctClass(swapPct), 'Swap', `${bytes(r.swap_used)} / ${bytes(r.swap_total)}`),
      kv(parts.map(([k, v]) => [k, bytes(v)]))),
    panel('Module de memorie', dimms.length ? [kv(dimms.map((d, i) => [d && d.slot ? String(d.slot) : 'Slot ' + (i + 1),
      d && typeof d === 'object' ? [isNum(d.size) && d.size > 0 ? bytes(d.size) : 'mărime necunoscută', d.type, d.form,
        isNum(d.speed) ? d.speed + ' MT/s' : '', d.vendor, d.part]
        .filter((x) => x !== undefined && x !== null && x !== '').map(String).join(' · ') : String(d)])),
      isNum(r.slots) && r.slots > dimms.length ? h('p', { class: 'hint', text: `${dimms.length} din ${r.slots} sloturi ocupate` }) : null]
      : h('p', { class: 'empty', text: r.dimms_note ? String(r.dimms_note) : (isNum(r.slots) && r.slots > 0 ? `${r.slots} sloturi; detaliile modulelor nu sunt disponibile.` : 'Detaliile modulelor nu sunt disponibile.') })),
    deviceResultsView(a, 'ram', ctx),
    testsBox(a, m, 'ram', ctx),
    procTable(m.procs_mem, 'Cele mai mari procese (memorie)', 'mem'));
}

const VERDICT = {
  good: ['bună', 'green', ''],
  attention: ['are nevoie de atenție', 'amber', 'amber'],
  failing: ['se defectează, fă acum o copie de siguranță', 'red', 'red'],
};
const NO_RECORD = {
  pending: 'se citește…',
  no_permission: 'fără drept de citire',
  no_record: 'discul nu are înregistrare de sănătate',
  no_tool: 'smartctl lipsește',
  timed_out: 'smartctl nu a răspuns',
  failed: 'răspuns de neînțeles de la smartctl',
};

const count = (v) => (isNum(v) ? num(v) : DASH);

// The drive's health record: a plain verdict with its reasons, then the figures the drive reports.
// Without a record, why not (and, for missing rights, how to grant them).
function healthView(sm) {
  if (!sm || typeof sm !== 'object' || !sm.status) return null;
  if (sm.status !== 'read') {
    return h('div', { class: 'health' },
      h('p', { class: 'verdict muted', 'data-k': 'verdict', text: 'Sănătate: ' + (NO_RECORD[sm.status] || txt(sm.status)) }),
      sm.note ? h('p', { class: 'hint', text: String(sm.note) }) : null);
  }
  const [label, cls, noteCls] = VERDICT[sm.verdict] || ['necunoscută', '', ''];
  const reasons = Array.isArray(sm.reasons) ? sm.reasons.map(String) : [];
  const warnings = Array.isArray(sm.critical_warnings) ? sm.critical_warnings.map(String) : [];
  const bad = (v) => (isNum(v) && v > 0 ? 'amber' : '');
  const rows = [
    ['Autoevaluare', sm.passed === true ? 'trecută' : (sm.passed === false ? 'EȘUATĂ' : DASH), sm.passed === false ? 'red' : ''],
    ['Uzură', pct(sm.wear_pct), isNum(sm.wear_pct) ? pctClass(sm.wear_pct) : ''],
    isNum(sm.spare_pct) ? ['Rezervă', `${pct(sm.spare_pct)} (prag ${pct(sm.spare_threshold_pct)})`,
      isNum(sm.spare_threshold_pct) && sm.spare_pct < sm.spare_threshold_pct ? 'red' : ''] : null,
    isNum(sm.critical_warning) ? ['Avertisment critic', warnings.length ? warnings.join(', ') : 'niciunul', warnings.length ? 'red' : ''] : null,
    isNum(sm.media_errors) ? ['Erori de mediu', count(sm.media_errors), bad(sm.media_errors)] : null,
    isNum(sm.reallocated_sectors) ? ['Sectoare realocate', count(sm.reallocated_sectors), bad(sm.reallocated_sectors)] : null,
    isNum(sm.pending_sectors) ? ['Sectoare în așteptare', count(sm.pending_sectors), bad(sm.pending_sectors)] : null,
    isNum(sm.uncorrectable_sectors) ? ['Sectoare necorectabile', count(sm.uncorrectable_sectors), bad(sm.uncorrectable_sectors)] : null,
    isNum(sm.crc_errors) ? ['Erori CRC (cablu)', count(sm.crc_errors)] : null,
    ['Ore de funcționare', count(sm.power_on_hours)],
    ['Porniri', count(sm.power_cycles)],
    isNum(sm.unsafe_shutdowns) ? ['Opriri bruște', count(sm.unsafe_shutdowns)] : null,
    ['Temperatură (SMART)', deg(sm.temp), tempClass(sm.temp, 80)],
    ['Citit', isNum(sm.read_t) && sm.read_t > 0 ? when(sm.read_t) : DASH],
  ];
  return h('div', { class: 'health' },
    h('p', { class: 'verdict ' + cls, 'data-k': 'verdict', text: 'Sănătate: ' + label }),
    reasons.length ? h('p', { class: 'note ' + noteCls, text: reasons.join('; ') + '.' }) : null,
    h('details', { open: sm.verdict !== 'good' ? '' : null }, h('summary', { text: 'Date de sănătate (SMART)' }), kv(rows)));
}

function diskPanel(d) {
  const fs = Array.isArray(d.fs) ? d.fs : [];
  return panel(`${txt(d.model)} (${txt(d.name)})`,
    healthView(d.smart),
    kv([['Tip', txt(d.kind)], ['Capacitate', bytes1000(d.size)], ['Temperatură', deg(d.temp), tempClass(d.temp, 80)],
      ['Citire', rate(d.r)], ['Scriere', rate(d.w)], ['Operații', `${num(d.riops)} citiri/s · ${num(d.wiops)} scrieri/s`],
      ['Latență', `${num(d.rlat, 1, ' ms')} citire · ${num(d.wlat, 1, ' ms')} scriere`],
      ['Citit în total', bytes1000(d.read_total)], ['Scris în total', bytes1000(d.written_total)],
      ['Firmware', txt(d.fw)], ['Legătură', txt(d.link)]]),
    bar(d.busy, pctClass(d.busy), 'Activ', pct(d.busy)),
    fs.map((f) => {
      // As df: blocks kept for root count as neither used nor free.
      const p = isNum(f.pct) ? f.pct : (isNum(f.size) && f.size > 0 ? (f.used / f.size) * 100 : null);
      return bar(p, pctClass(p), String(f.mount ?? ''), `${bytes(f.used)} / ${bytes(f.size)} · ${txt(f.type)}`);
    }));
}

export function diskSection(a, m, ctx) {
  const disks = Array.isArray(m.disks) ? m.disks : [];
  return h('div', null,
    disks.length ? h('div', { class: 'grid2' }, disks.map(diskPanel)) : panel('Discuri', h('p', { class: 'empty', text: 'Niciun disc găsit.' })),
    deviceResultsView(a, 'disk', ctx),
    testsBox(a, m, 'disk', ctx));
}
