// Start-up of the page and the launcher-update timer.
import { callCommand } from './bridge.js';
import { sentence } from './format.js';
import { runLauncherUpdate } from './launcher-update.js';
import { setPadHint, startPadNavigation } from './pad-nav.js';
import { showPage } from './page.js';
import { refreshFlow } from './refresh.js';
import { render, setView, state } from './state.js';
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
  showToast(sentence`${state.product.launcherName} ${offer.version} is ready. Update from the sidebar when you like.`);
}

export async function startUp() {
  const answer = await callCommand('get_product');
  state.product = answer.product;
  state.markSvg = prepareMark(answer.mark);
  applyTheme(null);
  document.title = state.product.name;
  state.noteIndex = Math.floor(Math.random() * 20);
  startPadNavigation({ pages: PAGES, current: () => state.currentPage, goto: showPage, onPad: setPadHint });
  setView(await callCommand('get_view'));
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
      setView(await callCommand('refresh'));
    } catch {
      // The view of start-up stays.
    }
    render();
  }
  setInterval(() => {
    void launcherCheckTick();
  }, LAUNCHER_CHECK_PERIOD_MS);
}
