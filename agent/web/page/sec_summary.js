// Rezumat: observations, gauges, quick cards, the whole-computer test box and the charts.
import { h } from '../../../common/page/dom.js';
import { S } from './state.js';
import { num, pct, deg, watts, bytes, rate, dur, isNum, tempClass, pctClass, wallGaugeMax, mainGpu } from './fmt.js';
import { chartView, axisNum } from './chart.js';
import { panel, gauge, kv } from './widgets.js';
import { testsBox } from './tests.js';

const CHARTS = {
  use: { title: 'Utilizare', fixed: 100, fmt: (v) => axisNum(v) + '%',
    series: [['CPU', 'cpu', '#38bdf8'], ['GPU', 'gpu', '#a78bfa'], ['RAM', 'ram', '#34d399']] },
  temp: { title: 'Temperatură', fixed: 100, fmt: (v) => axisNum(v) + '°',
    series: [['CPU', 'cpu_temp', '#f97316'], ['GPU', 'gpu_temp', '#f472b6']] },
  power: { title: 'Putere', fixed: 0, fmt: (v) => axisNum(v) + ' W',
    series: [['CPU', 'cpu_w', '#38bdf8'], ['GPU', 'gpu_w', '#a78bfa'], ['Priză', 'wall_w', '#fbbf24']] },
  gpu: { title: 'Placa video', fixed: 100, fmt: (v) => axisNum(v),
    series: [['Utilizare %', 'gpu', '#a78bfa'], ['Temperatură °C', 'gpu_temp', '#f472b6']] },
  net: { title: 'Rețea', fixed: 0, fmt: (v) => rate(v),
    series: [['Primit', 'net_rx', '#38bdf8'], ['Trimis', 'net_tx', '#34d399']] },
};

export function histCharts(a, kinds, ctx) {
  const t = a.hist.t;
  const now = Date.now() / 1000;
  const { width, cols } = ctx.chartWidth(kinds.length);
  return h('div', { class: 'charts', style: `grid-template-columns:repeat(${cols},minmax(0,1fr))` }, kinds.map((k) => {
    const c = CHARTS[k];
    return chartView({ title: c.title, t, now, win: S.range, fixed: c.fixed, fmtY: c.fmt, width,
      series: c.series.map(([name, key, color]) => ({ name, color, values: a.hist[key] })) });
  }));
}

export function insightsView(m) {
  const list = Array.isArray(m.insights) ? m.insights : [];
  if (!list.length) return null;
  return h('ul', { class: 'insights' }, list.map((i) => h('li', { class: 'lvl-' + String(i.lvl ?? 'info'), text: String(i.text ?? '') })));
}

// Held and slowed processes reported by the guard, with a resume button.
export function guardNotes(a, ctx) {
  const g = a.alertsOk && a.alerts ? a.alerts.guard : null;
  if (!g) return null;
  const out = [];
  const held = Array.isArray(g.paused) ? g.paused : [];
  const slowed = Array.isArray(g.slowed) ? g.slowed : [];
  const name = (p) => (p && typeof p === 'object' ? `${p.name ?? ''} (${p.pid ?? ''})` : String(p));
  if (held.length) out.push(h('div', { class: 'note amber' }, h('b', { text: 'Procese oprite temporar: ' }), held.map(name).join(', '),
    ' ', h('button', { class: 'btn small', text: '▶ Reia', onclick: () => ctx.resume(a) })));
  if (slowed.length) out.push(h('div', { class: 'note amber' }, h('b', { text: 'Procese încetinite: ' }), slowed.map(name).join(', '),
    ' ', h('button', { class: 'btn small', text: '▶ Reia', onclick: () => ctx.resume(a) })));
  if (g.tripped && g.reason) out.push(h('div', { class: 'note red', text: String(g.reason) }));
  return out.length ? h('div', { class: 'notes' }, out) : null;
}

function gauges(m) {
  const out = [];
  const pk = Array.isArray(m.cpu?.list) && m.cpu.list.length > 1 ? m.cpu.list : [null];
  pk.forEach((p, i) => {
    const use = p ? p.pct : m.cpu?.pct;
    const temp = p ? p.temp : m.cpu?.temp;
    const crit = p ? p.temp_crit : m.cpu?.temp_crit;
    out.push(gauge(pk.length > 1 ? 'CPU ' + (i + 1) : 'Procesor', use, 100, pct(use), pctClass(use), deg(temp)));
    if (isNum(temp)) out[out.length - 1].querySelector('.gs').className = 'gs ' + tempClass(temp, crit);
  });
  for (const g of Array.isArray(m.gpus) ? m.gpus : []) {
    const el = gauge(String(g.name ?? 'GPU'), g.util, 100, pct(g.util), pctClass(g.util), deg(g.temp));
    if (isNum(g.temp)) el.querySelector('.gs').className = 'gs ' + tempClass(g.temp, 90);
    out.push(el);
  }
  out.push(gauge('Memorie', m.mem?.pct, 100, pct(m.mem?.pct), pctClass(m.mem?.pct),
    bytes(m.mem?.used) + ' / ' + bytes(m.mem?.total)));
  const w = m.power?.wall_w;
  out.push(gauge('Consum la priză', w, wallGaugeMax(w), watts(w), '', 'din max. ' + wallGaugeMax(w) + ' W'));
  return h('div', { class: 'gauges' }, out);
}

function quickCards(m) {
  const disks = Array.isArray(m.disks) ? m.disks : [];
  const nets = Array.isArray(m.net) ? m.net : [];
  const rx = nets.reduce((s, n) => s + (isNum(n.rx) ? n.rx : 0), 0);
  const tx = nets.reduce((s, n) => s + (isNum(n.tx) ? n.tx : 0), 0);
  const p = m.power || {};
  const cur = String(p.currency ?? '');
  return h('div', { class: 'quick' },
    panel('Discuri', disks.length ? kv(disks.map((d) => {
      const v = d.smart && d.smart.verdict;
      const health = v === 'failing' ? ' · se defectează' : (v === 'attention' ? ' · atenție' : '');
      return [String(d.model || d.name || ''), `${deg(d.temp)} · ${pct(d.busy)} activ${health}`,
        v === 'failing' ? 'red' : (v === 'attention' ? 'amber' : tempClass(d.temp, 80))];
    })) : h('p', { class: 'empty', text: '–' })),
    panel('Sistem', kv([['Sistem', String(m.sys?.os || m.os || '')], ['Nucleu', String(m.kernel ?? '')],
      ['Pornit de', dur(m.uptime)], ['Fire', num(m.threads)]])),
    panel('Rețea', kv([['Primit', rate(rx)], ['Trimis', rate(tx)],
      ['Interfețe active', String(nets.filter((n) => n.up).length)]])),
    panel('Energie azi', kv([['Consum', num(p.today_kwh, 2, ' kWh')], ['Cost', num(p.today_cost, 2, ' ' + cur)],
      ['Estimat pe lună', num(p.month_cost_est, 0, ' ' + cur)], ['Preț', num(p.price_kwh, 2, ' ' + cur + '/kWh')]])));
}

export function summarySection(a, m, ctx) {
  return h('div', null,
    insightsView(m), guardNotes(a, ctx), gauges(m), quickCards(m),
    testsBox(a, m, 'rez', ctx),
    histCharts(a, ['use', 'temp', 'power'], ctx));
}
