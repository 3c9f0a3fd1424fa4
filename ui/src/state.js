// "Play offline" is the player's choice, not the shell's: the shell's next
// views still say online, so the choice is laid over each of them until the
// player signs in or tries to go online again.
let heldView = null;
let offlineChoice = false;

function withOfflineChoice(view) {
  if (!view || typeof view !== 'object') return view;
  if (view.signedIn) offlineChoice = false;
  else if (offlineChoice) view.offline = true;
  return view;
}

export function playOffline() {
  offlineChoice = true;
  withOfflineChoice(heldView);
}

export function endOfflineChoice() {
  offlineChoice = false;
}

// The page's state: one set for the life of the page (it is never reloaded).
export const state = {
  appRoot: null,
  product: null,
  markSvg: '',
  // Every answer replaces the view whole, the offline choice aside.
  get view() { return heldView; },
  set view(answer) { heldView = withOfflineChoice(answer); },
  currentPage: 'game',
  selectedGameId: null,
  serverStatus: null,
  updateChecks: new Map(),
  updateErrors: new Map(),
  localProgress: null,
  installPaused: false,
  signInWaiting: false,
  newsPosts: null,
  noteIndex: 0,
  launcherOffer: null,
  loadedFonts: new Set(),
};

export function viewGames(view = state.view) {
  return view && Array.isArray(view.games) ? view.games : [];
}

export function findGameView(id) {
  if (id === null || id === undefined) return null;
  return viewGames().find((gv) => gv && gv.game && gv.game.id === id) || null;
}

export function selectedGameView() {
  return findGameView(state.selectedGameId);
}

// The game to show when the selected one is gone: the last one played,
// else the first of the library, else none.
export function fallbackGameId(view) {
  const games = viewGames(view);
  const has = (id) => games.some((gv) => gv.game.id === id);
  if (view && view.lastGame !== null && has(view.lastGame)) return view.lastGame;
  return games.length > 0 ? games[0].game.id : null;
}

export function ensureSelectedGame() {
  if (!findGameView(state.selectedGameId)) state.selectedGameId = fallbackGameId(state.view);
}
