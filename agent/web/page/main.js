// Start-up, routing and the once-a-second tick.
import { $, swap } from '../../../common/page/dom.js';
import { S, loadPeers, loadRange, loadSparkHistory, loadHistory, loadEvents, fetchLite, fetchFull, fetchAlerts,
  fetchCores, fetchTesterState, fetchTesterInfo, fetchCpuCores, due } from './state.js';
import { parseRoute, TEST_SECTIONS } from './route.js';
import { renderHeader, startClock } from './header.js';
import { lobbyView } from './lobby.js';
import { detailView } from './detail.js';
import { openAlerts, refreshAlertsDrawer } from './alerts.js';
import { installDrawerKeys, drawerOpen } from './drawer.js';
import { startTests, stopTest } from './tests.js';
import { noteNewIncidents } from './cores.js';
import { post } from './api.js';
import { messageBox } from './widgets.js';

let tickCount = 0;
let renderQueued = false;
let alertsSig = '';

const ctx = {
  testMsg: new Map(),
  visit: 0,
  render: () => render(),
  tickNow: () => tick(true),
  chartWidth(n) {
    const w = Math.max(260, ($('view').clientWidth || 900) - 4);
    const cols = w >= 1100 ? Math.min(n, 3) : (w >= 700 ? Math.min(n, 2) : 1);
    return { cols, width: (w - (cols - 1) * 12) / cols - 26 };
  },
  async resume(a) {
    await post(a.base + '/api/resume');
    await fetchAlerts(a);
    render();
  },
  async blockCpu(a, cpu, on) {
    if (!on && !confirm(`Opresc nucleul ${cpu} pe ${a.name}? Programele nu îl vor mai folosi până îl pornești.`)) return;
    const r = await post(`${a.base}/api/cpu/block?cpu=${cpu}&on=${on ? 1 : 0}`);
    if (!r) messageBox('Agentul nu răspunde.');
    else if (r.ok === false || r.error) messageBox(String(r.error || 'Nu s-a putut.'));
    a.last.cpucores = 0;
    await fetchCpuCores(a);
    render();
  },
  startTests: (a, box, ids, est) => startTests(a, box, ids, est, ctx),
  stopTest: (a) => stopTest(a, ctx),
  async resetCores(a, dev) {
    const what = { '': 'erorile nucleelor plăcii video', cpu: 'erorile procesorului', ram: 'erorile de RAM', disk: 'erorile de disc' }[dev];
    if (!confirm(`Uit ${what} de pe ${a.name}? Rezultatele vechi nu vor mai fi arătate.`)) return;
    await post(a.base + '/api/gpucores/reset' + (dev ? '?dev=' + dev : ''));
    a.last.cores = Date.now();
    await fetchCores(a);
    render();
  },
};

function scheduleRender() {
  if (renderQueued) return;
  renderQueued = true;
  requestAnimationFrame(() => { renderQueued = false; render(); });
}

// True while the user has text selected in the box: a refresh would drop the selection mid-copy.
function selectingIn(box) {
  const s = getSelection();
  return !!s && !s.isCollapsed && s.rangeCount > 0 && box.contains(s.anchorNode);
}

function render() {
  renderHeader();
  const sel = S.view.agent >= 0 ? S.agents[S.view.agent] : null;
  const view = $('view');
  if (selectingIn(view)) return;
  const openDetails = new Set([...view.querySelectorAll('details[open]')].map((d) => d.querySelector('summary')?.textContent));
  swap(view, sel ? detailView(sel, ctx) : lobbyView());
  for (const d of view.querySelectorAll('details')) if (openDetails.has(d.querySelector('summary')?.textContent)) d.open = true;
  document.title = sel ? `${sel.name} · Kovra Monitor` : 'Kovra Monitor';
  if (drawerOpen('alertdrawer')) {
    const sig = JSON.stringify(S.agents.map((a) => [a.alertsOk, a.alerts]));
    if (sig !== alertsSig) { alertsSig = sig; refreshAlertsDrawer(ctx); }
  }
}

function tick(forced) {
  if (document.hidden) return;
  if (!forced) tickCount++;
  const n = tickCount;
  const sel = S.view.agent >= 0 ? S.agents[S.view.agent] : null;
  if (sel) {
    fetchFull(sel);
    if (forced || n % 5 === 0) for (const a of S.agents) if (a !== sel) fetchLite(a);
    if (!forced && n % 15 === 0) loadEvents(sel);
    if (due(sel, 'cores', 10000)) fetchCores(sel).then(() => noteNewIncidents(sel));
    if (TEST_SECTIONS.has(S.view.sec)) {
      if (due(sel, 'tstate', 3000)) fetchTesterState(sel);
      if (due(sel, 'info', 60000)) fetchTesterInfo(sel);
    }
    if (S.view.sec === 'cpu' && due(sel, 'cpucores', 10000)) fetchCpuCores(sel);
  } else if (forced || n % 2 === 0) {
    for (const a of S.agents) fetchLite(a);
  }
  if (forced || n % 5 === 0) for (const a of S.agents) fetchAlerts(a);
  // Each answer re-renders when it arrives (S.onChange); the clock and the tick itself change nothing.
}

function applyRoute() {
  const r = parseRoute(location.hash, S.agents.length);
  const prev = S.view;
  S.view = r;
  if (r.agent !== prev.agent || r.sec !== prev.sec) {
    window.scrollTo(0, 0);
    ctx.visit++;
  }
  if (r.agent >= 0 && r.agent !== prev.agent) {
    const a = S.agents[r.agent];
    loadHistory(a);
    loadEvents(a);
  }
  render();
  tick(true);
}

function whenVisible() {
  if (!document.hidden) return Promise.resolve();
  return new Promise((resolve) => {
    const on = () => { if (!document.hidden) { document.removeEventListener('visibilitychange', on); resolve(); } };
    document.addEventListener('visibilitychange', on);
  });
}

async function start() {
  startClock();
  installDrawerKeys();
  S.range = loadRange();
  S.onChange = scheduleRender;
  $('alertbtn').addEventListener('click', () => openAlerts(ctx));
  await whenVisible();
  await loadPeers();
  for (const a of S.agents) loadSparkHistory(a);
  if (location.hash === '#/alerte') {
    history.replaceState(null, '', '#/');
    setTimeout(() => openAlerts(ctx), 300);
  }
  applyRoute();
  addEventListener('hashchange', applyRoute);
  document.addEventListener('visibilitychange', () => { if (!document.hidden) tick(true); });
  setInterval(() => tick(false), 1000);
}

start();
