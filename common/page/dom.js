// Building elements for both pages. Every outside text enters through text nodes, never as markup;
// SVG elements are built the same way.
export function h(tag, props, ...kids) {
  const e = document.createElement(tag);
  setProps(e, props);
  addKids(e, kids);
  return e;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

export function s(tag, attrs, ...kids) {
  const e = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs || {})) if (v !== null && v !== undefined) e.setAttribute(k, v);
  addKids(e, kids);
  return e;
}

function setProps(e, props) {
  if (!props) return;
  for (const [k, v] of Object.entries(props)) {
    if (v === null || v === undefined || v === false) continue;
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k === 'style') e.style.cssText = v;
    else if (k.startsWith('on') && typeof v === 'function') e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v === true ? '' : String(v));
  }
}

function addKids(e, kids) {
  for (const c of kids.flat(Infinity)) {
    if (c === null || c === undefined || c === false) continue;
    e.append(c instanceof Node ? c : String(c));
  }
}

// Replaces a container's content while keeping keyboard focus on the control with the same
// data-k, so the once-a-second refresh does not throw the user out of the page.
export function swap(box, ...kids) {
  const act = document.activeElement;
  const key = act && box.contains(act) ? act.getAttribute('data-k') : null;
  box.replaceChildren();
  addKids(box, kids);
  if (key) {
    const again = box.querySelector(`[data-k="${CSS.escape(key)}"]`);
    if (again) again.focus({ preventScroll: true });
  }
}

export const $ = (id) => document.getElementById(id);
