// The View: the state of one run, rebuilt only from journal records. Pure data in, data out (no DOM),
// the same code for a live run and for a reopened report.

// Test kinds that run on every SM at once: a tick or result of these means the whole card worked.
const MULTI_SM_KINDS = ['alu', 'smem', 'tensor', 'gemm', 'sgemm', 'gemma'];
export const MAX_MOMENTS = 500;

export function newView() {
  return {
    header: null, plan: [], steps: [], cur: -1,
    samples: [],          // {t, temp, clk, power}
    mismatch: {},         // SM -> wrong results
    crashes: {},          // SM -> crashes
    isolated: {},         // SM -> true once tested alone
    curSm: -1, curCpu: -1, allWorked: false, smIds: null,
    vram: null, pcie: null, xid: [],
    cpuBad: {},           // CPU thread -> {mismatch, crash, first_step}
    sys: [],              // result lines of processor, RAM and disk tests
    summary: null, t: 0,
    moments: [], momentsDropped: 0,
  };
}

function stepOf(v, s) {
  if (typeof s !== 'number' || s < 0 || s > 100000) return null;
  let st = v.steps[s];
  if (!st) {
    st = v.steps[s] = { status: '', start: -1, end: -1, note: '', tick: null, result: null, crashes: [],
      isolated: 0, memerr: 0, error: '' };
  }
  return st;
}

function stepLabel(v, s) {
  const p = v.plan[s];
  return p && p.label ? String(p.label) : (s >= 0 ? 'pasul ' + (s + 1) : '');
}

function num(x, dflt) { const n = Number(x); return Number.isFinite(n) ? n : dflt; }

function addMoment(v, t, s, sm, n, crash) {
  if (v.moments.length >= MAX_MOMENTS) { v.momentsDropped++; return; }
  const last = v.samples.length ? v.samples[v.samples.length - 1] : null;
  v.moments.push({ t, step: stepLabel(v, s), sm, n, crash,
    temp: last ? last.temp : -1, clk: last ? last.clk : -1, power: last ? last.power : -1 });
}

function addBad(v, t, s, bad) {
  if (!bad || typeof bad !== 'object') return;
  for (const k of Object.keys(bad)) {
    const sm = parseInt(k, 10), n = num(bad[k], 0);
    if (!(sm >= 0) || n <= 0) continue;
    v.mismatch[sm] = (v.mismatch[sm] || 0) + n;
    addMoment(v, t, s, sm, n, false);
  }
}

function cpuOf(v, cpu) {
  return v.cpuBad[cpu] || (v.cpuBad[cpu] = { mismatch: 0, crash: 0, first_step: '' });
}

