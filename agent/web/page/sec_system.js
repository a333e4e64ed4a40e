// Rețea, Sistem and Procese sections.
import { h } from '../../../common/page/dom.js';
import { num, pct, deg, watts, bytes, rate, when, dur, isNum, tempClass, txt, DASH } from './fmt.js';
import { panel, kv, bar } from './widgets.js';
import { histCharts } from './sec_summary.js';
import { procTable } from './sec_hardware.js';


function netPanel(n) {
  return panel(txt(n.name) + (n.wifi ? ' (Wi-Fi)' : ''), kv([
    ['Stare', n.up ? 'conectată' : 'deconectată', n.up ? 'green' : ''], ['Viteză legătură', num(n.speed, 0, ' Mbit/s')],
    ['Primit', rate(n.rx)], ['Trimis', rate(n.tx)], ['Primit în total', bytes(n.rx_total)], ['Trimis în total', bytes(n.tx_total)],
    ['Adrese', Array.isArray(n.ips) && n.ips.length ? n.ips.map(String).join(', ') : DASH]]));
}

export function netSection(a, m, ctx) {
  const nets = Array.isArray(m.net) ? m.net : [];
  return h('div', null,
    nets.length ? h('div', { class: 'grid3' }, nets.map(netPanel)) : panel('Rețea', h('p', { class: 'empty', text: 'Nicio interfață.' })),
    histCharts(a, ['net'], ctx));
}

function psiRows(psi) {
  if (!psi || typeof psi !== 'object') return [['Presiune', DASH]];
  const names = { cpu: 'Procesor', memory: 'Memorie', mem: 'Memorie', io: 'Disc (I/O)' };
  const rows = [];
  for (const [k, v] of Object.entries(psi)) {
    if (v && typeof v === 'object') {
      const some = v.some && typeof v.some === 'object' ? v.some.avg10 : v.some;
      const full = v.full && typeof v.full === 'object' ? v.full.avg10 : v.full;
      rows.push([names[k] || k, `așteaptă ${num(isNum(some) ? some : v.avg10, 1, '%')}` + (isNum(full) ? ` · blocat ${num(full, 1, '%')}` : '')]);
    } else if (isNum(v)) rows.push([names[k] || k, num(v, 1, '%')]);
    else rows.push([names[k] || k, DASH]);
  }
  return rows.length ? rows : [['Presiune', DASH]];
}

export function sysSection(a, m) {
  const s = m.sys || {};
  const p = m.power || {};
  const cur = String(p.currency ?? '');
  const failed = Array.isArray(s.failed_units) ? s.failed_units.map(String) : [];
  const upd = (v) => (isNum(v) && v >= 0 ? String(v) : DASH);
  const temps = Array.isArray(m.temps) ? m.temps : [];
  const fans = Array.isArray(m.fans) ? m.fans : [];
  const bats = Array.isArray(m.battery) ? m.battery : [];
  return h('div', null,
    h('div', { class: 'grid2' },
      panel('Sistem', kv([['Nume', txt(m.name)], ['Calculator', txt(m.host)], ['Sistem de operare', txt(s.os)], ['Nucleu', txt(m.kernel)],
        ['Producător', txt(s.vendor)], ['Model', txt(s.model)], ['Placă de bază', txt(s.board)],
        ['BIOS', `${txt(s.bios)} (${txt(s.bios_date)})`], ['Pornit la', when(s.boot)], ['Pornit de', dur(m.uptime)],
        ['Repornire necesară', s.reboot_required ? 'da' : 'nu', s.reboot_required ? 'amber' : ''],
        ['Servicii căzute', failed.length ? failed.join(', ') : num(s.failed), failed.length || s.failed > 0 ? 'red' : ''],
        ['Actualizări', `${upd(s.updates)} (de securitate: ${upd(s.sec_updates)})`],
        s.temps_note ? ['Senzori', String(s.temps_note)] : null])),
      panel('Presiune (cât așteaptă programele)', kv(psiRows(m.psi))),
      panel('Putere și cost', kv([['Procesor', watts(p.cpu_w)], ['Plăci video', watts(p.gpu_w)], ['Măsurat', watts(p.measured_w)],
        ['Restul sistemului (estimat)', watts(p.base_w)], ['Randament sursă', isNum(p.psu_eff) ? pct(p.psu_eff * 100) : DASH],
        ['La priză (estimat)', watts(p.wall_w)], ['Azi', `${num(p.today_kwh, 2, ' kWh')} · ${num(p.today_cost, 2, ' ' + cur)}`],
        ['Estimat pe lună', num(p.month_cost_est, 0, ' ' + cur)], ['Preț', num(p.price_kwh, 2, ' ' + cur + '/kWh')],
        p.cpu_note ? ['Notă', String(p.cpu_note)] : null])),
      bats.length ? panel('Baterie', bats.map((b) => h('div', null, bar(b.pct, '', 'Încărcare', pct(b.pct)),
        kv([['Stare', txt(b.status)], ['Sănătate', pct(b.health)], ['Putere', watts(b.power_w)]])))) : null),
    panel('Toți senzorii', temps.length ? kv(temps.map((t) => [`${txt(t.group)} · ${txt(t.label)}`, deg(t.v), tempClass(t.v, t.crit)]))
      : h('p', { class: 'empty', text: s.temps_note ? String(s.temps_note) : 'Niciun senzor de temperatură.' })),
    panel('Ventilatoare', fans.length ? kv(fans.map((f) => [txt(f.label), isNum(f.rpm) ? num(f.rpm, 0, ' rpm') : num(f.pct, 0, '%')]))
      : h('p', { class: 'empty', text: 'Niciun ventilator raportat.' })));
}

export function procSection(a, m) {
  const gp = [];
  for (const g of Array.isArray(m.gpus) ? m.gpus : []) {
    for (const p of Array.isArray(g.procs) ? g.procs : []) gp.push({ ...p, gpu: g.name });
  }
  return h('div', null,
    h('div', { class: 'grid2' }, procTable(m.procs, 'După procesor', 'cpu'), procTable(m.procs_mem, 'După memorie', 'mem')),
    panel('Procese pe placa video', gp.length ? kv(gp.map((p) => [`${txt(p.name)} (${num(p.pid)})`,
      `${bytes(p.vram ?? p.mem ?? p.used)} · ${txt(p.gpu)}`])) : h('p', { class: 'empty', text: 'Niciun proces pe placa video.' })));
}
