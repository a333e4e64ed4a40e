// The SM grid of a run: one cell per SM with its look (untested, worked with the whole card, tested
// alone, wrong results, blocked the card) and the current SM outlined.
import { $ } from '../../../common/page/dom.js';
import { clear, el } from './util.js';
import { smCells } from './view.js';

const SM_LOOK_TEXT = { untested: 'netestat încă', worked: 'a lucrat corect cu toată placa',
  alone: 'testat singur, corect', wrong: 'rezultate greșite', blocked: 'a blocat placa' };

export function drawSmGrid(v) {
  const cells = smCells(v);
  const box = $('sm-cells');
  clear(box);
  const alone = cells.filter((c) => v.isolated[c.sm]).length;
  const bad = cells.filter((c) => c.look === 'wrong' || c.look === 'blocked').length;
  $('sm-sub').textContent = cells.length + ' nuclee · ' + alone + ' testate separat' + (bad ? ' · ' + bad + ' cu probleme' : '');
  for (const c of cells) {
    const d = el('div', String(c.sm), 'cell ' + c.look + (c.current ? ' current' : ''));
    d.dataset.sm = String(c.sm);
    let tip = 'SM ' + c.sm + ': ' + SM_LOOK_TEXT[c.look];
    if (c.mismatch) tip += ' · ' + c.mismatch + ' rezultate greșite';
    if (c.crash) tip += ' · ' + c.crash + ' blocări';
    d.title = tip;
    d.setAttribute('aria-label', tip);
    box.appendChild(d);
  }
}
