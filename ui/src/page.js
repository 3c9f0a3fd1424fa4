// Helpers that every screen shares: placing markup into the root, binding
// buttons, moving the focus, switching pages. Imports no screen, so any
// screen may import it.
import { cssUrl } from './format.js';
import { focusInPlaceOf, focusQuietly, putPlace, takePlace } from './place.js';
import { render, state } from './state.js';
import { showToast } from './toasts.js';

// Art addresses reach CSS through the style API after the markup is placed,
// never through the markup itself.
let artQueue = [];

export function artAttribute(property, address) {
  artQueue.push([property, address]);
  return ` data-art="${artQueue.length - 1}"`;
}

// Drops art of markup that was built but never placed.
export function dropPendingArt() {
  artQueue = [];
}

function applyArt(root) {
  for (const el of root.querySelectorAll('[data-art]')) {
    const entry = artQueue[Number(el.getAttribute('data-art'))];
    if (entry) el.style.setProperty(entry[0], cssUrl(entry[1]));
  }
  artQueue = [];
}

// The new content takes the place of the old; the player's place (the focus,
// the controller's ring, how far the page was scrolled) stays where it was,
// so a redraw never sends the next move back to the top.
export function setRootContent(className, markup) {
  const root = state.appRoot;
  const screen = { layout: className, page: `${state.currentPage}|${state.selectedGameId}` };
  const place = takePlace(root, screen);
  root.className = className;
  root.innerHTML = markup;
  applyArt(root);
  putPlace(root, screen, place);
}

export function bindAction(id, handler) {
  const el = document.getElementById(id);
  if (!el) return;
  el.onclick = async () => {
    try {
      await handler(el);
    } catch (err) {
      showToast(err && err.message !== undefined ? err.message : String(err), true);
    }
  };
}

// Nothing holds the focus: it is on the body, or on an element that a
// render took away.
export function focusLost() {
  const el = document.activeElement;
  return !el || el === document.body || !el.isConnected;
}

export function focusId(id) {
  const el = document.getElementById(id);
  if (el) focusInPlaceOf(el);
}

export function focusCurrentNav() {
  const el = state.appRoot.querySelector('.side [aria-current="page"]');
  if (el) focusQuietly(el);
}

export function showPage(page) {
  state.currentPage = page;
  render();
  focusCurrentNav();
}
