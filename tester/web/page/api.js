// Calls to the tester's own API. GETs parse JSON; POSTs are form-encoded and carry the request marker.
'use strict';

async function apiError(resp) {
  let j = null;
  try { j = JSON.parse(await resp.text()); } catch (e) { /* not JSON */ }
  return new Error(j && j.error ? String(j.error) : String(resp.status));
}

async function getJSON(url) {
  const r = await fetch(url, { cache: 'no-store' });
  if (!r.ok) throw await apiError(r);
  return r.json();
}

async function getText(url) {
  const r = await fetch(url, { cache: 'no-store' });
  if (!r.ok) throw await apiError(r);
  return r.text();
}

async function post(url, fields) {
  const r = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'X-Kovra-GPU': MARKER },
    body: new URLSearchParams(fields || {}).toString(),
  });
  if (!r.ok) throw await apiError(r);
  try { return await r.json(); } catch (e) { return {}; }
}
