import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  actionButtons, installDoneText, installFolder, launcherProgressFigures, libraryStateText, limitFromField,
  limitToField, offeredChannels, pathSeparator, phaseLabel, progressFigures, progressForward,
} from '../../src/rules.js';

function gv(game = {}, extra = {}) {
  return {
    game: { id: 'g', name: 'Game', state: 'released', links: {}, channels: [],
      you: { install: true, tester: false, channels: [] }, ...game },
    channel: 'release', installed: false, installedBuild: null, ...extra,
  };
}

function ctx({ view = {}, localProgress = null, installPaused = false, checks = {} } = {}) {
  return {
    view: { busy: null, running: null, offline: false, ...view },
    localProgress,
    installPaused,
    updateChecks: new Map(Object.entries(checks)),
  };
}

const mine = { game: 'g', progress: {} };

describe('libraryStateText, first row that applies', () => {
  const cases = [
    ['installing wins over everything', gv({ state: 'coming_soon' }, { installed: true }), ctx({ localProgress: mine, view: { running: 'g' } }), 'Installing…'],
    ['busy alone is not installing', gv(), ctx({ view: { busy: 'g' } }), 'Ready to install'],
    ['another game installing', gv(), ctx({ localProgress: { game: 'h' } }), 'Ready to install'],
    ['playing', gv({}, { installed: true }), ctx({ view: { running: 'g' } }), 'Playing'],
    ['coming soon even when installed', gv({ state: 'coming_soon' }, { installed: true }), ctx(), 'Coming soon'],
    ['disabled and installed', gv({ state: 'disabled' }, { installed: true }), ctx(), 'Installed · no longer offered'],
    ['disabled', gv({ state: 'disabled' }), ctx(), 'No longer offered'],
    ['installed with update', gv({}, { installed: true }), ctx({ checks: { g: { needed: true } } }), 'Update ready'],
    ['installed', gv({}, { installed: true }), ctx({ checks: { g: { needed: false } } }), 'Installed'],
    ['installed, failed check', gv({}, { installed: true }), ctx({ checks: { g: null } }), 'Installed'],
    ['testers, tester', gv({ state: 'testers', you: { tester: true } }), ctx(), 'Testers only'],
    ['hidden, not a tester', gv({ state: 'hidden', you: { tester: false } }), ctx(), 'Studio only'],
    ['installed hidden game', gv({ state: 'hidden' }, { installed: true }), ctx(), 'Installed'],
    ['otherwise', gv(), ctx(), 'Ready to install'],
  ];
  for (const [name, view, context, text] of cases) {
    it(name, () => assert.equal(libraryStateText(view, context), text));
  }
});

function row(view, context) {
  return actionButtons(view, context).map((b) => [b.id ?? null, b.label, b.cls, !!b.disabled]);
}

const BIG = 'btn primary big';

describe('actionButtons, first row that applies', () => {
  const cases = [
    ['install job from progress', gv(), ctx({ localProgress: mine }),
      [['pause', 'Pause', 'btn', false], ['cancel', 'Stop', 'btn danger', false]]],
    ['install job from busy, paused', gv({}, { installed: true }), ctx({ view: { busy: 'g' }, installPaused: true }),
      [['pause', 'Resume', 'btn', false], ['cancel', 'Stop', 'btn danger', false]]],
    ['running', gv({}, { installed: true }), ctx({ view: { running: 'g' } }), [[null, 'Playing…', BIG, true]]],
    ['coming soon with store link', gv({ state: 'coming_soon', links: { store: '/s' } }, { installed: true }), ctx(),
      [[null, 'Coming soon', BIG, true], ['store', 'Find out more', 'btn', false]]],
    ['coming soon without store link', gv({ state: 'coming_soon' }), ctx(), [[null, 'Coming soon', BIG, true]]],
    ['update with size', gv({}, { installed: true }), ctx({ checks: { g: { needed: true, total_bytes: 2500000, build: 'b2' } } }),
      [['install', 'Update · 3 MB', BIG, false], ['play-anyway', 'Play this build', 'btn', false]]],
    ['update without size, other game busy', gv({}, { installed: true }),
      ctx({ view: { busy: 'h' }, checks: { g: { needed: true, total_bytes: 0 } } }),
      [['install', 'Update', BIG, true], ['play-anyway', 'Play this build', 'btn', false]]],
    ['offline update shows play', gv({}, { installed: true }), ctx({ view: { offline: true }, checks: { g: { needed: true } } }),
      [['play', 'Play', BIG, false]]],
    ['update without install right shows play', gv({ you: { install: false } }, { installed: true }),
      ctx({ checks: { g: { needed: true } } }), [['play', 'Play', BIG, false]]],
    ['play disabled while another game runs', gv({}, { installed: true }), ctx({ view: { running: 'h' } }),
      [['play', 'Play', BIG, true]]],
    ['install with held check of zero bytes', gv(), ctx({ checks: { g: { needed: true, total_bytes: 0 } } }),
      [['install', 'Install · 1 KB', BIG, false]]],
    ['install without check', gv(), ctx(), [['install', 'Install', BIG, false]]],
    ['install offline', gv(), ctx({ view: { offline: true } }), [['install', 'Install', BIG, true]]],
    ['install while another game installs', gv(), ctx({ view: { busy: 'h' } }), [['install', 'Install', BIG, true]]],
    ['disabled game with install right', gv({ state: 'disabled' }), ctx(), [['install', 'Install', BIG, false]]],
    ['disabled game without right', gv({ state: 'disabled', you: {} }), ctx(), [[null, 'No longer offered', BIG, true]]],
    ['no right', gv({ you: { install: false } }), ctx(), [[null, 'Not available', BIG, true]]],
  ];
  for (const [name, view, context, buttons] of cases) {
    it(name, () => assert.deepEqual(row(view, context), buttons));
  }
  it('gives the update button the build as tooltip', () => {
    const [update] = actionButtons(gv({}, { installed: true }), ctx({ checks: { g: { needed: true, build: 'tv-2' } } }));
    assert.equal(update.title, 'tv-2');
  });
});

