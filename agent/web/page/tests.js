// Hardware test boxes: the tester's catalogue relayed through the agent, start, progress, stop.
import { h } from '../../../common/page/dom.js';
import { storeGetJSON, storeSet } from '../../../common/page/store.js';
import { fetchTesterInfo } from './state.js';
import { dur, isNum } from './fmt.js';
import { bar } from './widgets.js';
import { post } from './api.js';

export const BOX_CATS = { rez: ['gpu', 'ai', 'cpu', 'ram', 'disk'], gpu: ['gpu', 'ai'], cpu: ['cpu'], ram: ['ram'], disk: ['disk'] };
const CAT_TITLE = { gpu: 'Placa video', ai: 'Calcule AI pe placa video', cpu: 'Procesor', ram: 'RAM', disk: 'Discuri' };

export function estText(sec) {
  if (!isNum(sec)) return '–';
  if (sec < 60) return Math.round(sec) + ' s';
  if (sec < 3600) return Math.round(sec / 60) + ' min';
  return dur(sec);
}

export function defaultTicked(entries) { return entries.filter((e) => e.id !== 'ai_hunt').map((e) => String(e.id)); }

function storedTicks(box, entries) {
  // No storage or a bad value: the default set.
  const ids = storeGetJSON('kovra-tl-' + box);
  return new Set(Array.isArray(ids) ? ids.map(String) : defaultTicked(entries));
}

function storeTicks(box, set) {
  storeSet('kovra-tl-' + box, JSON.stringify([...set]));
}

// Remaining estimate of a running plan: the steps not yet done, less the time spent on the current one.
export function remaining(state, stepSeenAt, nowMs) {
  const plan = Array.isArray(state.plan) ? state.plan : [];
  const i = Number(state.step);
  if (!plan.length || !(i >= 0)) return plan.reduce((s, p) => s + (Number(p.est_s) || 0), 0);
  let rest = 0;
  for (let k = i; k < plan.length; k++) rest += Number(plan[k].est_s) || 0;
  const spent = stepSeenAt ? (nowMs - stepSeenAt) / 1000 : 0;
  return Math.max(0, rest - Math.min(spent, Number(plan[i]?.est_s) || 0));
}

function progress(a, st, ctx) {
  const plan = Array.isArray(st.plan) ? st.plan : [];
  const i = Number(st.step);
  const seen = a.stepSeen;
  if (!seen || seen.id !== st.id || seen.step !== i) a.stepSeen = { id: st.id, step: i, at: Date.now() };
  const total = plan.reduce((s, p) => s + (Number(p.est_s) || 0), 0);
  const left = remaining(st, a.stepSeen.at, Date.now());
  const label = i >= 0 && plan[i] ? String(plan[i].label ?? plan[i].id ?? '') : 'pregătire';
  const doneFrac = total > 0 ? ((total - left) / total) * 100 : 0;
  return h('div', { class: 'progress', role: 'status' },
    h('div', { class: 'ptext', text: `Pasul ${i >= 0 ? i + 1 : 0} din ${plan.length}: ${label} · mai durează ~${estText(left)}` }),
    bar(doneFrac, 'blue'),
    h('div', { class: 'pactions' },
      h('a', { href: 'http://localhost:7880/', target: '_blank', rel: 'noopener', text: 'detalii în Kovra GPU' }),
      h('button', { class: 'btn small danger', 'data-k': 'stop-' + a.i, text: '■ Oprește testul', onclick: () => ctx.stopTest(a) })));
}

