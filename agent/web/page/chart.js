// Line charts over the chosen window, drawn as SVG.
import { h, s } from '../../../common/page/dom.js';
import { isNum, niceMax } from './fmt.js';

// Largest value of the series inside [from, to]; null values are ignored.
export function visibleMax(t, seriesList, from, to) {
  let m = 0;
  for (const vals of seriesList) {
    for (let i = 0; i < t.length; i++) {
      if (t[i] < from || t[i] > to) continue;
      if (isNum(vals[i]) && vals[i] > m) m = vals[i];
    }
  }
  return m;
}

// Y maximum: fixed for percentages and temperatures, else the next nice value above the data.
export function yMax(fixed, largest) { return fixed ? fixed : niceMax(largest); }

// Marks before now at a round step (about four over the window): seconds under two minutes, else minutes.
export function timeMarks(win) {
  const steps = [15, 30, 60, 120, 180, 300, 600, 900, 1800, 3600];
  const step = steps.find((x) => win / x <= 5) || win / 4;
  const out = [];
  for (let ago = Math.floor(win / step) * step; ago >= step; ago -= step) {
    const label = ago < 120 ? Math.round(ago) + ' s' : Math.round(ago / 60) + ' min';
    out.push({ frac: 1 - ago / win, label: '-' + label });
  }
  out.push({ frac: 1, label: 'acum' });
  return out;
}

// Axis numbers: whole when whole, else one decimal.
export function axisNum(v) { return Number.isInteger(Math.round(v * 10) / 10) ? String(Math.round(v)) : v.toFixed(1); }

// Polyline segments for one series: gaps where a value is missing.
export function segments(t, vals, from, win, max, w, hgt) {
  const segs = [];
  let cur = [];
  for (let i = 0; i < t.length; i++) {
    if (t[i] < from) continue;
    const v = vals[i];
    if (!isNum(v)) { if (cur.length) segs.push(cur); cur = []; continue; }
    const x = ((t[i] - from) / win) * w;
    const y = hgt - (Math.min(v, max) / max) * hgt;
    cur.push(x.toFixed(1) + ',' + y.toFixed(1));
  }
  if (cur.length) segs.push(cur);
  return segs;
}

// series: [{name, color, values}], t: seconds array, now: seconds.
export function chartView({ title, series, t, now, win, fixed = 0, fmtY = String, width = 560 }) {
  const W = Math.max(240, Math.round(width));
  const H = 150;
  const L = 52;
  const B = 18;
  const pw = W - L - 8;
  const ph = H - B - 8;
  const from = now - win;
  const max = yMax(fixed, visibleMax(t, series.map((x) => x.values), from, now));
  const svg = s('svg', { viewBox: `0 0 ${W} ${H}`, class: 'chart', role: 'img', 'aria-label': title });
  const g = s('g', { transform: `translate(${L},8)` });
  for (let k = 0; k <= 4; k++) {
    const y = (ph * k) / 4;
    g.append(s('line', { x1: 0, x2: pw, y1: y, y2: y, class: 'grid' }));
    g.append(s('text', { x: -6, y: y + 4, 'text-anchor': 'end', class: 'ax' }, fmtY((max * (4 - k)) / 4)));
  }
  // On a narrow chart every second mark is left out, counting back from "acum", so labels never touch.
  const marks = timeMarks(win);
  const gap = marks.length > 1 ? (marks[1].frac - marks[0].frac) * pw : pw;
  const shown = gap < 80 ? marks.filter((_, k) => (marks.length - 1 - k) % 2 === 0) : marks;
  for (const m of shown) {
    const x = m.frac * pw;
    const anchor = m.frac >= 1 ? 'end' : (m.frac <= 0 ? 'start' : 'middle');
    g.append(s('text', { x, y: ph + 14, 'text-anchor': anchor, class: 'ax' }, m.label));
  }
  for (const ser of series) {
    for (const seg of segments(t, ser.values, from, win, max, pw, ph)) {
      if (seg.length === 1) g.append(s('circle', { cx: seg[0].split(',')[0], cy: seg[0].split(',')[1], r: 1.5, fill: ser.color }));
      else g.append(s('polyline', { points: seg.join(' '), fill: 'none', stroke: ser.color, 'stroke-width': 1.6 }));
    }
  }
  svg.append(g);
  const legend = h('div', { class: 'legend' }, series.map((x) => {
    const last = lastValue(x.values);
    return h('span', null, h('i', { style: `background:${x.color}` }), x.name + ' ', h('b', { text: isNum(last) ? fmtY(last) : '–' }));
  }));
  return h('div', { class: 'chartbox' }, h('div', { class: 'ctitle', text: title }), legend, svg);
}

function lastValue(vals) {
  for (let i = vals.length - 1; i >= 0; i--) if (isNum(vals[i])) return vals[i];
  return null;
}

// Processor sparkline of the lobby cards (at most 90 points, 0-100 %).
export function sparkline(values) {
  const W = 180;
  const H = 34;
  const n = values.length;
  const pts = values.map((v, i) => {
    const x = n > 1 ? (i / 89) * W + (W - ((n - 1) / 89) * W) : W;
    const y = H - (Math.max(0, Math.min(100, isNum(v) ? v : 0)) / 100) * (H - 2) - 1;
    return x.toFixed(1) + ',' + y.toFixed(1);
  });
  const svg = s('svg', { viewBox: `0 0 ${W} ${H}`, class: 'spark', preserveAspectRatio: 'none', 'aria-hidden': 'true' });
  if (pts.length > 1) svg.append(s('polyline', { points: pts.join(' '), fill: 'none', class: 'sparkline' }));
  return svg;
}