describe('progress figures', () => {
  const cases = [
    ['nothing known', { phase: 'checking' }, false, ['0.0%', 0, 'Checking your files', '']],
    ['halfway downloading', { phase: 'downloading', done_bytes: 500, total_bytes: 1000, bytes_per_second: 2000000 }, false,
      ['50.0%', 50, 'Downloading', '1 KB of 1 KB · 2 MB/s']],
    ['speed only while downloading', { phase: 'assembling', done_bytes: 1, total_bytes: 3, bytes_per_second: 9 }, true,
      ['33.3%', 33, 'Putting the files together · paused', '1 KB of 1 KB']],
    ['no speed while paused', { phase: 'downloading', done_bytes: 500, total_bytes: 1000, bytes_per_second: 4000000 },
      true, ['50.0%', 50, 'Downloading · paused', '1 KB of 1 KB']],
    ['total unknown while downloading', { phase: 'downloading', bytes_per_second: 3000 }, false, ['0.0%', 0, 'Downloading', ' · 3 KB/s']],
    ['done above total', { phase: 'finishing', done_bytes: 5, total_bytes: 4 }, false, ['100.0%', 100, 'Finishing', '1 KB of 1 KB']],
    ['rounding of the value', { phase: 'x', done_bytes: 2, total_bytes: 3 }, false, ['66.7%', 67, 'Getting ready', '1 KB of 1 KB']],
  ];
  for (const [name, p, paused, [width, value, left, right]] of cases) {
    it(name, () => assert.deepEqual(progressFigures(p, paused), { width, value, left, right }));
  }
  const forward = [
    ['nothing shown yet', null, ['downloading', 5, 10], 5],
    ['further on in the phase', ['downloading', 3, 10], ['downloading', 5, 10], 5],
    ['a lower figure of the same phase', ['downloading', 7, 10], ['downloading', 2, 10], 7],
    ['a new phase starts from its own figure', ['checking', 10, 10], ['indexing', 0, 10], 0],
    ['the assembly after the download', ['downloading', 7, 10], ['assembling', 2, 10], 2],
    ['another total', ['downloading', 7, 10], ['downloading', 2, 20], 2],
  ];
  const report = ([phase, done, total]) => ({ phase, done_bytes: done, total_bytes: total, build: 'b2' });
  for (const [name, shown, p, done] of forward) {
    it(`moves the bar by phase: ${name}`, () => {
      const next = progressForward(shown && report(shown), report(p));
      assert.deepEqual(next, { ...report(p), done_bytes: done });
    });
  }
  it('labels every phase', () => {
    assert.deepEqual(['checking', 'indexing', 'patching', 'downloading', 'assembling', 'finishing', 'toString', undefined]
      .map(phaseLabel), ['Checking your files', 'Finding parts you already have', 'Patching', 'Downloading',
      'Putting the files together', 'Finishing', 'Getting ready', 'Getting ready']);
  });
  it('follows the launcher download', () => {
    assert.deepEqual(launcherProgressFigures(1000, null), { width: '0.0%', value: 0, size: '1 KB', installing: false });
    assert.deepEqual(launcherProgressFigures(1000, 0), { width: '0.0%', value: 0, size: '1 KB', installing: false });
    assert.deepEqual(launcherProgressFigures(3000, 3500),
      { width: '85.7%', value: 86, size: '3 KB of 4 KB', installing: false });
    assert.deepEqual(launcherProgressFigures(3500, 3500),
      { width: '100.0%', value: 100, size: '4 KB of 4 KB', installing: true });
  });
});

