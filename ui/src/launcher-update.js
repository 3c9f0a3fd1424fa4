// The launcher's own update: the full-window update screen and the check
// from the settings page.
import { callCommand, listenEvent } from './bridge.js';
import { confirmDialog } from './dialogs.js';
import { escapeHtml, sentence } from './format.js';
import { setRootContent } from './page.js';
import { bringIntoSight, controlOf, focusReplacement, returnFocus } from './place.js';
import { refreshFlow } from './refresh.js';
import { launcherProgressFigures } from './rules.js';
import { fullWindowScreen } from './screens.js';
import { render, state } from './state.js';
import { showToast } from './toasts.js';
import { applyTheme } from './theme.js';

function updateScreen(offer) {
  const product = state.product || {};
  return fullWindowScreen('<h1>Updating the launcher</h1>'
    + `<p class="muted">${escapeHtml(product.launcherName)} ${escapeHtml(state.view?.version)} \u2192 `
    + `${escapeHtml(offer.version)}. It opens again by itself in a few seconds.</p>`
    + '<div class="progress lu-progress" id="lu-progress" role="progressbar" aria-valuemin="0"'
    + ' aria-valuemax="100" aria-valuenow="0" aria-label="Launcher update">'
    + '<div class="bar"><i id="lu-bar"></i></div>'
    + '<div class="meta"><span id="lu-phase">Downloading</span><span id="lu-size"></span></div></div>');
}

function onProgress(event) {
  const p = event && event.payload ? event.payload : {};
  const f = launcherProgressFigures(p.doneBytes, p.totalBytes);
  const bar = document.getElementById('lu-bar');
  if (!bar) return;
  bar.style.width = f.width;
  document.getElementById('lu-progress').setAttribute('aria-valuenow', String(f.value));
  document.getElementById('lu-size').textContent = f.size;
  if (f.installing) document.getElementById('lu-phase').textContent = 'Checking the signature and installing';
}

// Resolves true once the shell accepted the update (the launcher restarts).
export async function runLauncherUpdate() {
  const offer = state.launcherOffer;
  if (!offer) return false;
  // The control pressed, found again once the page is back.
  const pressed = controlOf(document.activeElement);
  applyTheme(null);
  setRootContent('bare', updateScreen(offer));
  let unlisten = null;
  try {
    unlisten = await listenEvent('launcher-update-progress', onProgress);
  } catch {
    // The update still runs; only its progress goes unseen.
  }
  try {
    await callCommand('install_launcher_update');
    return true;
  } catch (err) {
    if (unlisten) unlisten().catch(() => {});
    showToast(err.message, true);
    if (state.view && state.view.signedIn) await refreshFlow();
    else render();
    // The page came back from the top: the control may be out of sight.
    if (pressed) returnFocus(pressed);
    else focusReplacement();
    bringIntoSight(document.activeElement);
    return false;
  }
}

export async function checkFromSettings() {
  const name = state.product?.launcherName;
  const offer = await callCommand('check_launcher_update');
  if (!offer) {
    showToast(sentence`${name} ${state.view.version} is the latest version.`);
    return;
  }
  state.launcherOffer = offer;
  render();
  const yes = await confirmDialog(sentence`${name} ${offer.version} is ready`,
    'Install it now? The launcher closes for a few seconds and opens again.', 'Update and restart', false, 'Cancel');
  if (yes) await runLauncherUpdate();
}
