// Installs as the page starts them, and the shell's install and game events.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import * as f from './fixtures.js';
import { openLibrary, startEnvironment } from './harness.js';

let env;
before(async () => {
  env = await startEnvironment();
});
after(() => env.close());

function bar(h) {
  return h.page.evaluate(() => {
    const block = document.getElementById('install-progress');
    if (!block) return null;
    return {
      width: block.querySelector('.bar i').style.width,
      value: block.getAttribute('aria-valuenow'),
      label: block.getAttribute('aria-label'),
      texts: [...block.querySelectorAll('.meta > span')].map((s) => s.textContent),
    };
  });
}

describe('install progress', () => {
  it('shows the install at once and patches the bar in place, keeping the focus', async (t) => {
    const h = await openLibrary(env, { answers: f.baseAnswers({ start_install: null }), held: ['start_install'] });
    t.after(() => h.close());
    await h.page.click('#install');
    assert.equal(await h.focusedId(), 'pause');
    assert.deepEqual(await bar(h), { width: '0%', value: '0', label: 'Install progress', texts: ['Checking your files', ''] });
    assert.equal(await h.text('.library .gstate'), 'Installing…');
    await h.page.evaluate(() => { document.getElementById('pause').dataset.kept = 'yes'; });
    // Progress may arrive before start_install answers.
    await h.emit('install-progress', { game: 'thornvale',
      progress: f.progress({ done_bytes: 500000000, total_bytes: 1000000000, bytes_per_second: 2000000 }) });
    assert.deepEqual(await bar(h), { width: '50%', value: '50', label: 'Install progress',
      texts: ['Downloading', '500 MB of 1.00 GB · 2 MB/s'] });
    await h.release('start_install');
    await h.emit('install-progress', { game: 'thornvale',
      progress: f.progress({ phase: 'assembling', done_bytes: 999000000, total_bytes: 1000000000, bytes_per_second: 5 }) });
    assert.deepEqual(await bar(h), { width: '99.9%', value: '100', label: 'Install progress',
      texts: ['Putting the files together', '999 MB of 1.00 GB'] });
    assert.equal(await h.focusedId(), 'pause');
    assert.equal(await h.page.$eval('#pause', (b) => b.dataset.kept), 'yes');
    assert.deepEqual((await h.calls('start_install')).map((c) => c.args), [{ game: 'thornvale', verify: false }]);
    await h.assertClean();
  });

  it('follows another game\'s install without redrawing the page', async (t) => {
    const a = f.gameView({ id: 'alder', name: 'Alder' });
    const b = f.gameView({ id: 'birch', name: 'Birch' });
    const h = await openLibrary(env, { answers: f.baseAnswers({ view: f.view({ games: [a, b] }) }) });
    t.after(() => h.close());
    const states = () => h.page.$$eval('.library .gstate', (s) => s.map((e) => e.textContent));
    await h.page.evaluate(() => { document.querySelector('.hero').dataset.kept = 'yes'; });
    await h.emit('install-progress', { game: 'birch', progress: f.progress() });
    assert.deepEqual(await states(), ['Ready to install', 'Ready to install']);
    assert.equal(await h.page.$eval('.hero', (e) => e.dataset.kept), 'yes');
    await h.page.click('.library button[data-game="alder"]');
    assert.deepEqual(await states(), ['Ready to install', 'Installing…']);
    assert.equal(await h.page.$('#install-progress'), null);
    await h.assertClean();
  });

  it('takes the shown install back when the shell refuses it', async (t) => {
    const h = await openLibrary(env, { answers: f.baseAnswers(), refusals: { start_install: 'An install is already running.' } });
    t.after(() => h.close());
    await h.page.click('#install');
    await h.page.waitForSelector('.toast.err');
    assert.deepEqual(await h.toasts(), [{ text: 'An install is already running.', error: true }]);
    assert.equal(await bar(h), null);
    assert.equal(await h.text('#install'), 'Install · 1 KB');
    await h.assertClean();
  });
});