// Applies one journal record {n, s, t, d}; unknown records only move the view's time.
export function applyRecord(v, r) {
  if (!r || typeof r !== 'object') return;
  const d = r.d && typeof r.d === 'object' ? r.d : {};
  const s = typeof r.s === 'number' ? r.s : -1;
  const t = num(r.t, 0);
  if (t > v.t) v.t = t;
  switch (d.ev) {
    case 'run':
      v.header = d;
      v.plan = Array.isArray(d.plan) ? d.plan : [];
      break;
    case 'step': {
      const st = stepOf(v, s);
      if (!st) break;
      v.cur = s; st.status = 'running'; st.start = t;
      break;
    }
    case 'step_end': {
      const st = stepOf(v, s);
      if (st) { st.status = String(d.status || ''); st.end = t; }
      v.curSm = -1;
      break;
    }
    case 'skip': {
      const st = stepOf(v, s);
      const why = String(d.why || '');
      if (st && v.plan[s] && v.plan[s].group === 'map') {
        st.note = why.includes('kernel log') ? 'sărit: jurnalul nucleului nu poate fi citit (root sau grupul systemd-journal)'
          : why.includes('no Xid') ? 'sărit: driverul nu a scris nicio linie Xid' : 'sărit: ' + why;
      } else if (st) {
        st.note = why.includes('error found') ? 'sărit: eroarea a fost găsită'
          : 'sărit: are nevoie de administrator';
      }
      break;
    }
    case 'map': {  // the core map: one SM placed (or not) by its fault's Xid line
      const st = stepOf(v, s);
      if (st) st.note = 'nucleul ' + num(d.sm, -1) + ': ' + (d.loc ? String(d.loc) : 'fără linie Xid');
      break;
    }
    case 'map_saved': {
      const st = stepOf(v, s);
      if (st) st.note = 'harta: ' + num(d.placed, 0) + ' din ' + num(d.sms, 0) + ' nuclee';
      break;
    }
    case 'sensor':
      v.samples.push({ t, temp: num(d.temp, -1), clk: num(d.clk, -1), power: num(d.power, -1) });
      break;
    case 'sms':
      if (Array.isArray(d.ids)) v.smIds = d.ids.map((x) => num(x, -1)).filter((x) => x >= 0);
      break;
    case 'tick': {
      addBad(v, t, s, d.bad);
      const st = stepOf(v, s);
      if (st) st.tick = d;
      if (MULTI_SM_KINDS.includes(d.kind)) v.allWorked = true;
      break;
    }
    case 'iso_start':
      v.curSm = num(d.sm, -1);
      break;
    case 'iso': {
      const sm = num(d.sm, -1), n = num(d.mismatch, 0);
      const bad = d.bad && typeof d.bad === 'object' ? d.bad : {};
      if (sm >= 0 && n > 0 && !(String(sm) in bad)) addBad(v, t, s, { [sm]: n });
      addBad(v, t, s, bad);
      if (sm >= 0) v.isolated[sm] = true;
      const st = stepOf(v, s);
      if (st) st.isolated++;
      break;
    }
    case 'cpu_tick':
      if (d.badcpu && typeof d.badcpu === 'object') {
        for (const k of Object.keys(d.badcpu)) {
          const n = num(d.badcpu[k], 0);
          if (n <= 0) continue;
          const c = cpuOf(v, k);
          if (!c.first_step) c.first_step = stepLabel(v, s);
          c.mismatch += n;
        }
      }
      break;
    case 'cpu_iso_start':
      v.curCpu = num(d.cpu, -1);
      break;
    case 'cpu_iso': {
      const n = num(d.mismatch, 0), cpu = num(d.cpu, -1);
      if (n > 0 && cpu >= 0) {
        const c = cpuOf(v, cpu);
        if (!c.first_step) c.first_step = stepLabel(v, s);
        c.mismatch += n;
      }
      break;
    }
    case 'result': {
      const st = stepOf(v, s);
      if (st) st.result = d;
      const kind = String(d.kind || '');
      if (kind === 'vram') v.vram = d;
      else if (kind === 'pcie') v.pcie = d;
      if (MULTI_SM_KINDS.includes(kind)) v.allWorked = true;
      if (kind === 'ram' || kind === 'disk' || kind.startsWith('cpu_')) v.sys.push(d);
      break;
    }
    case 'crash': {
      const target = num(d.target, -1);
      const plan = v.plan[s];
      if (plan && plan.group === 'cpu_iso') {
        if (v.curCpu >= 0) { const c = cpuOf(v, v.curCpu); c.crash++; if (!c.first_step) c.first_step = stepLabel(v, s); }
      } else if (target >= 0) {
        v.crashes[target] = (v.crashes[target] || 0) + 1;
      }
      addMoment(v, t, s, target, 0, true);
      const st = stepOf(v, s);
      if (st) st.crashes.push({ target, kind: String(d.kind || ''), msg: String(d.msg || '') });
      break;
    }
    case 'error': {
      const st = stepOf(v, s);
      if (st) st.error = String(d.msg || '');
      break;
    }
    case 'xid':
      if (Array.isArray(d.lines)) for (const l of d.lines) v.xid.push(String(l));
      break;
    case 'memerr': {
      const st = stepOf(v, s);
      if (st) st.memerr += num(d.n, 0);
      break;
    }
    case 'summary':
      v.summary = d;
      break;
    default:
      break;
  }
}

// Every non-empty line that parses as JSON, in order, applied to a new view.
export function viewFromJournal(text) {
  const v = newView();
  for (const line of String(text).split('\n')) {
    if (!line.trim()) continue;
    let r;
    try { r = JSON.parse(line); } catch (e) { continue; }
    applyRecord(v, r);
  }
  return v;
}

// A killed run has no summary: it counts as stopped, with what its records found.
export function summaryOf(v) {
  if (v.summary) return v.summary;
  const bad = {};
  const sms = new Set([...Object.keys(v.mismatch), ...Object.keys(v.crashes)]);
  for (const k of [...sms].sort((a, b) => a - b)) {
    const first = v.moments.find((m) => String(m.sm) === k);
    bad[k] = { mismatch: v.mismatch[k] || 0, crash: v.crashes[k] || 0,
      first_t: first ? first.t : -1, first_step: first ? first.step : '',
      first_temp: first ? first.temp : -1, first_clk: first ? first.clk : -1, first_power: first ? first.power : -1 };
  }
  let crashes = 0, skipped = 0;
  const crashList = [];
  v.steps.forEach((st, i) => {
    if (!st) return;
    crashes += st.crashes.length;
    st.crashes.forEach((c) => crashList.push({ step: (v.plan[i] && v.plan[i].id) || '', sm: c.target, msg: c.msg }));
    if (st.status === 'skipped' && st.note === 'sărit: are nevoie de administrator') skipped++;
  });
  const sysErrors = (kind) => v.sys.filter((r) => r.kind === kind).reduce((a, r) => a + num(r.errors, 0), 0);
  return {
    ev: 'summary', verdict: 'stopped', reason: '', duration: Math.floor(v.t), crashes, skipped,
    vram_errors: v.vram ? num(v.vram.errors, 0) : 0, pcie_errors: v.pcie ? num(v.pcie.errors, 0) : 0,
    bad_sms: bad, isolated: Object.keys(v.isolated).length, crash_list: crashList.slice(0, 50), xid: v.xid.slice(),
    bad_cpus: v.cpuBad, ram_errors: sysErrors('ram'), disk_errors: sysErrors('disk'), sys: v.sys.slice(),
    errors: v.moments.slice(), synthesized: true,
  };
}

