// Starting installs and following the shell's install and game events.
import { callCommand } from './bridge.js';
import { checkGameUpdate } from './game-details.js';
import { focusId, focusLost } from './page.js';
import { installDoneText, progressFigures, progressForward } from './rules.js';
import { findGameView, render, setView, state } from './state.js';
import { showToast } from './toasts.js';

// Games whose last install has ended. Their events can still be on the way
// when install-done or install-error is handled; such late progress must not
// bring the controls of an install back that no longer runs.
const endedInstalls = new Set();

export async function beginInstall(gameId, verify) {
  const hadEnded = endedInstalls.delete(gameId);
  state.localProgress = {
    game: gameId,
    progress: { phase: 'checking', build: '', done_bytes: 0, total_bytes: 0, downloaded_bytes: 0, bytes_per_second: 0 },
  };
  state.installPaused = false;
  render();
  focusId('pause');
  try {
    await callCommand('start_install', { game: gameId, verify });
  } catch (err) {
    if (hadEnded) endedInstalls.add(gameId);
    state.localProgress = null;
    render();
    throw err;
  }
}

// Patches the bar in place so the focus (on Pause, say) survives.
export function updateProgressBar() {
  const block = document.getElementById('install-progress');
  if (!block || !state.localProgress) {
    render();
    return;
  }
  const f = progressFigures(state.localProgress.progress, state.installPaused);
  const fill = block.querySelector('.bar i');
  if (fill) fill.style.width = f.width;
  block.setAttribute('aria-valuenow', String(f.value));
  const spans = block.querySelectorAll('.meta > span');
  if (spans.length === 2) {
    spans[0].textContent = f.left;
    spans[1].textContent = f.right;
  }
}

function payloadOf(event) {
  return event && event.payload && typeof event.payload === 'object' ? event.payload : {};
}

export function onInstallProgress(event) {
  const p = payloadOf(event);
  if (endedInstalls.has(p.game)) return;
  const shown = state.localProgress && state.localProgress.game === p.game ? state.localProgress.progress : null;
  state.localProgress = { game: p.game, progress: progressForward(shown, p.progress) };
  if (state.currentPage === 'game' && state.selectedGameId === p.game) updateProgressBar();
}

// An install that ended, for good or not: its last figures go, and the view is read
// again. Null when the view could not be read.
async function endInstall(event) {
  const p = payloadOf(event);
  endedInstalls.add(p.game);
  state.localProgress = null;
  try {
    setView(await callCommand('get_view'));
  } catch {
    return null;
  }
  return p;
}

export async function onInstallDone(event) {
  const p = await endInstall(event);
  if (p === null) return;
  await checkGameUpdate(p.game);
  const gv = findGameView(p.game);
  showToast(installDoneText(p, gv ? gv.game.name : undefined));
  render();
  // Play takes over from Pause and Stop, which the redraw removed; a player
  // who had moved elsewhere stays there.
  if (focusLost()) focusId('play');
}

export async function onInstallError(event) {
  const p = await endInstall(event);
  if (p === null) return;
  if (p.cancelled === true) showToast('Stopped. Press Install or Update to carry on where it left off.');
  else showToast(p.message, true);
  render();
}

export async function onGameExited() {
  state.noteIndex += 1;
  try {
    setView(await callCommand('get_view'));
  } catch {
    return;
  }
  render();
}