describe('offeredChannels', () => {
  const channels = [{ id: 'release' }, { id: 'beta' }, { id: 'alpha' }];
  const cases = [
    ['granted list in game order', { channels, you: { channels: ['alpha', 'release'] } }, 'release', ['release', 'alpha']],
    ['channel in use stays', { channels, you: { channels: ['release'] } }, 'beta', ['release', 'beta']],
    ['empty grant gives the first channel', { channels, you: { channels: [] } }, 'release', ['release']],
    ['empty grant keeps the one in use', { channels, you: { channels: [] } }, 'alpha', ['release', 'alpha']],
    ['no channels at all', { channels: [], you: { channels: ['release'] } }, 'release', []],
    ['granted ids the game lacks are dropped', { channels, you: { channels: ['nightly'] } }, 'release', ['release']],
  ];
  for (const [name, game, inUse, ids] of cases) {
    it(name, () => assert.deepEqual(offeredChannels(gv(game, { channel: inUse })), ids));
  }
});

describe('installFolder', () => {
  const cases = [
    ['/home/p/Games', 'Ember & Ash: Rising', '/', '/home/p/Games/Ember  Ash Rising'],
    ['/home/p/Games//', 'Thornvale', '/', '/home/p/Games/Thornvale'],
    ['/', 'Thornvale', '/', '/Thornvale'],
    ['D:\\', 'Ember & Ash: Rising', '\\', 'D:\\Ember  Ash Rising'],
    ['D:\\Games//', 'X', '\\', 'D:\\Games\\X'],
    ['/g', ' Spaced Out ', '/', '/g/ Spaced Out '],
    ['/g', 'under_score-dash', '/', '/g/under_score-dash'],
    ['/g', '..', '/', '/g/tv'],
    ['/g', '星', '/', '/g/tv'],
  ];
  for (const [chosen, name, separator, result] of cases) {
    it(`${chosen} + ${name}`, () => assert.equal(installFolder(chosen, { id: 'tv', name }, separator), result));
  }
  it('stays in the chosen folder when neither name nor id keep a character', () => {
    assert.equal(installFolder('/g/', { id: '..', name: '..' }, '/'), '/g');
  });
  it('takes the separator from the shell\'s own paths', () => {
    assert.equal(pathSeparator('/home/p/Games'), '/');
    assert.equal(pathSeparator('C:\\Users\\p\\Games'), '\\');
  });
});

describe('download limit field', () => {
  const shown = [[0, 0], [1500000, 2], [1499999, 1], [2000000, 2], [400000, 0]];
  for (const [bytes, field] of shown) {
    it(`${bytes} B/s shows ${field}`, () => assert.equal(limitToField(bytes), field));
  }
  const saved = [['2.5', 2000000], ['', 0], ['-3', 0], ['abc', 0], ['7', 7000000], ['0', 0], ['1e400', 0],
    ['1e30', 9007199254000000]];
  for (const [text, bytes] of saved) {
    it(`"${text}" saves ${bytes} B/s`, () => assert.equal(limitFromField(text), bytes));
  }
});

describe('installDoneText', () => {
  const cases = [
    [{ repair: true, changedFiles: 1 }, 'Repaired 1 file.'],
    [{ repair: true, changedFiles: 2 }, 'Repaired 2 files.'],
    [{ repair: true, changedFiles: 0 }, 'Every file checked out.'],
    [{ repair: false, build: 'tv-20250314', downloadedBytes: 999999 }, 'Thornvale (build of 14 Mar 2025) is ready.'],
    [{ repair: false, build: 'tv-20250314', downloadedBytes: 1000000 },
      'Thornvale (build of 14 Mar 2025) is ready: 1 MB downloaded.'],
  ];
  for (const [payload, text] of cases) {
    it(text, () => assert.equal(String(installDoneText(payload, 'Thornvale')).replace(/Mar 14, 2025|14 Mar 2025/, '14 Mar 2025'), text));
  }
  it('names a game that left the view "The game"', () => {
    assert.match(String(installDoneText({ build: 'b1', downloadedBytes: 0 }, undefined)), /^The game \(b1\) is ready\.$/);
  });
});
