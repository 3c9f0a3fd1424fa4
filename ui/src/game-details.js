// Choosing a game and loading what its page shows: the server status, the
// update check and the news.
import { callCommand } from './bridge.js';
import { hasLink } from './game-page.js';
import { setPadFocus } from './pad-nav.js';
import { focusLost } from './page.js';
import { focusQuietly } from './place.js';
import { findGameView, render, state } from './state.js';

function mayInstall(gv) {
  return !!(gv.game.you && gv.game.you.install);
}

export async function checkGameUpdate(id) {
  const gv = findGameView(id);
  if (!gv || !mayInstall(gv) || state.view.offline) {
    state.updateChecks.set(id, null);
    state.updateErrors.set(id, null);
    return;
  }
  try {
    const check = await callCommand('check_update', { game: id });
    state.updateChecks.set(id, check);
    state.updateErrors.set(id, null);
  } catch (err) {
    state.updateChecks.set(id, null);
    state.updateErrors.set(id, err.message);
  }
}

export async function loadGameDetails(id) {
  const gv = findGameView(id);
  if (!gv || state.view.offline || !state.view.signedIn) return;
  try {
    state.serverStatus = await callCommand('server_status', { game: id });
  } catch {
    // The last status stays on screen.
  }
  await checkGameUpdate(id);
  if (state.newsPosts === null && hasLink(gv.game, 'news')) {
    try {
      const posts = await callCommand('news');
      state.newsPosts = Array.isArray(posts) ? posts : [];
    } catch {
      state.newsPosts = [];
    }
  }
  if (state.currentPage === 'game' && state.selectedGameId === id && !state.localProgress) render();
}

// A render rebuilds the entry; the pad mark comes along when the choice was
// made by keyboard or controller, so the outline stays where the focus is.
function focusEntry(id, marked) {
  const entry = Array.from(state.appRoot.querySelectorAll('.library button[data-game]'))
    .find((b) => b.getAttribute('data-game') === id);
  if (!entry) return;
  if (marked) setPadFocus(entry);
  else focusQuietly(entry);
}

export async function selectGame(id) {
  const marked = document.querySelector('.pad-focus') !== null;
  state.selectedGameId = id;
  state.currentPage = 'game';
  render();
  focusEntry(id, marked);
  callCommand('save_game_settings', { game: id, last: true }).catch(() => {});
  await loadGameDetails(id);
  // The player may have moved on while the details loaded, and the redraw
  // keeps that focus; only a focus that is nowhere comes back to the chosen
  // game, so the next move goes on from it, not from the top of the library.
  if (state.currentPage === 'game' && state.selectedGameId === id && focusLost()) focusEntry(id, marked);
}
