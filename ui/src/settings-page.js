// Markup of the settings page.
import { breakablePath, escapeHtml } from './format.js';
import { limitToField } from './rules.js';
import { state } from './state.js';

function folderRow(name, dir, note, id) {
  return `<div class="row"><div class="cell"><div>${name}</div>`
    + `<div class="path small muted">${breakablePath(dir)}</div><div class="small muted">${note}</div></div>`
    + `<button type="button" class="btn" id="${id}">Open</button></div>`;
}

export function settingsPage() {
  const view = state.view;
  const product = state.product || {};
  const email = state.serverStatus && state.serverStatus.account ? state.serverStatus.account.email : '';
  const account = email || (view.offline ? 'Offline' : 'Signed in');
  const staging = view.environment === 'staging' ? ' · staging' : '';
  return '<div class="content">'
    + '<section class="card" aria-labelledby="downloads-title"><h2 id="downloads-title">Downloads</h2>'
    + '<div class="row"><label for="limit">Download speed limit '
    + '<span class="small muted">(MB/s, 0 = no limit)</span></label>'
    + '<input id="limit" type="number" min="0" step="1" inputmode="numeric"'
    + ' aria-label="Download speed limit in megabytes per second, 0 for no limit"'
    + ` value="${limitToField(view.bandwidthLimit)}"></div>`
    + `<div class="row"><label class="inline"><input type="checkbox" id="auto"${view.autoUpdate ? ' checked' : ''}>`
    + 'Update installed games automatically when the launcher starts</label></div></section>'
    + '<section class="card" aria-labelledby="folders-title"><h2 id="folders-title">Folders</h2>'
    + folderRow('Games library', view.libraryDir,
      'New games install here. Each game\'s page can put it somewhere else.', 'open-library')
    + folderRow('Launcher data', view.dataDir,
      'Settings and the saved game list. Chosen in setup; run setup again to change it.', 'open-data')
    + '</section>'
    + '<section class="card" aria-labelledby="account-title"><h2 id="account-title">Account and help</h2>'
    + '<div class="row"><div class="cell"><div>Account</div>'
    + `<div class="path small muted">${breakablePath(account)}</div></div><div class="manage">`
    + '<button type="button" class="btn" id="account">Manage account</button>'
    + '<button type="button" class="btn" id="signout">Sign out</button></div></div>'
    + '<div class="row"><div class="cell"><div>Help</div>'
    + '<div class="small muted">Guides, refunds, and talking to a person.</div></div><div class="manage">'
    + '<button type="button" class="btn" id="help">Help centre</button>'
    + '<button type="button" class="btn" id="support">Contact support</button></div></div>'
    + `<div class="row"><div class="muted">${escapeHtml(product.launcherName)} ${escapeHtml(view.version)}${staging}`
    + ` · <button type="button" class="btn link" id="studio">${escapeHtml(product.studio)}</button></div>`
    + '<button type="button" class="btn" id="selfupdate">Check for launcher updates</button></div>'
    + '</section></div>';
}
