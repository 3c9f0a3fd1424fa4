// What the controls of the signed-in pages do, and the loading of one
// game's details.
import { callCommand, pickFolder } from './bridge.js';
import { channelLabel, formatBuild } from './format.js';
import { confirmDialog } from './dialogs.js';
import { hasLink } from './game-page.js';
import { beginInstall } from './install.js';
import { checkFromSettings, runLauncherUpdate } from './launcher-update.js';
import { setPadFocus } from './pad-nav.js';
import { bindAction, focusId, render } from './render.js';
import { installFolder, limitFromField, pathSeparator } from './rules.js';
import { refreshFlow } from './startup.js';
import { endOfflineChoice, findGameView, state } from './state.js';
import { showToast } from './toasts.js';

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
  else entry.focus();
}

function focusLost() {
  const el = document.activeElement;
  return !el || el === document.body || !el.isConnected;
}

export async function selectGame(id) {
  const marked = document.querySelector('.pad-focus') !== null;
  state.selectedGameId = id;
  state.currentPage = 'game';
  render();
  focusEntry(id, marked);
  callCommand('save_game_settings', { game: id, last: true }).catch(() => {});
  await loadGameDetails(id);
  // The details redraw the page and drop the focus; the next move goes on
  // from the chosen game, not from the top of the library.
  if (state.currentPage === 'game' && state.selectedGameId === id && focusLost()) focusEntry(id, marked);
}

export async function playGame(id) {
  await callCommand('launch', { game: id });
  state.view = await callCommand('get_view');
  render();
}

async function changeChannel(id, select) {
  const channel = select.value;
  try {
    state.view = await callCommand('save_game_settings', { game: id, channel });
  } catch {
    return;
  }
  await checkGameUpdate(id);
  render();
  focusId('channel');
  const gv = findGameView(id);
  const check = state.updateChecks.get(id);
  if (check && check.needed && gv && gv.installed) {
    showToast(`${channelLabel(gv, channel)} has the ${formatBuild(check.build)}. Press Update to switch.`);
  }
}

async function chooseFolder(gv) {
  const id = gv.game.id;
  const chosen = await pickFolder({
    directory: true,
    title: `Choose where to install ${gv.game.name}`,
    defaultPath: state.view.libraryDir,
  });
  if (typeof chosen !== 'string' || chosen === '') return;
  const installDir = installFolder(chosen, gv.game, pathSeparator(state.view.libraryDir));
  state.view = await callCommand('save_game_settings', { game: id, installDir });
  render();
}

async function saveLimit(input) {
  const bandwidthLimit = limitFromField(input.value);
  try {
    state.view = await callCommand('save_settings', { bandwidthLimit });
  } catch {
    return;
  }
  showToast(bandwidthLimit === 0 ? 'No download speed limit.'
    : `Downloads limited to ${bandwidthLimit / 1000000} MB/s.`);
}

async function saveAuto(box) {
  try {
    state.view = await callCommand('save_settings', { autoUpdate: box.checked });
  } catch {
    // The box keeps what the user set until the next render.
  }
}

function bindGameActions(gv) {
  const id = gv.game.id;
  bindAction('install', () => beginInstall(id, false));
  bindAction('verify', () => beginInstall(id, true));
  bindAction('pause', async () => {
    state.installPaused = !state.installPaused;
    await callCommand('pause_install', { paused: state.installPaused });
    render();
    focusId('pause');
  });
  bindAction('cancel', () => callCommand('cancel_install'));
  bindAction('play', () => playGame(id));
  bindAction('play-anyway', () => playGame(id));
  for (const [elementId, link] of [['store', 'store'], ['patch-notes', 'patchNotes'],
    ['site', 'site'], ['game-support', 'support']]) {
    bindAction(elementId, () => callCommand('open_site', { game: id, link }));
  }
  for (const button of state.appRoot.querySelectorAll('button[data-slug]')) {
    button.onclick = () => {
      callCommand('open_site', { game: id, link: 'news', slug: button.getAttribute('data-slug') })
        .catch(() => {});
    };
  }
  bindAction('rollback', async () => {
    const yes = await confirmDialog('Go back a build?',
      'This puts back the files from before the last update.', 'Roll back', false, 'Cancel');
    if (!yes) return;
    state.view = await callCommand('rollback', { game: id });
    showToast('Rolled back to the previous build.');
    await checkGameUpdate(id);
    render();
  });
  bindAction('uninstall', async () => {
    const name = gv.game.name;
    const yes = await confirmDialog(`Uninstall ${name}?`,
      'The game files are removed. Your saves and settings stay on this PC.', 'Uninstall', true, 'Cancel');
    if (!yes) return;
    state.view = await callCommand('uninstall', { game: id });
    showToast(`${name} was uninstalled.`);
    render();
  });
  bindAction('folder', () => chooseFolder(gv));
  const select = document.getElementById('channel');
  if (select) select.onchange = () => changeChannel(id, select);
}

function bindSettingsActions() {
  bindAction('signout', async () => {
    const yes = await confirmDialog('Sign out?',
      'Your games stay installed, and you can sign in again through your browser at any time.',
      'Sign out', false, 'Cancel');
    if (!yes) return;
    state.view = await callCommand('sign_out');
    state.serverStatus = null;
    render();
  });
  for (const link of ['account', 'help', 'support', 'studio']) {
    bindAction(link, () => callCommand('open_site', { link }));
  }
  bindAction('open-library', () => callCommand('open_folder', { which: 'library' }));
  bindAction('open-data', () => callCommand('open_folder', { which: 'data' }));
  const limit = document.getElementById('limit');
  if (limit) limit.onchange = () => saveLimit(limit);
  const auto = document.getElementById('auto');
  if (auto) auto.onchange = () => saveAuto(auto);
  bindAction('selfupdate', checkFromSettings);
}

export function bindPageActions() {
  bindAction('retry', () => {
    endOfflineChoice();
    return refreshFlow();
  });
  bindAction('lu-now', runLauncherUpdate);
  if (state.currentPage === 'settings') {
    bindSettingsActions();
  } else {
    const gv = findGameView(state.selectedGameId);
    if (gv) bindGameActions(gv);
  }
}
