const PLAIN_MS = 4000;
const ERROR_MS = 8000;

let container = null;

export function showToast(message, error = false) {
  if (!container || !container.isConnected) {
    container = document.createElement('div');
    container.className = 'toasts';
    container.setAttribute('role', 'status');
    container.setAttribute('aria-live', 'polite');
    document.body.appendChild(container);
  }
  const toast = document.createElement('div');
  toast.className = error ? 'toast err' : 'toast';
  toast.textContent = message === undefined || message === null ? '' : String(message);
  container.appendChild(toast);
  setTimeout(() => toast.remove(), error ? ERROR_MS : PLAIN_MS);
}
