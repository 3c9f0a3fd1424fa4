const PLAIN_MS = 4000;
const ERROR_MS = 8000;

let container = null;

// The toasts' live region. A region that appears already holding its first
// message is often not read out, so the page makes it empty at start-up and
// toasts only ever join it.
export function prepareToasts() {
  if (container && container.isConnected) return container;
  container = document.createElement('div');
  container.className = 'toasts';
  container.setAttribute('role', 'status');
  container.setAttribute('aria-live', 'polite');
  document.body.appendChild(container);
  return container;
}

export function showToast(message, error = false) {
  const toast = document.createElement('div');
  toast.className = error ? 'toast err' : 'toast';
  toast.textContent = message === undefined || message === null ? '' : String(message);
  prepareToasts().appendChild(toast);
  setTimeout(() => toast.remove(), error ? ERROR_MS : PLAIN_MS);
}
