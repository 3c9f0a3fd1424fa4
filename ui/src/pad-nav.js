// Keyboard arrows and game controller: a spatial focus that moves from
// control to control by screen position.
import { bestTarget } from './pad-score.js';

const FIRST_REPEAT_MS = 320;
const REPEAT_MS = 140;
const STICK = 0.6;

let hintShown = false;

// The hint keeps its shown state across renders of the signed-in layout.
export function padHintClass() {
  return hintShown ? 'pad-hint on' : 'pad-hint';
}

export function setPadHint(on) {
  hintShown = on;
  const hint = document.getElementById('pad-hint');
  if (hint) hint.classList.toggle('on', on);
}

function isShown(el) {
  return el.offsetParent !== null || el.getClientRects().length > 0;
}

export function focusableElements() {
  const scope = document.querySelector('dialog[open]') || document;
  return Array.from(scope.querySelectorAll('button, select, input, [tabindex]')).filter((el) => {
    const control = el.matches('button, select, input') && !el.disabled;
    const tabbable = el.hasAttribute('tabindex') && el.getAttribute('tabindex') !== '-1';
    return (control || tabbable) && isShown(el);
  });
}

export function setPadFocus(el) {
  for (const marked of document.querySelectorAll('.pad-focus')) marked.classList.remove('pad-focus');
  el.focus();
  el.classList.add('pad-focus');
  el.scrollIntoView({ block: 'nearest' });
}

export function moveFocus(dx, dy) {
  const list = focusableElements();
  if (list.length === 0) return;
  const current = document.activeElement;
  const at = current ? list.indexOf(current) : -1;
  if (at < 0) {
    setPadFocus(list[0]);
    return;
  }
  const rects = list.map((el, i) => (i === at ? null : el.getBoundingClientRect()));
  const pick = bestTarget(current.getBoundingClientRect(), rects, dx, dy);
  if (pick >= 0) setPadFocus(list[pick]);
}

const ARROWS = {
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
};

function pickPad() {
  const pads = navigator.getGamepads ? Array.from(navigator.getGamepads()).filter(Boolean) : [];
  return pads.find((p) => p.mapping === 'standard') || pads[0] || null;
}

function pressA() {
  const el = document.activeElement;
  if (el instanceof HTMLSelectElement) {
    if (el.options.length > 0) {
      el.selectedIndex = (el.selectedIndex + 1) % el.options.length;
      el.dispatchEvent(new Event('change', { bubbles: true }));
    }
  } else if (el && el !== document.body && el !== document.documentElement) {
    el.click();
  }
}

export function startPadNavigation({ pages, current, goto, onPad }) {
  let previous = [];
  let nextMoveAt = 0;

  window.addEventListener('keydown', (event) => {
    const target = event.target;
    if (target instanceof HTMLInputElement || target instanceof HTMLSelectElement) return;
    const step = ARROWS[event.key];
    if (!step) return;
    event.preventDefault();
    moveFocus(step[0], step[1]);
  });
  window.addEventListener('mousedown', () => {
    for (const marked of document.querySelectorAll('.pad-focus')) marked.classList.remove('pad-focus');
  });
  window.addEventListener('gamepadconnected', () => onPad(true));
  window.addEventListener('gamepaddisconnected', () => onPad(pickPad() !== null));

  const frame = (now) => {
    const pad = pickPad();
    if (pad) {
      const pressed = Array.from(pad.buttons, (b) => !!(b && b.pressed));
      const ax = pad.axes[0] ?? 0;
      const ay = pad.axes[1] ?? 0;
      const up = pressed[12] || ay < -STICK;
      const down = pressed[13] || ay > STICK;
      const left = pressed[14] || ax < -STICK;
      const right = pressed[15] || ax > STICK;
      if (up || down || left || right) {
        if (now >= nextMoveAt) {
          moveFocus(left ? -1 : right ? 1 : 0, up ? -1 : down ? 1 : 0);
          nextMoveAt = now + (previous.some(Boolean) ? REPEAT_MS : FIRST_REPEAT_MS);
        }
      } else {
        nextMoveAt = 0;
      }
      const edge = (i) => pressed[i] === true && previous[i] !== true;
      if (edge(0)) pressA();
      if (edge(1)) {
        const dialog = document.querySelector('dialog[open]');
        if (dialog) dialog.dispatchEvent(new Event('cancel', { cancelable: true }));
        else if (current() !== pages[0]) goto(pages[0]);
      }
      if (edge(4) || edge(5)) {
        const n = pages.length;
        const k = Math.max(0, pages.indexOf(current()));
        goto(pages[edge(5) ? (k + 1) % n : (k + n - 1) % n]);
      }
      if (edge(9)) {
        const primary = Array.from(document.querySelectorAll('.btn.primary')).find((b) => !b.disabled);
        if (primary) primary.click();
      }
      previous = pressed;
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}
