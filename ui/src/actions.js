// What the controls of the signed-in pages do.
import { callCommand, pickFolder } from './bridge.js';
import { confirmDialog } from './dialogs.js';
import { channelLabel, formatBuild, sentence } from './format.js';
import { checkGameUpdate } from './game-details.js';
import { beginInstall } from './install.js';
import { checkFromSettings, runLauncherUpdate } from './launcher-update.js';
import { bindAction, focusId } from './page.js';
import { refreshFlow } from './refresh.js';
import { installFolder, limitFromField, pathSeparator } from './rules.js';
import { endOfflineChoice, findGameView, render, setView, state } from './state.js';
import { showToast } from './toasts.js';

export async function playGame(id) {
  await callCommand('launch', { game: id });
  setView(await callCommand('get_view'));
  render();
}

async function changeChannel(id, select) {
  const channel = select.value;
  try {
    setView(await callCommand('save_game_settings', { game: id, channel }));
  } catch {
    return;
  }
  await checkGameUpdate(id);
  render();
  focusId('channel');
  const gv = findGameView(id);
  const check = state.updateChecks.get(id);
  if (check && check.needed && gv && gv.installed) {
    showToast(sentence`${channelLabel(gv, channel)} has the ${formatBuild(check.build)}. Press Update to switch.`);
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
  setView(await callCommand('save_game_settings', { game: id, installDir }));
  render();
  focusId('folder');
}

async function saveLimit(input) {
  const bandwidthLimit = limitFromField(input.value);
  try {
    setView(await callCommand('save_settings', { bandwidthLimit }));
  } catch {
    return;
  }
  showToast(bandwidthLimit === 0 ? 'No download speed limit.'
    : `Downloads limited to ${bandwidthLimit / 1000000} MB/s.`);
}

async function saveAuto(box) {
  try {
    setView(await callCommand('save_settings', { autoUpdate: box.checked }));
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
    setView(await callCommand('rollback', { game: id }));
    showToast('Rolled back to the previous build.');
    await checkGameUpdate(id);
    render();
  });
  bindAction('uninstall', async () => {
    const name = gv.game.name;
    const yes = await confirmDialog(sentence`Uninstall ${name}?`,
      'The game files are removed. Your saves and settings stay on this PC.', 'Uninstall', true, 'Cancel');
    if (!yes) return;
    setView(await callCommand('uninstall', { game: id }));
    showToast(sentence`${name} was uninstalled.`);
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
    setView(await callCommand('sign_out'));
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
