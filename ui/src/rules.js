// Pure tables of the game page, library list and install card: given a
// GameView and the page's state they say what to show. `ctx` carries
// `view`, `localProgress`, `installPaused` and `updateChecks` (a Map).
import { formatBuild, formatSize, sentence } from './format.js';

function check(ctx, id) {
  return ctx.updateChecks ? ctx.updateChecks.get(id) ?? null : null;
}

function you(game) {
  return game && game.you && typeof game.you === 'object' ? game.you : {};
}

export function progressBelongsTo(ctx, id) {
  return !!ctx.localProgress && ctx.localProgress.game === id;
}

export function hasInstallJob(gv, ctx) {
  const id = gv.game.id;
  return progressBelongsTo(ctx, id) || (ctx.view && ctx.view.busy === id);
}

export function libraryStateText(gv, ctx) {
  const game = gv.game;
  if (progressBelongsTo(ctx, game.id)) return 'Installing…';
  if (ctx.view && ctx.view.running === game.id) return 'Playing';
  if (game.state === 'coming_soon') return 'Coming soon';
  if (game.state === 'disabled') {
    return gv.installed ? 'Installed · no longer offered' : 'No longer offered';
  }
  if (gv.installed) return check(ctx, game.id)?.needed ? 'Update ready' : 'Installed';
  if (game.state === 'testers' || game.state === 'hidden') {
    return you(game).tester ? 'Testers only' : 'Studio only';
  }
  return 'Ready to install';
}

const BIG = 'btn primary big';

// The buttons of the game page's action row, left to right.
export function actionButtons(gv, ctx) {
  const game = gv.game;
  const view = ctx.view || {};
  const held = check(ctx, game.id);
  const otherBusy = view.busy !== null && view.busy !== undefined && view.busy !== game.id;
  if (hasInstallJob(gv, ctx)) {
    return [
      { id: 'pause', label: ctx.installPaused ? 'Resume' : 'Pause', cls: 'btn' },
      { id: 'cancel', label: 'Stop', cls: 'btn danger' },
    ];
  }
  if (view.running === game.id) return [{ label: 'Playing…', cls: BIG, disabled: true }];
  if (game.state === 'coming_soon') {
    const row = [{ label: 'Coming soon', cls: BIG, disabled: true }];
    if (game.links && typeof game.links === 'object' && Object.prototype.hasOwnProperty.call(game.links, 'store')) {
      row.push({ id: 'store', label: 'Find out more', cls: 'btn' });
    }
    return row;
  }
  if (gv.installed && held?.needed && !view.offline && you(game).install) {
    const size = held.total_bytes > 0 ? ` · ${formatSize(held.total_bytes)}` : '';
    return [
      { id: 'install', label: `Update${size}`, cls: BIG, title: held.build, disabled: otherBusy },
      { id: 'play-anyway', label: 'Play this build', cls: 'btn' },
    ];
  }
  if (gv.installed) {
    const anyRunning = view.running !== null && view.running !== undefined;
    return [{ id: 'play', label: 'Play', cls: BIG, disabled: anyRunning }];
  }
  if (you(game).install) {
    const size = held ? ` · ${formatSize(held.total_bytes)}` : '';
    return [{ id: 'install', label: `Install${size}`, cls: BIG, disabled: !!view.offline || otherBusy }];
  }
  return [{ label: game.state === 'disabled' ? 'No longer offered' : 'Not available', cls: BIG, disabled: true }];
}

const PHASES = {
  checking: 'Checking your files',
  indexing: 'Finding parts you already have',
  patching: 'Patching',
  downloading: 'Downloading',
  assembling: 'Putting the files together',
  finishing: 'Finishing',
};

export function phaseLabel(phase) {
  return Object.prototype.hasOwnProperty.call(PHASES, phase) ? PHASES[phase] : 'Getting ready';
}

