// The page's state, kept in one place: what the API last said, the run being shown and the polling flags.
// Every member is named here; the modules read and set them, none adds its own.
export const app = {
  info: null, preset: 'rapid', device: 0,
  since: 0, view: null, viewId: '', knownId: null, polling: false, live: false,
  history: [], cores: null, coreAgg: null, openCore: undefined, closed: false, timers: [],
  toastCore: undefined, notifiedCount: -1,
  lastOpen: null,       // how long reopening the last report took: {apply_ms, draw_ms, records}
};

export function hasCard() { return !!(app.info && app.info.cuda && Array.isArray(app.info.gpus) && app.info.gpus.length > 0); }
