import './style.css';
import { listenEvent } from './bridge.js';
import { onGameExited, onInstallDone, onInstallError, onInstallProgress } from './install.js';
import { startUp } from './startup.js';
import { state } from './state.js';

state.appRoot = document.getElementById('app');

for (const [event, handler] of [
  ['install-progress', onInstallProgress],
  ['install-done', onInstallDone],
  ['install-error', onInstallError],
  ['game-exited', onGameExited],
]) {
  listenEvent(event, handler).catch(() => {});
}

// A refused product or first view leaves the page undrawn.
startUp().catch(() => {});
