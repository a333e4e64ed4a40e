// The card facts, the preset tiles and the test list with its category tabs and stored selection.
import { $ } from '../../../common/page/dom.js';
import { storeGet, storeGetJSON, storeSet } from '../../../common/page/store.js';
import { presetName } from './draw_run.js';
import { start } from './main.js';
import { app, hasCard } from './state.js';
import { clear, clickable, dur, el, show } from './util.js';

const CATEGORIES = [['gpu', 'Placă video'], ['ai', 'Antrenare AI și calcule grele'], ['cpu', 'Procesor'],
  ['ram', 'Memorie RAM'], ['disk', 'Discuri (SSD / HDD / USB)']];

export function drawInfo() {
  const info = app.info;
  const card = hasCard();
  show('nocard', !card);
  show('card', card);
  show('presets', card && !app.live);
  $('nocard-detail').textContent = 'Detaliu: ' + String(info.error || 'nicio placă NVIDIA cu CUDA');
  $('datadir').textContent = info.data_dir ? 'Datele sunt păstrate în ' + info.data_dir : '';
  if (card) drawCard(info);
  drawPresets(info);
  drawCatalog();
}

function drawCard(info) {
  const sel = $('devsel');
  clear(sel);
  info.gpus.forEach((g, i) => {
    const o = el('option', String(g.index) + ': ' + String(g.name || ''));
    o.value = String(i);
    sel.appendChild(o);
  });
  if (app.device >= info.gpus.length) app.device = 0;
  sel.value = String(app.device);
  show('devsel-row', info.gpus.length > 1);
  const g = info.gpus[app.device];
  const f = $('facts');
  clear(f);
  [['Model', g.name], ['Memorie video', (Number(g.vram_mb || 0) / 1024).toFixed(1) + ' GB'], ['Nuclee (SM)', g.sms],
    ['Arhitectură CUDA', g.cc], ['Frecvență maximă', Number(g.max_clock) > 0 ? Math.round(g.max_clock) + ' MHz' : '–'],
    ['Driver', info.driver || '–'], ['CUDA', info.cuda_version || '–'], ['Slot PCIe', g.bus || '–']]
    .forEach(([k, val]) => { f.appendChild(el('dt', k)); f.appendChild(el('dd', String(val ?? '–'))); });
  show('clocknote', !info.clock_lock);
}

function drawPresets(info) {
  const tiles = $('tiles');
  clear(tiles);
  (info.presets || []).forEach((p) => {
    const t = el('div', null, 'tile' + (p.id === app.preset ? ' sel' : ''));
    t.setAttribute('role', 'radio');
    t.setAttribute('aria-checked', p.id === app.preset ? 'true' : 'false');
    t.dataset.preset = String(p.id);
    t.appendChild(el('b', presetName(p.id)));
    t.appendChild(el('span', '~' + dur(p.est_s) + ' · ' + p.steps + ' pași', 'est'));
    t.appendChild(el('small', PRESET_TEXT[p.id] || ''));
    clickable(t, () => { app.preset = p.id; drawPresets(info); tiles.querySelector('[data-preset="' + p.id + '"]').focus(); });
    tiles.appendChild(t);
  });
}

const PRESET_TEXT = {
  rapid: 'O verificare scurtă a nucleelor, a memoriei video și a conexiunii PCIe.',
  complet: 'Toate testele plăcii, mai lung, plus fiecare nucleu testat separat.',
  maxim: 'Cel mai lung și mai greu: pentru erori care apar rar sau doar la cald.',
  eroare: 'Calcule de antrenare AI în bucle până apare prima eroare, apoi caută nucleul vinovat.',
};

// The stored selection, or every test but the error hunt the first time.
function selection() {
  const cat = (app.info && app.info.catalog) || [];
  let sel = storeGetJSON('kg-sel');
  if (!Array.isArray(sel)) {
    sel = cat.filter((c) => c.id !== 'ai_hunt').map((c) => c.id);
    storeSet('kg-sel', JSON.stringify(sel));
  }
  return new Set(sel.map(String));
}

