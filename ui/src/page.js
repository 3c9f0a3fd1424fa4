// Helpers that every screen shares: placing markup into the root, binding
// buttons, moving the focus, switching pages. Imports no screen, so any
// screen may import it.
import { cssUrl } from './format.js';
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

// What a control is across renders: its id, else the game, page or news
// post it stands for.
const FOCUS_KEYS = ['id', 'data-game', 'data-page', 'data-slug'];

function focusedControl(root) {
  const el = document.activeElement;
  if (!el || el === root || !root.contains(el)) return null;
  const name = FOCUS_KEYS.find((key) => el.hasAttribute(key) && el.getAttribute(key) !== '');
  if (!name) return null;
  return { name, value: el.getAttribute(name), marked: el.classList.contains('pad-focus') };
}

function refocus(root, control) {
  if (!control) return;
  const el = Array.from(root.querySelectorAll(`[${control.name}]`))
    .find((candidate) => candidate.getAttribute(control.name) === control.value);
  if (!el) return;
  el.focus();
  if (control.marked && document.activeElement === el) el.classList.add('pad-focus');
}

// The new content takes the place of the old; the player's focus (and the
// controller's ring) stays on the control that had it when that control is
// still there, so a redraw never sends the next move back to the top.
export function setRootContent(className, markup) {
  const root = state.appRoot;
  const control = focusedControl(root);
  root.className = className;
  root.innerHTML = markup;
  applyArt(root);
  refocus(root, control);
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
  if (el) el.focus();
}

export function focusCurrentNav() {
  const el = state.appRoot.querySelector('.side [aria-current="page"]');
  if (el) el.focus();
}

export function showPage(page) {
  state.currentPage = page;
  render();
  focusCurrentNav();
}
