// Small DOM and formatting helpers of this page. Text from the API always goes in through textContent.
import { $, h } from '../../../common/page/dom.js';

export const PRESET_NAMES = { rapid: 'Rapid', complet: 'Complet', maxim: 'Maxim', eroare: 'Până la eroare',
  harta: 'Harta nucleelor', lista: 'Teste alese', tot: 'Toate testele' };
export const VERDICT_TAGS = { pass: 'TRECUT', fail: 'PROBLEME', stopped: 'OPRIT', incomplete: 'NETERMINAT' };

export function el(tag, text, cls) {
  return h(tag, { class: cls || null, text: text === undefined || text === null ? null : String(text) });
}

export function show(id, on) { $(id).classList.toggle('hidden', !on); }

export function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }

// Seconds as "1 h 5 min", "3 min 20 s" or "42 s".
export function dur(s) {
  s = Math.max(0, Math.round(Number(s) || 0));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), x = s % 60;
  if (h) return h + ' h ' + m + ' min';
  if (m) return m + ' min' + (x ? ' ' + x + ' s' : '');
  return x + ' s';
}

export function dateText(unix) {
  const n = Number(unix);
  if (!(n > 0)) return '';
  return new Date(n * 1000).toLocaleString('ro-RO', { day: '2-digit', month: '2-digit', year: 'numeric',
    hour: '2-digit', minute: '2-digit' });
}

// A measured value with its unit, or "–" when it was not measured (negative or missing).
export function measured(x, digits, unit) {
  const n = Number(x);
  if (x === null || x === undefined || x === '' || !Number.isFinite(n) || n < 0) return '–';
  return n.toFixed(digits) + (unit ? ' ' + unit : '');
}

// A clickable element that the keyboard reaches too.
export function clickable(node, fn) {
  node.tabIndex = 0;
  node.addEventListener('click', fn);
  node.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); fn(e); }
  });
  return node;
}
