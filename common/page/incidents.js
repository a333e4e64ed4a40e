// Which stored core incidents and results count, and which core an incident belongs to. Both pages
// read kovra-gpu's cores.jsonl and results.jsonl through these, so they agree on what a reset hides.

// The reset mark is the moment from which records count again: only what is older is hidden, so a
// record stamped at the very moment of the reset still shows.
export function afterReset(t, reset) {
  return Number(t) >= (Number(reset) || 0);
}

// An incident of the graphics card: no device class, an empty one, or "gpu" (the class the reset
// files give to an empty name).
export function isGpuIncident(x) {
  return !!x && typeof x === 'object' && (x.dev === undefined || x.dev === '' || x.dev === 'gpu');
}

// The graphics card's incidents that count after the reset, in file order.
export function gpuIncidentsSince(list, reset) {
  return (Array.isArray(list) ? list : []).filter((x) => isGpuIncident(x) && afterReset(x.t, reset));
}

// The core of an incident: its SM when it names one, else the SM that smOfLoc (location text -> SM or
// undefined) finds for its location, else none (sm -1) with the location text.
export function coreOf(inc, smOfLoc) {
  const sm = Number(inc.sm);
  if (Number.isInteger(sm) && sm >= 0) return { sm, loc: '' };
  const loc = String(inc.loc || '');
  const found = loc ? smOfLoc(loc) : undefined;
  if (Number.isInteger(found) && found >= 0) return { sm: found, loc };
  return { sm: -1, loc };
}

// Incidents per core: `cores` SM -> incidents, and `loose` location text -> incidents of no known core,
// each in file order.
export function groupByCore(incidents, smOfLoc) {
  const cores = new Map(), loose = new Map();
  for (const inc of incidents) {
    const c = coreOf(inc, smOfLoc);
    const [bucket, key] = c.sm >= 0 ? [cores, c.sm] : [loose, c.loc];
    if (!bucket.has(key)) bucket.set(key, []);
    bucket.get(key).push(inc);
  }
  return { cores, loose };
}