function saveSelection(set) { storeSet('kg-sel', JSON.stringify([...set])); }

function currentTab() {
  const cat = (app.info && app.info.catalog) || [];
  const tab = storeGet('kg-tab') || 'all';
  if (tab !== 'all' && !cat.some((c) => c.cat === tab)) return 'all';
  return tab;
}

function visibleTests() {
  const cat = (app.info && app.info.catalog) || [];
  const tab = currentTab();
  return tab === 'all' ? cat : cat.filter((c) => c.cat === tab);
}

function drawCatalog() {
  const cat = (app.info && app.info.catalog) || [];
  show('list', cat.length > 0);
  const tab = currentTab();
  const tabs = $('tabs');
  clear(tabs);
  const present = CATEGORIES.filter(([id]) => cat.some((c) => c.cat === id));
  [['all', 'Toate', cat.length], ...present.map(([id, name]) => [id, name, cat.filter((c) => c.cat === id).length])]
    .forEach(([id, name, n]) => {
      const b = el('button', name + ' (' + n + ')', 'tab' + (id === tab ? ' sel' : ''));
      b.type = 'button';
      b.setAttribute('role', 'tab');
      b.setAttribute('aria-selected', id === tab ? 'true' : 'false');
      b.dataset.tab = id;
      b.addEventListener('click', () => { storeSet('kg-tab', id); drawCatalog(); $('tabs').querySelector('[data-tab="' + id + '"]').focus(); });
      tabs.appendChild(b);
    });
  const sel = selection();
  const box = $('tests');
  clear(box);
  const groups = tab === 'all' ? present : present.filter(([id]) => id === tab);
  groups.forEach(([id, name]) => {
    const g = el('div', null, 'group');
    if (tab === 'all') g.appendChild(el('h3', name));
    cat.filter((c) => c.cat === id).forEach((c) => {
      const l = el('label', null, 'test');
      const cb = el('input');
      cb.type = 'checkbox';
      cb.checked = sel.has(String(c.id));
      cb.dataset.id = String(c.id);
      cb.addEventListener('change', () => {
        const s = selection();
        if (cb.checked) s.add(String(c.id)); else s.delete(String(c.id));
        saveSelection(s);
        drawSelectionSummary();
      });
      const d = el('span', null, 'what');
      d.appendChild(el('b', c.name));
      d.appendChild(el('small', c.desc));
      l.appendChild(cb);
      l.appendChild(d);
      l.appendChild(el('span', '~' + dur(c.est_s), 'est'));
      g.appendChild(l);
    });
    box.appendChild(g);
  });
  drawSelectionSummary();
}

function drawSelectionSummary() {
  const sel = selection();
  const vis = visibleTests().filter((c) => sel.has(String(c.id)));
  const total = vis.reduce((s, c) => s + (Number(c.est_s) || 0), 0);
  const tab = currentTab();
  const tabName = tab === 'all' ? '' : ' (' + (CATEGORIES.find(([id]) => id === tab) || ['', tab])[1] + ')';
  $('selsum').textContent = vis.length + ' teste bifate' + tabName + ' · durată estimată ~' + dur(total);
}

export function setVisible(on) {
  const s = selection();
  visibleTests().forEach((c) => { if (on) s.add(String(c.id)); else s.delete(String(c.id)); });
  saveSelection(s);
  drawCatalog();
}

export function startAllVisible() {
  if (currentTab() === 'all') return start('tot');
  const ids = visibleTests().filter((c) => c.id !== 'ai_hunt').map((c) => c.id);
  return start('lista', ids.join(','));
}

export function startSelected() {
  const sel = selection();
  const ids = visibleTests().filter((c) => sel.has(String(c.id))).map((c) => c.id);
  if (!ids.length) { alert('Nu am putut porni: nu ai bifat niciun test.'); return undefined; }
  return start('lista', ids.join(','));
}
