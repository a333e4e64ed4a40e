// Talking to the agent the page came from (and through it to its peers).
export const MARKER = 'kovra-local-1';

// GET returning parsed JSON; caching off, aborted after `ms`; any status but 200 is a failure.
export async function getJSON(url, ms = 2500, headers = undefined) {
  const ac = new AbortController();
  const timer = setTimeout(() => ac.abort(), ms);
  try {
    const r = await fetch(url, { cache: 'no-store', signal: ac.signal, headers });
    if (!r.ok) throw new Error('HTTP ' + r.status);
    return await r.json();
  } finally {
    clearTimeout(timer);
  }
}

// POST with the request marker. Resolves to the parsed answer, or null when the request failed.
export async function post(url, ms = 5000) {
  const ac = new AbortController();
  const timer = setTimeout(() => ac.abort(), ms);
  try {
    const r = await fetch(url, { method: 'POST', cache: 'no-store', signal: ac.signal, headers: { 'X-Kovra': MARKER } });
    if (!r.ok) return null;
    const text = await r.text();
    try { return JSON.parse(text); } catch { return { ok: true, error: '' }; }
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}
