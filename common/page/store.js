// The browser's local storage, which may be switched off (private mode, a locked profile): reads then
// give null and writes are dropped, and the page keeps the value for this visit only.
export function storeGet(key) {
  try { return localStorage.getItem(key); } catch { return null; }
}

export function storeSet(key, value) {
  try { localStorage.setItem(key, String(value)); } catch { /* kept for this visit */ }
}

// A stored JSON value, or undefined when absent or unreadable.
export function storeGetJSON(key) {
  const raw = storeGet(key);
  if (raw === null) return undefined;
  try { return JSON.parse(raw); } catch { return undefined; }
}
