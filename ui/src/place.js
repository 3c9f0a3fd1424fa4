// The player's place across renders: the focused control, found again by what
// it stands for, the controller's ring on it, and how far the page's own
// scrolling boxes were scrolled. Where the focused control is gone, the focus
// goes to what took its place, so the next move never starts from nowhere.
import { state } from './state.js';

// What a control is across renders: its id, else the game, page or news
// post it stands for.
const FOCUS_KEYS = ['id', 'data-game', 'data-page', 'data-slug'];
// The boxes that scroll by themselves, and whether they belong to the page shown
// (a new page starts at the top) or to the layout around it (the sidebar's list).
const SCROLLERS = [['#main', 'page'], ['.notes-body', 'page'], ['.library', 'layout']];

// The control `el` is, or null for nothing focused.
export function controlOf(el) {
  if (!el || el === document.body || el === document.documentElement) return null;
  const name = FOCUS_KEYS.find((key) => el.hasAttribute(key) && el.getAttribute(key) !== '') || null;
  return { element: el, name, value: name && el.getAttribute(name), marked: el.classList.contains('pad-focus') };
}

function sameControl(a, b) {
  return !!a && !!b && a.name !== null && a.name === b.name && a.value === b.value;
}

// The control itself while it is on the page (in a second dialog, say), else
// the one that stands for the same thing in `root`.
function findAgain(root, control) {
  if (control.element.isConnected) return control.element;
  if (control.name === null) return null;
  return Array.from(root.querySelectorAll(`[${control.name}]`))
    .find((el) => el.getAttribute(control.name) === control.value) || null;
}

// Focuses without scrolling: a render never moves the page under the player.
// False when the element cannot take the focus (a disabled button).
export function focusQuietly(el, marked = false) {
  el.focus({ preventScroll: true });
  if (document.activeElement !== el) return false;
  if (marked) {
    // One ring at a time: the control it left may still carry it.
    for (const other of document.querySelectorAll('.pad-focus')) {
      if (other !== el) other.classList.remove('pad-focus');
    }
    el.classList.add('pad-focus');
  }
  return true;
}

// Focuses a control that takes over from another one the player was on (or,
// with `tookOver`, from one that is gone): the page scrolls to it when it is
// out of sight, and only then, so that the ring is always somewhere the player
// can see. Focus given while the player was on nothing moves nothing.
export function focusInPlaceOf(el, marked = false, tookOver = false) {
  const before = controlOf(document.activeElement);
  if (!focusQuietly(el, marked)) return false;
  if (tookOver || (before && !sameControl(before, controlOf(el)))) bringIntoSight(el);
  return true;
}

// Scrolls `el` into sight when it is out of it; nothing moves otherwise.
export function bringIntoSight(el) {
  if (el && el.isConnected && el !== document.body) el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function mainAction(root) {
  return Array.from(root.querySelectorAll('.hero .play-row button')).find((b) => !b.disabled) || null;
}

// The entry the focus fell back to while the game page's action row had no
// control to take it (Play while the game runs); the action row's next
// control takes it back from there, unless the player has moved on.
let standIn = null;
let watching = false;

function watchThePlayer() {
  if (watching) return;
  watching = true;
  const forget = () => { standIn = null; };
  window.addEventListener('keydown', forget, true);
  window.addEventListener('mousedown', forget, true);
  document.addEventListener('focusin', (event) => {
    if (!sameControl(controlOf(event.target), standIn)) forget();
  });
}

// The replacement of a control that is gone: the game page's first enabled
// action (Install after Stop, Play after the game exits), else the entry of
// the page shown in the sidebar (the shown game's, or Settings).
function fallBack(root, marked) {
  const action = mainAction(root);
  if (action && focusInPlaceOf(action, marked, true)) return;
  const entry = root.querySelector('.side [aria-current="page"]');
  if (!entry || !focusInPlaceOf(entry, marked, true)) return;
  if (root.querySelector('.hero .play-row')) {
    watchThePlayer();
    standIn = controlOf(entry);
  }
}

// Gives the focus to what takes the place of a control that is gone, when
// nothing holds it.
export function focusReplacement(marked = false) {
  const el = document.activeElement;
  if (el && el !== document.body && el.isConnected) return;
  fallBack(state.appRoot, marked);
}

// Gives the focus back to `control` (from `controlOf`) or, when it is gone or
// can no longer take the focus, to its replacement.
export function returnFocus(control) {
  if (!control) return;
  const root = state.appRoot;
  const el = findAgain(root, control);
  if (!el || !focusQuietly(el, control.marked)) fallBack(root, control.marked);
}

// What the last render drew, {layout, page}: scroll positions carry over only
// while what they belong to stays.
let shown = { layout: null, page: null };

// Notes the place before `root` is drawn again with `screen` ({layout, page}).
export function takePlace(root, screen) {
  const active = document.activeElement;
  const sameLayout = screen.layout === shown.layout;
  return {
    kept: { layout: sameLayout, page: sameLayout && screen.page === shown.page },
    control: active && active !== root && root.contains(active) ? controlOf(active) : null,
    scrolls: SCROLLERS.map(([selector]) => root.querySelector(selector)?.scrollTop ?? 0),
  };
}

// Puts the place back once `root` holds the new content for `screen`.
export function putPlace(root, screen, place) {
  shown = screen;
  SCROLLERS.forEach(([selector, owner], i) => {
    const box = root.querySelector(selector);
    if (box && place.kept[owner]) box.scrollTop = place.scrolls[i];
  });
  returnFocus(place.control);
  if (standIn && sameControl(controlOf(document.activeElement), standIn)) {
    const action = mainAction(root);
    if (action && focusQuietly(action, standIn.marked || place.control?.marked)) standIn = null;
  }
}
