// The sensor charts: temperature, core clock and power over the run, as small SVG line charts whose
// vertical range always covers a fixed span so that a flat line does not look like a wild swing.
import { $, s } from '../../../common/page/dom.js';
import { clear, dur, el, measured } from './util.js';

const CHARTS = [
  { key: 'temp', title: 'Temperatură', unit: '°C', min: 30, max: 90, cls: 'c-temp' },
  { key: 'clk', title: 'Frecvență nuclee', unit: 'MHz', min: 0, max: 3000, cls: 'c-clk' },
  { key: 'power', title: 'Putere', unit: 'W', min: 0, max: 300, cls: 'c-pow' },
];
const CHART_W = 320, CHART_H = 110, MAX_POINTS = 400;

// At most MAX_POINTS points: long runs keep each bucket's highest value, so peaks stay visible.
function chartPoints(samples, key) {
  const pts = samples.filter((s) => s[key] >= 0).map((s) => [s.t, s[key]]);
  if (pts.length <= MAX_POINTS) return pts;
  const out = [], step = pts.length / MAX_POINTS;
  for (let i = 0; i < MAX_POINTS; i++) {
    const a = Math.floor(i * step), b = Math.min(pts.length, Math.floor((i + 1) * step));
    let best = pts[a];
    for (let j = a; j < b; j++) if (pts[j][1] > best[1]) best = pts[j];
    out.push(best);
  }
  return out;
}

function drawChart(c, samples, tEnd) {
  const box = el('figure', null, 'chart ' + c.cls);
  const pts = chartPoints(samples, c.key);
  const last = pts.length ? pts[pts.length - 1][1] : -1;
  let peak = -1;
  for (const s of samples) if (s[c.key] > peak) peak = s[c.key];
  const cap = el('figcaption');
  cap.appendChild(el('b', c.title));
  cap.appendChild(el('span', 'acum ' + measured(last, 0, c.unit) + ' · maxim ' + measured(peak, 0, c.unit), 'dim'));
  box.appendChild(cap);
  let lo = c.min, hi = c.max;
  for (const p of pts) { if (p[1] < lo) lo = p[1]; if (p[1] > hi) hi = p[1]; }
  const t0 = pts.length ? pts[0][0] : 0;
  const t1 = Math.max(tEnd, pts.length ? pts[pts.length - 1][0] : 0, t0 + 1);
  const x = (t) => ((t - t0) / (t1 - t0)) * CHART_W;
  const y = (val) => CHART_H - ((val - lo) / (hi - lo)) * CHART_H;
  const plot = s('svg', { viewBox: `0 0 ${CHART_W} ${CHART_H}`, preserveAspectRatio: 'none', role: 'img',
    'aria-label': c.title });
  for (const frac of [0.25, 0.5, 0.75]) {
    plot.appendChild(s('line', { x1: 0, x2: CHART_W, y1: CHART_H * frac, y2: CHART_H * frac, class: 'gridline' }));
  }
  if (pts.length) {
    plot.appendChild(s('polyline', { points: pts.map((p) => x(p[0]).toFixed(1) + ',' + y(p[1]).toFixed(1)).join(' '),
      class: 'line' }));
  }
  box.appendChild(plot);
  const axis = el('div', null, 'axis dim');
  axis.appendChild(el('span', Math.round(lo) + '–' + Math.round(hi) + ' ' + c.unit));
  axis.appendChild(el('span', dur(t1 - t0)));
  box.appendChild(axis);
  return box;
}

export function drawCharts(v) {
  const box = $('charts');
  clear(box);
  if (!v.samples.length) {
    box.appendChild(el('p', 'Nicio citire de senzori în acest test (fără NVML sau fără placă video).', 'dim'));
    return;
  }
  CHARTS.forEach((c) => box.appendChild(drawChart(c, v.samples, v.t)));
}
