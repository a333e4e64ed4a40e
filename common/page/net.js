// Talking to the program that served the page: every request gives up after a time-out, so one answer
// that never comes cannot hold up the polling behind it.

// The request marker every POST carries; the build puts in the text of common/request_marker.h.
export const MARKER = '@@REQUEST_MARKER@@';

// fetch with caching off, aborted after `ms`; resolves to the Response whatever its status.
export async function fetchWithin(url, ms, init = {}) {
  const ac = new AbortController();
  const timer = setTimeout(() => ac.abort(), ms);
  try {
    return await fetch(url, { ...init, cache: 'no-store', signal: ac.signal });
  } finally {
    clearTimeout(timer);
  }
}

// The failure of an answer that is not a success: its JSON "error" member, or the status number.
export async function answerError(r) {
  let j = null;
  try { j = JSON.parse(await r.text()); } catch { /* not JSON */ }
  return new Error(j && j.error ? String(j.error) : String(r.status));
}

// GET returning parsed JSON; a status other than success is a failure.
export async function getJSON(url, ms = 2500, headers = undefined) {
  const r = await fetchWithin(url, ms, { headers });
  if (!r.ok) throw await answerError(r);
  return r.json();
}

// GET returning the answer's text.
export async function getText(url, ms) {
  const r = await fetchWithin(url, ms);
  if (!r.ok) throw await answerError(r);
  return r.text();
}

// POST with `marked`, the page's header carrying MARKER ({'X-Kovra-GPU': MARKER} or {'X-Kovra': MARKER});
// resolves to the Response. fields, when given, go form-encoded in the body.
export function postMarked(url, marked, ms, fields = undefined) {
  const headers = { ...marked };
  let body;
  if (fields !== undefined) {
    headers['Content-Type'] = 'application/x-www-form-urlencoded';
    body = new URLSearchParams(fields).toString();
  }
  return fetchWithin(url, ms, { method: 'POST', headers, body });
}
