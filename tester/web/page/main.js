// The page's state, its polling loops (state every second with one request in flight, live chips
// every 2 s, core map every 5 s; each request gives up after its time-out, so a stuck answer cannot
// stop the polling), starting and stopping runs, quitting, and start-up.
import { $ } from '../../../common/page/dom.js';
import { getJSON, MARKER } from '../../../common/page/net.js';
import { INFO_MS, post, READ_MS } from './api.js';
import { drawInfo, setVisible, startAllVisible, startSelected } from './catalog.js';
import { acknowledge, loadCores, openCore, resetCores } from './core_map.js';
import { drawRun } from './draw_run.js';
import { loadHistory, openReport } from './history.js';
import { app, hasCard } from './state.js';
import { el, measured, show } from './util.js';
import { applyRecord, newView } from './view.js';

async function loadInfo(refresh) {
  try {
    // A new scan sets work going, so it carries the request marker like a POST.
    app.info = await getJSON('/api/info' + (refresh ? '?refresh=1' : ''), INFO_MS,
                             refresh ? { 'X-Kovra-GPU': MARKER } : undefined);
  } catch (e) {
    alert('Nu am putut citi informațiile despre placă: ' + e.message);
    return;
  }
  drawInfo();
  loadCores();
}

async function pollState() {
  if (app.polling || app.closed) return;
  app.polling = true;
  try {
    const asked = app.since;
    const st = await getJSON('/api/state?since=' + asked, READ_MS);
    if (app.closed) return;
    const total = Number(st.total) || 0;
    const events = Array.isArray(st.events) ? st.events : [];
    // A run started elsewhere may end between two polls: a new id is followed all the same.
    const id = String(st.id || '');
    if (app.knownId !== null && id && id !== app.knownId) app.live = true;
    app.knownId = id;
    if (st.status === 'running' || (app.live && total > 0)) {
      if (!app.view || !app.live || app.viewId !== st.id || total < asked) {
        app.view = newView();
        app.viewId = String(st.id || '');
        app.since = 0;
        // Records fetched from the old position belong to another run: fetch this one from its start.
        if (asked !== 0) return;
      }
      if (app.since === 0 && events.length === 0 && total !== 0) return;
      events.forEach((r) => applyRecord(app.view, r));
      app.since = total;
      if (st.status === 'running') {
        app.live = true;
        show('presets', false);
      }
      drawRun();
    }
    if (st.status !== 'running' && app.live) {
      app.live = false;
      drawRun();
      loadHistory();
      loadCores();
      if (app.info) show('presets', hasCard());
    }
  } catch (e) {
    /* the server may be busy or gone; the next poll tries again */
  } finally {
    app.polling = false;
  }
}

async function pollLive() {
  if (app.closed) return;
  let list;
  try { list = await getJSON('/api/live', READ_MS); } catch (e) { return; }
  if (app.closed) return;
  const g = Array.isArray(list) && list[0] ? list[0] : {};
  // The unit stays beside the dash, so an unread chip still says what it is.
  const chip = (id, x, unit) => { const m = measured(x, 0, unit); $(id).textContent = m === '–' ? '– ' + unit : m; };
  chip('c-temp', g.temp, '°C');
  chip('c-pow', g.power, 'W');
  chip('c-clk', g.clk, 'MHz');
  chip('c-util', g.util, '%');
}

let askedNotify = false;
function askNotifications() {
  if (askedNotify || typeof Notification === 'undefined' || Notification.permission !== 'default') return;
  askedNotify = true;
  try { Notification.requestPermission().catch(() => {}); } catch (e) { /* older browsers */ }
}

export async function start(preset, tests) {
  // The tester holds the value within its accepted range; an empty field is the default.
  const field = $('stoptemp');
  const temp = field.value === '' ? NaN : Math.round(Number(field.value));
  const fields = { preset, device: String(app.device), stop_temp: Number.isFinite(temp) ? String(temp) : field.defaultValue };
  if (tests !== undefined) fields.tests = tests;
  askNotifications();
  try {
    await post('/api/start', fields);
  } catch (e) {
    alert((preset === 'lista' || preset === 'tot' ? 'Nu am putut porni: ' : 'Nu am putut porni testul: ') + e.message);
    return;
  }
  app.since = 0;
  app.view = null;
  app.live = true;
  show('presets', false);
  await pollState();
  $('run').scrollIntoView({ block: 'start' });
}

async function quit() {
  if (app.live && !confirm('Un test rulează. Îl opresc și închid aplicația?')) return;
  // No poll starts from here on: the server is about to go away.
  app.closed = true;
  app.timers.forEach(clearInterval);
  try { await post('/api/quit'); } catch (e) { /* already gone: the page closes all the same */ }
  document.body.textContent = '';
  const box = el('div', null, 'closed');
  box.appendChild(el('h1', 'Kovra GPU s-a închis'));
  box.appendChild(el('p', 'Poți închide această filă.'));
  document.body.appendChild(box);
}

function wire() {
  $('startpreset').addEventListener('click', () => start(app.preset));
  $('startsel').addEventListener('click', startSelected);
  $('startall').addEventListener('click', startAllVisible);
  $('all').addEventListener('click', () => setVisible(true));
  $('none').addEventListener('click', () => setVisible(false));
  $('stop').addEventListener('click', () => post('/api/stop').catch((e) => alert('Nu am putut opri testul: ' + e.message)));
  $('rescan').addEventListener('click', () => loadInfo(true));
  $('devsel').addEventListener('change', (e) => { app.device = Number(e.target.value) || 0; drawInfo(); });
  $('quit').addEventListener('click', quit);
  $('c-bad').addEventListener('click', () => $('coremap').scrollIntoView({ block: 'start' }));
  $('cm-reset').addEventListener('click', resetCores);
  $('toast-ok').addEventListener('click', acknowledge);
  $('toast-see').addEventListener('click', () => {
    const core = app.toastCore;
    acknowledge();
    openCore(core === undefined ? null : core);
    $('coremap').scrollIntoView({ block: 'start' });
  });
}

function boot() {
  wire();
  loadInfo(false).then(loadHistory);
  pollState();
  pollLive();
  app.timers = [setInterval(pollState, 1000), setInterval(pollLive, 2000), setInterval(loadCores, 5000)];
  const m = /^#report=([0-9-]+)$/.exec(location.hash);
  if (m) setTimeout(() => openReport(m[1]), 600);
  // The agent may point an already open page at another report.
  window.addEventListener('hashchange', () => {
    const h = /^#report=([0-9-]+)$/.exec(location.hash);
    if (h) openReport(h[1]);
  });
}

// The page tests and the browser console read the state under this one name.
Object.defineProperty(window, 'app', { value: app });
boot();
