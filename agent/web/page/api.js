// POSTs to the agent the page came from (and through it to its peers); reads use getJSON of the
// shared net module.
import { MARKER, postMarked } from '../../../common/page/net.js';

// POST with the request marker. Resolves to the parsed answer, or null when the request failed.
export async function post(url, ms = 5000) {
  try {
    const r = await postMarked(url, { 'X-Kovra': MARKER }, ms);
    if (!r.ok) return null;
    const text = await r.text();
    try { return JSON.parse(text); } catch { return { ok: true, error: '' }; }
  } catch {
    return null;
  }
}
