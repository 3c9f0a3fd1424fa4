// Pure half of theming: which CSS values a branding and a game theme give,
// and which web-font requests they need. Only values that pass these checks
// ever reach CSS or a font address, so catalogue text cannot inject either.

export const FONT_CSS_ORIGIN = 'https://fonts.googleapis.com';
export const FONT_FILE_ORIGIN = 'https://fonts.gstatic.com';

export const themeVariables = [
  ['bg', '--bg'],
  ['panel', '--panel'],
  ['text', '--text'],
  ['accent', '--accent'],
  ['accentInk', '--accent-ink'],
  ['highlight', '--highlight'],
  ['parchment', '--parchment'],
  ['parchmentInk', '--parchment-ink'],
];

export const fontSlots = [
  { key: 'heading', variable: '--font-heading', fallback: 'Georgia, serif',
    request: (n) => `family=${n}:opsz,wght@9..144,500;9..144,600` },
  { key: 'body', variable: '--font-body', fallback: '"Segoe UI", system-ui, sans-serif',
    request: (n) => `family=${n}:wght@400;500;600` },
  { key: 'hand', variable: '--font-hand', fallback: '"Segoe Print", cursive',
    request: (n) => `family=${n}` },
];

const COLOUR = /^#[0-9a-fA-F]{6}$/;
const FONT_NAME = /^[A-Za-z0-9 ]{1,40}$/;

export function isColour(value) {
  return typeof value === 'string' && COLOUR.test(value);
}

export function fontName(value) {
  return typeof value === 'string' && FONT_NAME.test(value) ? value : null;
}

function objectOr(value) {
  return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

function merged(branding, theme, key) {
  return { ...objectOr(objectOr(branding)[key]), ...objectOr(objectOr(theme)[key]) };
}

export function fontFamilyList(name, fallback) {
  return name ? `"${name}", ${fallback}` : fallback;
}

// Returns the CSS variables to set (colours only when valid, all three fonts
// always) and the font requests of the names that passed, heading first.
export function planTheme(branding, gameTheme) {
  const colours = merged(branding, gameTheme, 'colors');
  const fonts = merged(branding, gameTheme, 'fonts');
  const variables = [];
  for (const [key, variable] of themeVariables) {
    if (isColour(colours[key])) variables.push([variable, colours[key]]);
  }
  const requests = [];
  for (const slot of fontSlots) {
    const name = fontName(fonts[slot.key]);
    variables.push([slot.variable, fontFamilyList(name, slot.fallback)]);
    if (name) requests.push(slot.request(encodeURIComponent(name)));
  }
  return { variables, requests };
}

// Only a heading family whose name begins with Fraunces keeps its
// optical-size axis; other families are asked for plain weights.
export function fontStylesheetUrl(requests) {
  const query = requests
    .map((r) => (r.includes(':opsz') && !r.startsWith('family=Fraunces')
      ? r.replace(/:opsz,wght@.*$/, ':wght@500;600')
      : r))
    .join('&');
  return `${FONT_CSS_ORIGIN}/css2?${query}&display=swap`;
}

// The mark's gold follows the text colour of wherever it is placed.
export function prepareMark(svg) {
  return String(svg ?? '')
    .replace('<svg ', '<svg aria-hidden="true" ')
    .split('fill="#c9a24a"').join('fill="currentColor"');
}
