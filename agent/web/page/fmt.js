// Display rules shared by every view: missing values, byte and duration units, colours, dates.
export const DASH = '–';

export function isNum(v) { return typeof v === 'number' && Number.isFinite(v); }

// Whole numbers are rounded; d > 0 gives that many fixed decimals.
export function num(v, d = 0, unit = '') {
  if (!isNum(v)) return DASH;
  const s = d > 0 ? v.toFixed(d) : String(Math.round(v) || 0);
  return unit ? s + unit : s;
}

export const pct = (v) => num(v, 0, '%');
export const deg = (v) => num(v, 0, '°C');
export const watts = (v) => num(v, 0, ' W');

const UNITS_1024 = ['B', 'KB', 'MB', 'GB', 'TB'];

// Byte amounts in steps of 1024; plain bytes without decimals.
export function bytes(v) {
  if (!isNum(v)) return DASH;
  let i = 0;
  let x = Math.abs(v);
  while (x >= 1024 && i < UNITS_1024.length - 1) { x /= 1024; i++; }
  const sign = v < 0 ? '-' : '';
  return i === 0 ? sign + Math.round(x) + ' B' : sign + x.toFixed(1) + ' ' + UNITS_1024[i];
}

export function rate(v) { return isNum(v) ? bytes(v) + '/s' : DASH; }

// Drive sizes and lifetime totals: steps of 1000.
export function bytes1000(v) {
  if (!isNum(v)) return DASH;
  if (Math.abs(v) >= 1e12) return (v / 1e12).toFixed(1) + ' TB';
  return (v / 1e9).toFixed(1) + ' GB';
}

// "2z 3h 14m": days and hours only when non-zero, minutes always.
export function dur(sec) {
  if (!isNum(sec) || sec < 0) return DASH;
  const m = Math.floor(sec / 60);
  const d = Math.floor(m / 1440);
  const hh = Math.floor((m % 1440) / 60);
  const parts = [];
  if (d) parts.push(d + 'z');
  if (hh) parts.push(hh + 'h');
  parts.push((m % 60) + 'm');
  return parts.join(' ');
}

// Colour class of a temperature t against a critical value k (95 when unknown).
export function tempClass(t, k) {
  if (!isNum(t)) return '';
  const crit = isNum(k) && k > 0 ? k : 95;
  if (t >= crit - 5) return 'red';
  if (t >= Math.min(80, crit - 15)) return 'amber';
  return 'green';
}

export function pctClass(p) {
  if (!isNum(p)) return '';
  if (p >= 90) return 'red';
  if (p >= 70) return 'amber';
  return 'green';
}

// The smallest of 1, 2, 2.5, 5, 10 times a power of ten that is at least v.
export function niceMax(v) {
  if (!isNum(v) || v <= 0) return 1;
  const p = Math.pow(10, Math.floor(Math.log10(v)));
  for (const m of [1, 2, 2.5, 5, 10]) {
    const n = m * p;
    if (n >= v * (1 - 1e-12)) return Number(n.toPrecision(12));
  }
  return 10 * p;
}

export function wallGaugeMax(w) { return Math.max(200, niceMax(w)); }

function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

function hm(d) { return d.toLocaleTimeString('ro-RO', { hour: '2-digit', minute: '2-digit' }); }

// A Unix time as "azi 14:05" for today, else "12 dec., 14:05" (Romanian locale).
export function when(tsSec, now = new Date()) {
  if (!isNum(tsSec) || tsSec <= 0) return DASH;
  const d = new Date(tsSec * 1000);
  if (sameDay(d, now)) return 'azi ' + hm(d);
  const opts = { day: 'numeric', month: 'short' };
  if (d.getFullYear() !== now.getFullYear()) opts.year = 'numeric';
  return d.toLocaleDateString('ro-RO', opts) + ', ' + hm(d);
}

export function clockText(now = new Date()) {
  return now.toLocaleTimeString('ro-RO', { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

// The first graphics processor that is not integrated, else the first one.
export function mainGpu(m) {
  const g = (m && Array.isArray(m.gpus)) ? m.gpus : [];
  return g.find((x) => x && !x.integrated) || g[0] || null;
}

// Outside text for display: "–" when missing or empty.
export function txt(v) { return v === null || v === undefined || v === '' ? DASH : String(v); }