// The progress to show for a new report of the install that `shown` belongs
// to. Each phase measures its own step against the whole build (the check the
// files looked at, the download the bytes fetched, the assembly the files put
// together), so a new phase starts from its own first figure; within one phase
// the bar never goes back.
export function progressForward(shown, progress) {
  const p = progress && typeof progress === 'object' ? progress : {};
  if (!shown || typeof shown !== 'object' || shown.phase !== p.phase) return p;
  const sameTotal = (Number(shown.total_bytes) || 0) === (Number(p.total_bytes) || 0);
  const before = Number(shown.done_bytes) || 0;
  if (!sameTotal || before <= (Number(p.done_bytes) || 0)) return p;
  return { ...p, done_bytes: before };
}

// Figures of the install progress bar: fill width, aria value, two texts.
export function progressFigures(progress, paused) {
  const p = progress || {};
  const total = Number(p.total_bytes) || 0;
  const done = Number(p.done_bytes) || 0;
  const speed = Number(p.bytes_per_second) || 0;
  const percent = total > 0 ? Math.min(100, (done / total) * 100) : 0;
  let right = total > 0 ? `${formatSize(done)} of ${formatSize(total)}` : '';
  // A paused install moves nothing; the shell's last figure is stale.
  if (speed > 0 && p.phase === 'downloading' && !paused) right += ` · ${formatSize(speed)}/s`;
  return {
    width: `${percent.toFixed(1)}%`,
    value: Math.round(percent),
    left: phaseLabel(p.phase) + (paused ? ' · paused' : ''),
    right,
  };
}

export function offeredChannels(gv) {
  const game = gv.game;
  const channels = Array.isArray(game.channels) ? game.channels : [];
  const granted = Array.isArray(you(game).channels) ? you(game).channels : [];
  const allowed = granted.length > 0 ? granted : [channels.length > 0 ? channels[0].id : 'release'];
  return channels
    .filter((c) => allowed.includes(c.id) || c.id === gv.channel)
    .map((c) => c.id);
}

// The folder separator of the platform the shell reports paths in.
export function pathSeparator(sampleDir) {
  const text = String(sampleDir ?? '');
  return text.includes('\\') && !text.includes('/') ? '\\' : '/';
}

const FOLDER_CHAR = /[^A-Za-z0-9 _-]/g;

// A name that keeps no character falls back to the game id, so the game never
// lands straight in the chosen folder beside other files.
export function installFolder(chosen, game, separator) {
  const base = String(chosen).replace(/[\\/]+$/, '');
  const name = String(game.name ?? '').replace(FOLDER_CHAR, '')
    || String(game.id ?? '').replace(FOLDER_CHAR, '');
  if (!name) return base || chosen;
  return base + separator + name;
}

const MB = 1000000;
const MAX_MB = Math.floor(Number.MAX_SAFE_INTEGER / MB);

export function limitToField(bytesPerSecond) {
  const n = Number(bytesPerSecond) || 0;
  return n > 0 ? Math.floor((n + MB / 2) / MB) : 0;
}

// Bytes per second to save for the text of the limit field.
export function limitFromField(text) {
  let mb = Number(text);
  if (!Number.isFinite(mb)) mb = 0;
  mb = Math.max(0, Math.min(MAX_MB, Math.floor(mb)));
  return mb * MB;
}

// The toast of a finished install or verification.
export function installDoneText(payload, gameName) {
  const changed = Number(payload.changedFiles) || 0;
  if (payload.repair === true) {
    if (changed === 0) return 'Every file checked out.';
    return changed === 1 ? `Repaired ${changed} file.` : `Repaired ${changed} files.`;
  }
  const name = gameName ?? 'The game';
  const build = formatBuild(payload.build);
  const bytes = Number(payload.downloadedBytes);
  if (bytes >= 1000000) return sentence`${name} (${build}) is ready: ${formatSize(bytes)} downloaded.`;
  return sentence`${name} (${build}) is ready.`;
}

// Figures of the launcher update screen for one progress event.
export function launcherProgressFigures(doneBytes, totalBytes) {
  const done = Number(doneBytes) || 0;
  const total = totalBytes === null || totalBytes === undefined ? 0 : Number(totalBytes) || 0;
  const percent = total > 0 ? Math.min(100, (done / total) * 100) : 0;
  return {
    width: `${percent.toFixed(1)}%`,
    value: Math.round(percent),
    size: total > 0 ? `${formatSize(done)} of ${formatSize(total)}` : formatSize(done),
    installing: total > 0 && done >= total,
  };
}
