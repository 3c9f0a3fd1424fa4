// Markup of the game page's "This install" card.
import { breakablePath, channelLabel, escapeHtml, formatSize } from './format.js';
import { hasInstallJob, offeredChannels } from './rules.js';
import { state } from './state.js';

export function channelSelect(gv) {
  const disabled = hasInstallJob(gv, state) || state.view.offline;
  const options = offeredChannels(gv).map((id) => `<option value="${escapeHtml(id)}"`
    + `${id === gv.channel ? ' selected' : ''}>${escapeHtml(channelLabel(gv, id))}</option>`).join('');
  const channels = Array.isArray(gv.game.channels) ? gv.game.channels : [];
  const inUse = channels.find((c) => c && c.id === gv.channel);
  const about = inUse && inUse.about ? inUse.about : '';
  return `<select id="channel" aria-describedby="channel-about"${disabled ? ' disabled' : ''}>${options}</select>`
    + `<span id="channel-about" class="sr">${escapeHtml(about)}</span>`;
}

function button(id, label, cls, disabled, title) {
  return `<button type="button" id="${id}" class="${cls}"${title ? ` title="${escapeHtml(title)}"` : ''}`
    + `${disabled ? ' disabled' : ''}>${escapeHtml(label)}</button>`;
}

export function installCard(gv) {
  const game = gv.game;
  const job = hasInstallJob(gv, state);
  const canInstall = !!(game.you && game.you.install);
  const folderLocked = job || gv.installed;
  const free = gv.freeBytes === null || gv.freeBytes === undefined ? '—' : formatSize(gv.freeBytes);
  const rows = [
    `<div class="row"><label for="channel">Channel</label>${channelSelect(gv)}</div>`,
    '<div class="row"><div class="cell"><div>Folder</div>'
      + `<div class="val path small" title="${escapeHtml(gv.installDir)}">${breakablePath(gv.installDir)}</div></div>`
      + `${button('folder', 'Change…', 'btn', folderLocked, folderLocked ? 'Uninstall the game first to move it' : '')}</div>`,
    `<div class="row"><span>Free space</span><span class="val">${escapeHtml(free)}</span></div>`,
  ];
  if (gv.installed) {
    rows.push('<div class="row"><span>Game files</span><div class="manage">'
      + button('verify', 'Verify', 'btn', job || state.view.offline || !canInstall)
      + button('rollback', 'Roll back', 'btn', job || !gv.canRollBack)
      + button('uninstall', 'Uninstall', 'btn danger', job)
      + '</div></div>');
  }
  const support = game.links && typeof game.links === 'object'
    && Object.prototype.hasOwnProperty.call(game.links, 'support');
  rows.push('<div class="row"><span>Links</span><div class="manage">'
    + button('site', 'Website', 'btn link', false)
    + (support ? button('game-support', 'Support', 'btn link', false) : '')
    + '</div></div>');
  return `<section class="card" aria-labelledby="install-title"><h2 id="install-title">This install</h2>${rows.join('')}</section>`;
}