export function testsBox(a, m, box, ctx) {
  const cats = BOX_CATS[box];
  const mac = m && m.os === 'macos';
  const title = h('h3', { text: box === 'rez' ? 'Teste hardware pentru tot calculatorul' : 'Teste hardware' });
  if (mac && box === 'gpu') {
    return h('section', { class: 'panel tests' }, title,
      h('p', { class: 'empty', text: 'Testele plăcii video au nevoie de o placă NVIDIA cu CUDA; pe acest sistem nu se pot face.' }));
  }
  const useCats = mac ? cats.filter((c) => c !== 'gpu' && c !== 'ai') : cats;
  const kids = [title];
  const st = a.tstate;
  if (st && st.status === 'running') kids.push(progress(a, st, ctx));
  const msg = ctx.testMsg.get(a.i + ':' + box);
  if (!a.info) {
    kids.push(h('p', { class: 'hint', text: 'Testele se fac cu Kovra GPU, pornit de agent la cerere.' }));
    kids.push(h('button', { class: 'btn', 'data-k': 'showtests-' + box, text: 'Arată lista de teste',
      disabled: a.busy.infostart ? true : null,
      onclick: async () => { await fetchTesterInfo(a, true); ctx.render(); } }));
    if (a.busy.infostart) kids.push(h('span', { class: 'hint', text: ' Pornesc Kovra GPU…' }));
    if (a.infoErr) kids.push(h('p', { class: 'red', text: a.infoErr }));
    if (msg) kids.push(h('p', { class: msg.startsWith('Nu a pornit') ? 'red' : 'green', text: msg }));
    return h('section', { class: 'panel tests', 'data-box': box }, kids);
  }
  const entries = a.info.catalog.filter((e) => e && useCats.includes(e.cat));
  const ticked = storedTicks(box, entries);
  const list = [];
  for (const cat of useCats) {
    const group = entries.filter((e) => e.cat === cat);
    if (!group.length) continue;
    if (useCats.length > 1) list.push(h('div', { class: 'tcat', text: CAT_TITLE[cat] || cat }));
    for (const e of group) {
      const id = String(e.id);
      const cb = h('input', { type: 'checkbox', 'data-k': `t-${box}-${id}`, 'data-test': id, checked: ticked.has(id) ? true : null,
        onchange: (ev) => { if (ev.target.checked) ticked.add(id); else ticked.delete(id); storeTicks(box, ticked); ctx.render(); } });
      list.push(h('label', { class: 'trow', title: String(e.desc ?? '') }, cb,
        h('span', { class: 'tname', text: String(e.name ?? id) }), h('span', { class: 'test', text: '~' + estText(Number(e.est_s)) })));
    }
  }
  if (!list.length) list.push(h('p', { class: 'empty', text: 'Kovra GPU nu are teste de acest fel pe calculatorul acesta.' }));
  const all = defaultTicked(entries);
  const chosen = entries.filter((e) => ticked.has(String(e.id))).map((e) => String(e.id));
  const sum = (ids) => entries.filter((e) => ids.includes(String(e.id))).reduce((s, e) => s + (Number(e.est_s) || 0), 0);
  const running = st && st.status === 'running';
  kids.push(h('div', { class: 'tlist' }, list));
  kids.push(h('div', { class: 'ttotal', text: `Bifate: ${chosen.length} teste, ~${estText(sum(chosen))}` }));
  kids.push(h('div', { class: 'tbtns' },
    h('button', { class: 'btn primary', 'data-k': 'tall-' + box, disabled: running || !all.length ? true : null,
      text: `▶ Toate testele (~${estText(sum(all))})`, onclick: () => ctx.startTests(a, box, all, sum(all)) }),
    h('button', { class: 'btn', 'data-k': 'tsel-' + box, disabled: running || !chosen.length ? true : null,
      text: `▶ Testele bifate (~${estText(sum(chosen))})`, onclick: () => ctx.startTests(a, box, chosen, sum(chosen)) })));
  if (msg) kids.push(h('p', { class: msg.startsWith('Nu a pornit') ? 'red' : 'green', text: msg }));
  return h('section', { class: 'panel tests', 'data-box': box }, kids);
}

// Starting and stopping, shared by every box.
export async function startTests(a, box, ids, est, ctx) {
  if (!ids.length) return;
  if (!confirm(`Pornesc ${ids.length} teste pe ${a.name} (~${estText(est)})? Calculatorul va fi încărcat cât durează.`)) return;
  const key = a.i + ':' + box;
  ctx.testMsg.set(key, 'Pornesc…');
  ctx.render();
  const r = await post(a.base + '/api/gputest/start?preset=lista&tests=' + encodeURIComponent(ids.join(',')), 30000);
  if (r && r.ok) ctx.testMsg.set(key, 'Testul a pornit.');
  else ctx.testMsg.set(key, 'Nu a pornit: ' + (r && r.error ? String(r.error) : 'agentul nu răspunde'));
  a.last.tstate = 0;
  ctx.tickNow();
}

export async function stopTest(a, ctx) {
  await post(a.base + '/api/gputest/stop');
  a.last.tstate = 0;
  ctx.tickNow();
}

