// Side drawers: closed by their "×", a click outside or the Escape key.
import { h, $ } from '../../../common/page/dom.js';

let lastFocus = null;

export function openDrawer(id, title, content) {
  closeDrawer(id);
  lastFocus = document.activeElement;
  const close = h('button', { class: 'btn x', 'aria-label': 'Închide', text: '×', onclick: () => closeDrawer(id) });
  const panel = h('aside', { class: 'drawer', id, role: 'dialog', 'aria-modal': 'true', 'aria-label': title },
    h('div', { class: 'dhd' }, h('h2', { text: title }), close), h('div', { class: 'dbody', id: id + '-body' }, content));
  const shade = h('div', { class: 'shade', id: id + '-shade', onclick: () => closeDrawer(id) });
  document.body.append(shade, panel);
  close.focus();
  return panel;
}

export function closeDrawer(id) {
  const d = $(id);
  if (!d) return false;
  d.remove();
  const s = $(id + '-shade');
  if (s) s.remove();
  if (lastFocus && document.contains(lastFocus)) lastFocus.focus();
  return true;
}

export function drawerOpen(id) { return !!$(id); }

export function installDrawerKeys() {
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (document.getElementById('msgbox')) return;
    closeDrawer('limdrawer') || closeDrawer('alertdrawer');
  });
}
