import { appendSentence } from './format.js';

const PLAIN_MS = 4000;
const ERROR_MS = 8000;

let container = null;
// Toasts that came while a modal dialog was open, shown once it has closed.
let held = [];

// The toasts' live region. A region that appears already holding its first
// message is often not read out, so the page makes it empty at start-up and
// toasts only ever join it. Each toast is read as it joins, on its own: a
// status region would otherwise read all of them again each time.
export function prepareToasts() {
  if (container && container.isConnected) return container;
  container = document.createElement('div');
  container.className = 'toasts';
  container.setAttribute('role', 'status');
  container.setAttribute('aria-live', 'polite');
  container.setAttribute('aria-atomic', 'false');
  container.setAttribute('aria-relevant', 'additions');
  document.body.appendChild(container);
  return container;
}

function modalOpen() {
  return Array.from(document.querySelectorAll('dialog[open]')).some((d) => d.matches(':modal'));
}

function place(toast, error) {
  prepareToasts().appendChild(toast);
  setTimeout(() => toast.remove(), error ? ERROR_MS : PLAIN_MS);
}

export function showToast(message, error = false) {
  const toast = document.createElement('div');
  toast.className = error ? 'toast err' : 'toast';
  appendSentence(toast, message);
  // Everything outside a modal dialog is out of reach of a screen reader, the
  // live region too: the toast joins it once the dialog is gone.
  if (modalOpen()) held.push([toast, error]);
  else place(toast, error);
}

// Shows the toasts held back by a dialog, once none is open any more.
export function releaseToasts() {
  if (modalOpen()) return;
  const waiting = held;
  held = [];
  for (const [toast, error] of waiting) place(toast, error);
}
