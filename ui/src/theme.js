import { state } from './state.js';
import { fontStylesheetUrl, planTheme } from './theme-rules.js';

export function applyTheme(game) {
  const branding = state.product?.branding;
  const { variables, requests } = planTheme(branding, game ? game.theme : undefined);
  const root = document.documentElement.style;
  for (const [name, value] of variables) root.setProperty(name, value);
  const fresh = requests.filter((r) => !state.loadedFonts.has(r));
  if (fresh.length === 0) return;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = fontStylesheetUrl(fresh);
  document.head.appendChild(link);
  for (const r of fresh) state.loadedFonts.add(r);
}
