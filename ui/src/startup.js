// Start-up of the page and the flow that brings the library up to date.
import { callCommand } from './bridge.js';
import { checkGameUpdate, loadGameDetails } from './actions.js';
import { askLegacyQuestion } from './dialogs.js';
import { beginInstall } from './install.js';
import { runLauncherUpdate } from './launcher-update.js';
import { setPadHint, startPadNavigation } from './pad-nav.js';
import { render, showPage } from './render.js';
import { ensureSelectedGame, state, viewGames } from './state.js';
import { prepareMark } from './theme-rules.js';
import { showToast } from './toasts.js';
import { applyTheme } from './theme.js';

export const PAGES = ['game', 'settings'];
const LAUNCHER_CHECK_TIMEOUT_MS = 6000;
const LAUNCHER_CHECK_PERIOD_MS = 6 * 60 * 60 * 1000;

export function withTimeout(promise, ms) {
  return new Promise((resolve, reject) => {
    setTimeout(() => reject(new Error('timeout')), ms);
    promise.then(resolve, reject);
  });
}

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
    state.view = await callCommand('refresh');
  } catch {
    state.view = await callCommand('get_view');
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

async function launcherCheckTick() {
  let offer;
  try {
    offer = await callCommand('check_launcher_update');
  } catch {
    return;
  }
  if (!offer || (state.launcherOffer && state.launcherOffer.version === offer.version)) return;
  state.launcherOffer = offer;
  if (!state.localProgress) render();
  showToast(`${state.product.launcherName} ${offer.version} is ready. Update from the sidebar when you like.`);
}

export async function startUp() {
  const answer = await callCommand('get_product');
  state.product = answer.product;
  state.markSvg = prepareMark(answer.mark);
  applyTheme(null);
  document.title = state.product.name;
  state.noteIndex = Math.floor(Math.random() * 20);
  startPadNavigation({ pages: PAGES, current: () => state.currentPage, goto: showPage, onPad: setPadHint });
  state.view = await callCommand('get_view');
  try {
    state.launcherOffer = await withTimeout(callCommand('check_launcher_update'), LAUNCHER_CHECK_TIMEOUT_MS);
  } catch {
    state.launcherOffer = null;
  }
  const idle = (state.view.running === null || state.view.running === undefined)
    && (state.view.busy === null || state.view.busy === undefined);
  if (state.launcherOffer && idle && await runLauncherUpdate()) return;
  if (state.view.signedIn) {
    await refreshFlow();
  } else {
    try {
      state.view = await callCommand('refresh');
    } catch {
      // The view of start-up stays.
    }
    render();
  }
  setInterval(() => {
    void launcherCheckTick();
  }, LAUNCHER_CHECK_PERIOD_MS);
}
