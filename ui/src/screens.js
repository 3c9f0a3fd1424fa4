// The frame shared by the full-window screens (sign-in, launcher update).
import { escapeHtml } from './format.js';
import { state } from './state.js';

export function fullWindowScreen(content) {
  return '<main class="center">'
    + `<div class="hero studio" aria-hidden="true"><div class="watermark">${state.markSvg}</div></div>`
    + `<div class="signin"><div class="brand">${state.markSvg}<span dir="auto">${escapeHtml(state.product?.name)}</span></div>`
    + `${content}</div></main>`;
}
