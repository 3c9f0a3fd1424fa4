// Markup of the library list and the game page.
import { channelLabel, escapeHtml, formatBuild, httpsOnly, renderMarkdown } from './format.js';
import { installCard } from './install-card.js';
import { artAttribute } from './page.js';
import { actionButtons, libraryStateText, progressBelongsTo, progressFigures } from './rules.js';
import { state, viewGames } from './state.js';

function objectOr(value) {
  return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

export function hasLink(game, key) {
  return Object.prototype.hasOwnProperty.call(objectOr(game.links), key);
}

export function gameTile(game) {
  const art = objectOr(game.art);
  const address = httpsOnly(art.logo) || httpsOnly(art.cover);
  if (address) return `<span class="tile"${artAttribute('background-image', address)}></span>`;
  const colours = objectOr(objectOr(game.theme).colors);
  const panel = typeof colours.panel === 'string' ? colours.panel : '#222';
  const accent = typeof colours.accent === 'string' ? colours.accent : '#ccc';
  const initial = Array.from(String(game.name ?? ''))[0] || '';
  return `<span class="tile" aria-hidden="true" style="background:${escapeHtml(cssColour(panel, '#222'))};`
    + `color:${escapeHtml(cssColour(accent, '#ccc'))}">${escapeHtml(initial)}</span>`;
}

// Theme colours are catalogue text; only plain hex colours reach a style.
function cssColour(value, fallback) {
  return /^#[0-9a-fA-F]{3,8}$/.test(value) ? value : fallback;
}

export function libraryList() {
  const games = viewGames();
  if (games.length === 0) {
    const text = state.view.offline ? 'Connect to the internet to see your games.' : 'No games yet.';
    return `<p class="small muted empty-list">${text}</p>`;
  }
  return games.map((gv) => {
    const game = gv.game;
    const current = state.currentPage === 'game' && state.selectedGameId === game.id;
    return `<button type="button" class="nav game" data-game="${escapeHtml(game.id)}"`
      + `${current ? ' aria-current="page"' : ''}>${gameTile(game)}`
      + `<span class="g"><span class="gname" dir="auto">${escapeHtml(game.name)}</span>`
      + `<span class="gstate">${escapeHtml(libraryStateText(gv, state))}</span></span></button>`;
  }).join('');
}

export function statusPills(gv) {
  const pills = [];
  if (gv.game.state === 'testers') pills.push('Testers only');
  if (gv.game.state === 'hidden') pills.push('Hidden · studio only');
  if (state.view.offline) pills.push('Offline');
  return pills.map((p) => `<span class="pill">${p}</span>`).join('');
}

export function actionRow(gv) {
  return actionButtons(gv, state).map((b) => {
    const id = b.id ? ` id="${b.id}"` : '';
    const title = b.title !== undefined && b.title !== null ? ` title="${escapeHtml(b.title)}"` : '';
    return `<button type="button"${id} class="${b.cls}"${title}${b.disabled ? ' disabled' : ''}>`
      + `${escapeHtml(b.label)}</button>`;
  }).join('');
}

export function progressBlock() {
  const f = progressFigures(state.localProgress.progress, state.installPaused);
  return `<div class="progress" id="install-progress" role="progressbar" aria-valuemin="0"`
    + ` aria-valuemax="100" aria-valuenow="${f.value}" aria-label="Install progress">`
    + `<div class="bar"><i style="width:${f.width}"></i></div>`
    + `<div class="meta"><span>${escapeHtml(f.left)}</span><span>${escapeHtml(f.right)}</span></div></div>`;
}

function notesCard(gv) {
  const game = gv.game;
  const check = state.updateChecks.get(game.id);
  const notes = check && typeof check.notes === 'string' && check.notes !== '' ? check.notes : null;
  const posts = hasLink(game, 'news') && Array.isArray(state.newsPosts) ? state.newsPosts : [];
  let body;
  if (notes) {
    body = `<div class="notes-body md">${renderMarkdown(notes)}</div>`;
  } else if (posts.length > 0) {
    const post = posts[0];
    body = `<div class="notes-body"><span class="hand">Latest news</span>\n`
      + `<strong>${escapeHtml(post.title)}</strong>\n${escapeHtml(post.summary ?? '')}</div>`;
  } else {
    body = '<div class="notes-body"><span class="muted">Patch notes for each build appear here.</span></div>';
  }
  const links = [];
  if (hasLink(game, 'patchNotes')) {
    links.push('<button type="button" class="btn link" id="patch-notes">All patch notes</button>');
  }
  if (posts.length > 0) {
    links.push(`<button type="button" class="btn link" data-slug="${escapeHtml(posts[0].slug)}">Read it</button>`);
  }
  return '<section class="card paper" aria-labelledby="notes-title">'
    + `<h2 id="notes-title">${notes ? 'Notes for this build' : 'News'}</h2>${body}`
    + `${links.length ? `<div class="notes-links">${links.join('')}</div>` : ''}</section>`;
}

export function gamePage(gv) {
  const game = gv.game;
  const text = objectOr(game.text);
  const hero = httpsOnly(objectOr(game.art).hero);
  const studio = game.studio || (state.product && state.product.studio) || '';
  let eyebrow = `${escapeHtml(studio)} · ${escapeHtml(channelLabel(gv, gv.channel))}`;
  if (gv.installedBuild !== null && gv.installedBuild !== undefined && gv.installedBuild !== '') {
    eyebrow += ` <span class="build" title="${escapeHtml(gv.installedBuild)}">`
      + `· ${escapeHtml(formatBuild(gv.installedBuild))}</span>`;
  }
  let stateText = '';
  if (game.state === 'coming_soon') stateText = text.comingSoon;
  else if (game.state === 'disabled') stateText = text.disabled;
  const error = state.updateErrors.get(game.id);
  const canInstall = !!objectOr(game.you).install;
  const notes = Array.isArray(text.notes) ? text.notes : [];
  const parts = [
    `<section class="hero${hero ? ' art' : ''}" aria-labelledby="hero-title"`
      + `${hero ? artAttribute('--hero', hero) : ''}>`,
    `<div class="watermark" aria-hidden="true">${state.markSvg}</div>`,
    '<div class="hero-inner">',
    `<div class="eyebrow">${eyebrow}</div>`,
    `<h1 id="hero-title" dir="auto">${escapeHtml(game.name)}</h1>`,
    game.tagline ? `<p class="tagline" dir="auto">${escapeHtml(game.tagline)}</p>` : '',
    `<div class="status-line">${statusPills(gv)}</div>`,
    stateText ? `<p class="state-text">${escapeHtml(stateText)}</p>` : '',
    `<div class="play-row">${actionRow(gv)}</div>`,
    progressBelongsTo(state, game.id) ? progressBlock() : '',
    error && !state.view.offline && canInstall ? `<p class="small err update-err">${escapeHtml(error)}</p>` : '',
    notes.length > 0 ? `<p class="note">${escapeHtml(notes[state.noteIndex % notes.length])}</p>` : '',
    '</div></section>',
    `<div class="content grid2">${notesCard(gv)}${installCard(gv)}</div>`,
  ];
  return parts.join('');
}

export function emptyLibraryCard() {
  const text = state.view.offline ? 'Connect to the internet to load your games.' : 'Games you can play appear here.';
  return '<div class="content"><section class="card" aria-labelledby="empty-title">'
    + `<h2 id="empty-title">Your library is empty</h2><p class="muted">${text}</p></section></div>`;
}
