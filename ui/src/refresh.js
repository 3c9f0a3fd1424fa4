// The flow that brings the library up to date: a fresh view, the update
// checks of the installed games, the selected game's details, the
// earlier-launcher question and the automatic update.
import { callCommand } from './bridge.js';
import { askLegacyQuestion } from './dialogs.js';
import { checkGameUpdate, loadGameDetails } from './game-details.js';
import { beginInstall } from './install.js';
import { ensureSelectedGame, render, setView, state, viewGames } from './state.js';
import { showToast } from './toasts.js';

function startAutomaticUpdate() {
  const view = state.view;
  if (view.offline || !view.autoUpdate || (view.running !== null && view.running !== undefined)) return;
  const gv = viewGames().find((g) => g.installed && state.updateChecks.get(g.game.id)?.needed
    && g.game.you && g.game.you.install);
  if (!gv) return;
  beginInstall(gv.game.id, false).catch((err) => showToast(err.message, true));
}

export async function refreshFlow() {
  try {
    setView(await callCommand('refresh'));
  } catch {
    setView(await callCommand('get_view'));
  }
  if (!state.view.signedIn && !state.view.offline) {
    render();
    return;
  }
  ensureSelectedGame();
  if (!state.view.offline) {
    await Promise.all(viewGames().filter((gv) => gv.installed).map((gv) => checkGameUpdate(gv.game.id)));
  }
  render();
  if (state.selectedGameId !== null) await loadGameDetails(state.selectedGameId);
  if (state.view.legacyLauncher) await askLegacyQuestion();
  startAutomaticUpdate();
}
