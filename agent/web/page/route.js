// Address fragments: "#/m/<agent>[/<section>]" opens a detail view, anything else the lobby.
export const SECTIONS = [
  ['rez', 'Rezumat'], ['cpu', 'Procesor'], ['gpu', 'Placă video'], ['ram', 'RAM'], ['disk', 'Discuri'],
  ['net', 'Rețea'], ['sys', 'Sistem'], ['proc', 'Procese'], ['lim', 'Limite'], ['log', 'Jurnal'],
];
export const CHART_SECTIONS = new Set(['rez', 'gpu', 'net']);
export const TEST_SECTIONS = new Set(['rez', 'cpu', 'gpu', 'ram', 'disk']);

// Returns {agent: index or -1 for the lobby, sec: section key}.
export function parseRoute(hash, agentCount) {
  const m = /^#\/m\/(\d+)(?:\/([^/?#]*))?$/.exec(String(hash || ''));
  if (!m) return { agent: -1, sec: 'rez' };
  const i = Number(m[1]);
  if (!Number.isSafeInteger(i) || i >= agentCount) return { agent: -1, sec: 'rez' };
  const sec = SECTIONS.some(([k]) => k === m[2]) ? m[2] : 'rez';
  return { agent: i, sec };
}

export function routeHash(agent, sec) { return agent < 0 ? '#/' : `#/m/${agent}/${sec || 'rez'}`; }
