// Calls to the tester's own API. Every call gives up after its time-out, so one answer that never comes
// cannot stop the polling; GETs go through the shared getJSON and getText with these time-outs.
import { answerError, MARKER, postMarked } from '../../../common/page/net.js';

// The polls and the small reads.
const READ_MS = 5000;
// "Caută din nou" looks for the cards again through a worker process.
const INFO_MS = 30000;
// A whole run journal.
const REPORT_MS = 20000;
const POST_MS = 10000;

// Form-encoded POST with the request marker; a refusal throws with the answer's error text.
export async function post(url, fields) {
  const r = await postMarked(url, { 'X-Kovra-GPU': MARKER }, POST_MS, fields || {});
  if (!r.ok) throw await answerError(r);
  try { return await r.json(); } catch (e) { return {}; }
}