describe('install-done, install-error and game-exited', () => {
  it('announces each kind of finished install and focuses Play', async (t) => {
    const installed = f.view({ games: [f.installedView()] });
    const h = await openLibrary(env, { answers: f.baseAnswers() });
    t.after(() => h.close());
    await h.answer('get_view', installed);
    const cases = [
      [{ repair: true, changedFiles: 1 }, 'Repaired 1 file.'],
      [{ repair: true, changedFiles: 2 }, 'Repaired 2 files.'],
      [{ repair: true, changedFiles: 0 }, 'Every file checked out.'],
      [{ repair: false, build: 'tv-20250402', downloadedBytes: 999999 }, 'Thornvale (build of 2 Apr 2025) is ready.'],
      [{ repair: false, build: 'tv-20250402b-hotfix', downloadedBytes: 1000000 },
        'Thornvale (build of 2 Apr 2025 (b)) is ready: 1 MB downloaded.'],
      [{ game: 'gone', repair: false, build: 'x', downloadedBytes: 0 }, 'The game (x) is ready.'],
    ];
    for (const [payload, text] of cases) {
      const views = (await h.calls('get_view')).length;
      const checks = (await h.calls('check_update')).length;
      await h.emit('install-done', { game: 'thornvale', build: 'b', changedFiles: 0, downloadedBytes: 0, reusedBytes: 0,
        seconds: 3, ...payload });
      await h.page.waitForFunction((n) => document.querySelectorAll('.toast').length >= n, cases.indexOf(payload) + 1);
      const toasts = await h.toasts();
      assert.deepEqual(toasts[toasts.length - 1], { text, error: false });
      assert.equal((await h.calls('get_view')).length, views + 1);
      const expectedChecks = payload.game === 'gone' ? checks : checks + 1;
      assert.equal((await h.calls('check_update')).length, expectedChecks);
    }
    assert.equal(await h.focusedId(), 'play');
    await h.assertClean();
  });

  it('shows a stopped install as a notice and a failure as an error', async (t) => {
    const h = await openLibrary(env, { answers: f.baseAnswers() });
    t.after(() => h.close());
    await h.emit('install-error', { game: 'thornvale', message: 'cancelled', cancelled: true });
    await h.page.waitForSelector('.toast');
    const message = 'Not enough free space on <img src=x onerror="window.__pwned=1">.';
    await h.emit('install-error', { game: 'thornvale', message, cancelled: false });
    await h.page.waitForSelector('.toast.err');
    assert.deepEqual(await h.toasts(), [
      { text: 'Stopped. Press Install or Update to carry on where it left off.', error: false },
      { text: message, error: true },
    ]);
    assert.deepEqual(await h.page.evaluate(() => [document.querySelectorAll('.toasts *:not(.toast)').length,
      window.__pwned]), [0, undefined]);
    await h.assertClean();
  });

  it('stops an event handler whose view cannot be had', async (t) => {
    const h = await openLibrary(env, { answers: f.baseAnswers({ start_install: null }) });
    t.after(() => h.close());
    await h.page.click('#install');
    await h.refuse('get_view', 'The launcher is busy.');
    await h.emit('install-done', { game: 'thornvale', build: 'b', changedFiles: 0, downloadedBytes: 0, reusedBytes: 0,
      seconds: 1, repair: false });
    await h.emit('install-error', { game: 'thornvale', message: 'x', cancelled: false });
    await h.waitForCall('get_view', 3);
    await h.settleDown();
    assert.deepEqual(await h.toasts(), []);
    // Nothing was drawn again: the bar of the ended install is still on the page.
    assert.notEqual(await bar(h), null);
    await h.assertClean();
  });

  const ends = [
    ['install-done', { game: 'thornvale', build: 'tv-20250402', changedFiles: 3, downloadedBytes: 0, reusedBytes: 0,
      seconds: 2, repair: false }],
    ['install-error', { game: 'thornvale', message: 'The download failed.', cancelled: false }],
  ];
  for (const [event, payload] of ends) {
    it(`drops progress that comes after ${event}, until the game's next install`, async (t) => {
      const h = await openLibrary(env, { answers: f.baseAnswers({ start_install: null }) });
      t.after(() => h.close());
      const late = { game: 'thornvale', progress: f.progress({ done_bytes: 5, total_bytes: 10 }) };
      await h.page.click('#install');
      await h.waitForCall('start_install');
      await h.hold('get_view');
      await h.emit(event, payload);
      await h.waitForPending('get_view');
      // One late event while the handler waits for the view, one after it drew.
      await h.emit('install-progress', late);
      await h.unhold('get_view');
      await h.release('get_view', f.view());
      await h.page.waitForSelector('.toast');
      await h.settleDown();
      await h.emit('install-progress', late);
      await h.settleDown();
      assert.equal(await bar(h), null);
      assert.deepEqual(await h.page.$$eval('.play-row button', (bs) => bs.map((b) => b.id)), ['install']);
      assert.equal(await h.text('.library .gstate'), 'Ready to install');
      await h.page.click('.library button[data-game="thornvale"]');
      await h.settleDown();
      assert.equal(await bar(h), null);
      await h.page.click('#install');
      await h.emit('install-progress', late);
      assert.equal((await bar(h)).width, '50%');
      await h.assertClean();
    });
  }

  it('turns to the next note after a game ends', async (t) => {
    const running = f.view({ games: [f.installedView()], running: 'thornvale' });
    const h = await openLibrary(env, { answers: f.baseAnswers({ view: running }) });
    t.after(() => h.close());
    assert.equal(await h.text('.library .gstate'), 'Playing');
    assert.equal(await h.page.$eval('.play-row button', (b) => [b.textContent, b.disabled].join()), 'Playing…,true');
    const first = await h.text('.note');
    await h.answer('get_view', f.view({ games: [f.installedView()] }));
    await h.emit('game-exited', { code: 0, game: 'thornvale' });
    await h.page.waitForSelector('#play');
    assert.notEqual(await h.text('.note'), first);
    assert.ok(['Mind the eels.', 'Bring a lantern.'].includes(first));
    await h.assertClean();
  });

  it('shows a refusal that is not text as its text form', async (t) => {
    const h = await openLibrary(env, { answers: f.baseAnswers({ view: f.view({ games: [f.installedView()] }) }),
      refusals: { launch: { code: 7 } } });
    t.after(() => h.close());
    await h.page.click('#play');
    await h.page.waitForSelector('.toast.err');
    assert.deepEqual(await h.toasts(), [{ text: '{"code":7}', error: true }]);
  });
});
