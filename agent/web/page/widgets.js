// Small building blocks of the views: panels, value rows, bars, gauges, message boxes.
import { h, s } from '../../../common/page/dom.js';
import { isNum, DASH } from './fmt.js';

export function panel(title, ...kids) {
  return h('section', { class: 'panel' }, title ? h('h3', { text: title }) : null, ...kids);
}

// rows: [label, value text, colour class?]; rows whose value is null are left out.
export function kv(rows) {
  return h('dl', { class: 'kv' }, rows.filter((r) => r && r[1] !== null && r[1] !== undefined).map(([k, v, cls]) => [
    h('dt', { text: k }), h('dd', { class: cls || null, text: v === '' ? DASH : v }),
  ]));
}

export function bar(p, cls, label, right) {
  const w = isNum(p) ? Math.max(0, Math.min(100, p)) : 0;
  return h('div', { class: 'barrow' },
    label !== undefined ? h('span', { class: 'bl', text: label }) : null,
    h('div', { class: 'bar', role: 'meter', 'aria-valuenow': isNum(p) ? Math.round(p) : null, 'aria-valuemin': 0, 'aria-valuemax': 100 },
      h('i', { class: cls || '', style: `width:${w.toFixed(1)}%` })),
    right !== undefined ? h('span', { class: 'br', text: right }) : null);
}

export function tile(label, value, cls, sub) {
  return h('div', { class: 'tile' }, h('div', { class: 'tl', text: label }),
    h('div', { class: 'tv ' + (cls || ''), text: value }), sub ? h('div', { class: 'ts', text: sub }) : null);
}

// A half-circle gauge: fraction of max, the value text in the middle.
export function gauge(label, value, max, text, cls, sub) {
  const f = isNum(value) && max > 0 ? Math.max(0, Math.min(1, value / max)) : 0;
  const r = 40;
  const arc = (to) => {
    const a = Math.PI * (1 - to);
    return `M ${50 - r} 50 A ${r} ${r} 0 0 1 ${(50 + r * Math.cos(a)).toFixed(2)} ${(50 - r * Math.sin(a)).toFixed(2)}`;
  };
  const svg = s('svg', { viewBox: '0 0 100 56', class: 'gauge', 'aria-hidden': 'true' },
    s('path', { d: arc(1), class: 'gbg' }),
    f > 0.001 ? s('path', { d: arc(f), class: 'gfg ' + (cls || '') }) : null);
  return h('div', { class: 'gaugebox' }, svg, h('div', { class: 'gv ' + (cls || ''), text }),
    h('div', { class: 'gl', text: label }), sub ? h('div', { class: 'gs', text: sub }) : null);
}

export function badge(text, cls) { return h('span', { class: 'badge ' + (cls || ''), text }); }

// A modal message with one button; returns when it is closed.
export function messageBox(text) {
  const old = document.getElementById('msgbox');
  if (old) old.remove();
  const ok = h('button', { class: 'btn primary', text: 'OK' });
  const box = h('div', { id: 'msgbox', class: 'modal', role: 'alertdialog', 'aria-modal': 'true' },
    h('div', { class: 'modalin' }, h('p', { text }), ok));
  const close = () => box.remove();
  ok.addEventListener('click', close);
  box.addEventListener('keydown', (e) => { if (e.key === 'Escape') close(); });
  document.body.append(box);
  ok.focus();
}
