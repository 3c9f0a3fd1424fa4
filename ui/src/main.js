import './style.css';
import { listenEvent } from './bridge.js';
import { onGameExited, onInstallDone, onInstallError, onInstallProgress } from './install.js';
import { renderPage } from './render.js';
import { startUp } from './startup.js';
import { setRenderer, state } from './state.js';
import { prepareToasts } from './toasts.js';

state.appRoot = document.getElementById('app');
prepareToasts();
setRenderer(renderPage);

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
