// The sign-in screen: the browser sign-in through the shell.
import { callCommand } from './bridge.js';
import { escapeHtml } from './format.js';
import { bindAction, focusId, setRootContent } from './page.js';
import { refreshFlow } from './refresh.js';
import { fullWindowScreen } from './screens.js';
import { playOffline, render, setView, state, viewGames } from './state.js';
import { applyTheme } from './theme.js';

const AGAIN_DELAY_MS = 150;

// Each attempt has a number; only the latest may redraw the screen, so a
// late refusal of an abandoned attempt cannot stop the waiting of a new one.
let attempt = 0;

function branding() {
  const b = state.product && state.product.branding;
  return b && typeof b === 'object' ? b : {};
}

export function renderSignIn() {
  applyTheme(null);
  const b = branding();
  const hasGames = viewGames().length > 0;
  const heading = hasGames || b.welcomeNew === undefined || b.welcomeNew === null ? b.welcome : b.welcomeNew;
  const waiting = state.signInWaiting;
  const line = waiting
    ? 'Your browser opened. Approve the launcher there, then come back here.'
    : `${b.tagline ? `<span class="tagline-text" dir="auto">${escapeHtml(b.tagline)}</span> ` : ''}`
      + 'Sign in once with your account; your browser opens to sign in.';
  const buttons = waiting
    ? '<button type="button" id="cancel-signin" class="btn">Cancel</button>'
      + '<button type="button" id="signin-again" class="btn link">Open the browser again</button>'
    : '<button type="button" id="signin" class="btn primary big">Sign in</button>';
  const content = `<h1>${escapeHtml(heading)}</h1><p class="muted">${line}</p>`
    + `<div class="play-row">${buttons}</div>`
    + '<p class="small muted signup-line">New here? '
    + '<button type="button" id="signup" class="btn link">Make a free account</button></p>'
    + (hasGames ? '<p class="small"><button type="button" id="offline" class="btn link">Play offline</button></p>' : '')
    + '<p id="signin-msg" class="small" role="alert"></p>';
  setRootContent('bare', fullWindowScreen(content));
  bindAction('signin', signInAction);
  bindAction('cancel-signin', () => callCommand('cancel_sign_in'));
  bindAction('signin-again', async () => {
    await callCommand('cancel_sign_in');
    setTimeout(() => {
      void signInAction();
    }, AGAIN_DELAY_MS);
  });
  bindAction('signup', () => callCommand('open_site', { link: 'signup' }));
  bindAction('offline', () => {
    playOffline();
    render();
  });
  if (!waiting) focusId('signin');
}

export async function signInAction() {
  attempt += 1;
  const mine = attempt;
  state.signInWaiting = true;
  renderSignIn();
  focusId('cancel-signin');
  let message;
  try {
    const view = await callCommand('sign_in');
    if (mine !== attempt) return;
    setView(view);
    state.signInWaiting = false;
    await refreshFlow();
    return;
  } catch (err) {
    message = err.message;
  }
  if (mine !== attempt) return;
  state.signInWaiting = false;
  renderSignIn();
  if (!/cancelled/i.test(message)) {
    document.getElementById('signin-msg').innerHTML = `<span class="err">${escapeHtml(message)}</span>`;
  }
  focusId('signin');
}
