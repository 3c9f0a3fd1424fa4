// Rebuilds the whole page from the state; the signed-in frame lives here.
// Only main.js imports it, to hand `renderPage` to the store.
import { bindPageActions } from './actions.js';
import { breakablePath, escapeHtml } from './format.js';
import { selectGame } from './game-details.js';
import { gamePage, emptyLibraryCard, libraryList } from './game-page.js';
import { padHintClass } from './pad-nav.js';
import { dropPendingArt, setRootContent, showPage } from './page.js';
import { settingsPage } from './settings-page.js';
import { renderSignIn } from './signin.js';
import { ensureSelectedGame, selectedGameView, state, viewGames } from './state.js';
import { applyTheme } from './theme.js';

const GEAR_ICON = '<svg viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" '
  + 'stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">'
  + '<circle cx="12" cy="12" r="3.2"/>'
  + '<path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 '
  + '1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 '
  + '1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 '
  + '1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 '
  + '0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 '
  + '2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/>'
  + '</svg>';

const BRAND_MIN_PX = 12;
let brandWatched = false;

// The product name keeps to one line of the sidebar: a name wider than it
// gives up font size, no further than BRAND_MIN_PX, and past that ends in
// an ellipsis (the whole name is its tooltip). Fonts that arrive late and a
// window that changes size measure it again.
function fitBrandName() {
  const name = state.appRoot.querySelector('.side .brand span');
  if (!name) return;
  name.style.fontSize = '';
  const full = parseFloat(getComputedStyle(name).fontSize);
  let size = full;
  if (name.scrollWidth > name.clientWidth) {
    size = Math.max(BRAND_MIN_PX, Math.floor((full * name.clientWidth) / name.scrollWidth * 2) / 2);
    name.style.fontSize = `${size}px`;
  }
  while (name.scrollWidth > name.clientWidth && size > BRAND_MIN_PX) {
    size = Math.max(BRAND_MIN_PX, size - 0.5);
    name.style.fontSize = `${size}px`;
  }
  if (!brandWatched) {
    brandWatched = true;
    // The web view can settle its size after the first render without a
    // resize event reaching the page; an observer of the root sees it.
    if (window.ResizeObserver) new ResizeObserver(fitBrandName).observe(state.appRoot);
    else window.addEventListener('resize', fitBrandName);
    if (document.fonts) document.fonts.addEventListener('loadingdone', fitBrandName);
  }
}

function accountBlock() {
  const view = state.view;
  const account = state.serverStatus && state.serverStatus.account ? state.serverStatus.account : {};
  const name = account.displayName || account.email || (view.offline ? 'Offline' : '');
  const email = account.email || '';
  const emailLine = view.offline ? 'Playing offline' : breakablePath(email);
  const staging = view.environment === 'staging' ? '<span class="pill warn">Staging</span>' : '';
  return `<div class="who"><div class="name" title="${escapeHtml(name)}">${escapeHtml(name)}</div>`
    + `<div class="email path" title="${escapeHtml(email)}">${emailLine}</div>${staging}</div>`;
}

function launcherOfferBox() {
  const offer = state.launcherOffer;
  if (!offer) return '';
  return '<div class="lu"><div class="small">'
    + `<strong>Launcher update ${escapeHtml(offer.version)}</strong><br>`
    + '<span class="muted">Ready to install. Takes a few seconds.</span></div>'
    + '<button type="button" id="lu-now" class="btn primary">Update and restart</button></div>';
}

function sidebar() {
  const product = state.product || {};
  const onSettings = state.currentPage === 'settings';
  return `<aside class="side" aria-label="${escapeHtml(product.launcherName)}">`
    + `<div class="brand">${state.markSvg}<span dir="auto" title="${escapeHtml(product.name)}">${escapeHtml(product.name)}</span></div>`
    + '<div class="side-label" id="lib-label">Library</div>'
    + `<nav class="library" aria-labelledby="lib-label">${libraryList()}</nav>`
    + '<div class="spacer"></div>'
    + '<nav aria-label="Pages"><button type="button" class="nav" data-page="settings"'
    + `${onSettings ? ' aria-current="page"' : ''}>${GEAR_ICON}<span>Settings</span></button></nav>`
    + accountBlock()
    + launcherOfferBox()
    + `<div class="${padHintClass()}" id="pad-hint">`
    + 'Controller: D-pad to move, A to choose, B back, LB/RB pages</div>'
    + '</aside>';
}

function mainArea(shown) {
  const banner = state.view.offline
    ? '<div class="banner"><span>You\'re offline.</span>'
      + '<button type="button" id="retry" class="btn">Try again</button></div>'
    : '';
  let page;
  if (state.currentPage === 'settings') page = settingsPage();
  else page = shown ? gamePage(shown) : emptyLibraryCard();
  return `<main id="main" tabindex="-1">${banner}${page}</main>`;
}

export function renderPage() {
  const view = state.view;
  if (!view) return;
  if (!view.signedIn && !(view.offline && viewGames().length > 0)) {
    renderSignIn();
    return;
  }
  ensureSelectedGame();
  const shown = state.currentPage === 'game' ? selectedGameView() : null;
  applyTheme(shown ? shown.game : null);
  dropPendingArt();
  setRootContent('', sidebar() + mainArea(shown));
  fitBrandName();
  for (const button of state.appRoot.querySelectorAll('.side button[data-page]')) {
    const page = button.getAttribute('data-page');
    button.onclick = () => showPage(page);
  }
  for (const button of state.appRoot.querySelectorAll('.library button[data-game]')) {
    const id = button.getAttribute('data-game');
    button.onclick = () => {
      void selectGame(id);
    };
  }
  bindPageActions();
}
