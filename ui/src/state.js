// The page's store: its state, the one writer of the view and the hook
// through which every module asks for a redraw. Imports nothing.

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

// Every answer replaces the view whole, the offline choice aside.
export function setView(answer) {
  heldView = withOfflineChoice(answer);
}

// The page's one drawing routine, handed in by main.js: modules that redraw
// call `render` here and so never import the layout that imports them.
let renderer = () => {};

export function setRenderer(routine) {
  renderer = routine;
}

export function render() {
  renderer();
}

// The page's state: one set for the life of the page (it is never reloaded).
export const state = {
  appRoot: null,
  product: null,
  markSvg: '',
  // Written only through `setView`.
  get view() { return heldView; },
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