// Progress as a fraction 0..1: finished steps count whole, the running one by its time, capped at 98%.
export function progress(v) {
  let total = 0, done = 0;
  v.plan.forEach((p, i) => {
    const est = Math.max(0, num(p.est_s, 0));
    total += est;
    const st = v.steps[i];
    if (!st) return;
    if (st.status && st.status !== 'running') done += est;
    else if (st.status === 'running') done += Math.min(Math.max(0, v.t - st.start), 0.98 * est);
  });
  total = Math.max(total, 1);
  return { total, done, frac: v.summary ? 1 : Math.min(1, done / total) };
}

const STEP_ICONS = { ok: '✓', crash: '✕', skipped: '–', stopped: '■' };
export function stepIcon(st) {
  if (!st || !st.status) return '○';
  if (st.status === 'running') return '●';
  return STEP_ICONS[st.status] || '!';
}

function fmt(x, digits) {
  const n = num(x, NaN);
  if (!Number.isFinite(n) || n < 0) return '–';
  return n.toFixed(digits);
}

// The one-line result of a step, by the first rule that applies.
export function stepText(v, i) {
  const st = v.steps[i];
  const plan = v.plan[i] || {};
  if (!st) return '';
  if (st.note) return st.note;
  if (st.crashes.length) {
    const sms = [...new Set(st.crashes.map((c) => c.target).filter((x) => x >= 0))];
    return 'blocare' + (sms.length ? ' pe nucleul ' + sms.join(', ') : '');
  }
  if (plan.group === 'isolate') return st.isolated + ' nuclee';
  const r = st.result;
  if (!r) {
    // Memory ticks count "errors" where the consistency tests count "mismatch".
    if (st.tick) return num(st.tick.mismatch !== undefined ? st.tick.mismatch : st.tick.errors, 0) + ' greșeli';
    if (st.error) return 'nu a putut rula: ' + st.error;
    return '';
  }
  const kind = String(r.kind || '');
  if (kind === 'perf') return 'FP32 ' + fmt(r.fp32_tflops, 1) + ' TFLOPS';
  if (kind === 'disk') {
    if (r.error) return String(r.error);
    if (num(r.errors, 0) > 0) return num(r.errors, 0) + ' erori';
    return 'scriere ' + fmt(r.write_gbps, 2) + ' GB/s · citire ' + fmt(r.read_gbps, 2) + ' GB/s';
  }
  if (kind === 'ram' || kind === 'vram') {
    if (num(r.errors, 0) > 0) return num(r.errors, 0) + ' erori';
    return (num(r.tested_mb, 0) / 1024).toFixed(1) + ' GB fără erori';
  }
  if (kind === 'pcie') {
    if (num(r.errors, 0) > 0) return num(r.errors, 0) + ' erori';
    return 'spre placă ' + fmt(r.h2d_gbps, 1) + ' GB/s · de la placă ' + fmt(r.d2h_gbps, 1) + ' GB/s';
  }
  if ('mismatch' in r) return num(r.mismatch, 0) > 0 ? num(r.mismatch, 0) + ' rezultate greșite' : 'corect';
  return '';
}

// The SM grid's cells: ids and one look per SM, in increasing priority
// untested < worked with the whole card < tested alone < wrong results < blocked the card.
export function smCells(v) {
  let ids = v.smIds && v.smIds.length ? v.smIds : null;
  if (!ids) {
    const n = v.header && v.header.gpu ? num(v.header.gpu.sms, 0) : 0;
    ids = [];
    for (let i = 0; i < n; i++) ids.push(i);
  }
  return ids.map((sm) => {
    let look = 'untested';
    if (v.allWorked) look = 'worked';
    if (v.isolated[sm]) look = 'alone';
    if ((v.mismatch[sm] || 0) > 0) look = 'wrong';
    if ((v.crashes[sm] || 0) > 0) look = 'blocked';
    return { sm, look, current: sm === v.curSm, mismatch: v.mismatch[sm] || 0, crash: v.crashes[sm] || 0 };
  });
}
