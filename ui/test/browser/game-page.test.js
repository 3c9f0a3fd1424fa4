// The library list, the game page and its actions.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import * as f from './fixtures.js';
import { openLibrary, startEnvironment } from './harness.js';

let env;
before(async () => {
  env = await startEnvironment();
});
after(() => env.close());

function open(view, extra = {}, options = {}) {
  return openLibrary(env, { answers: f.baseAnswers({ view, ...extra }), ...options });
}

function argsOf(h, command) {
  return h.calls(command).then((calls) => calls.map((c) => c.args));
}

describe('library and game page', () => {
  it('selects a game: draws it, focuses its entry, then loads its details in order', async (t) => {
    const a = f.installedView({ id: 'alder', name: 'Alder' });
    const b = f.gameView({ id: 'birch', name: 'Birch', links: {} });
    const h = await open(f.view({ games: [a, b], lastGame: 'birch' }), {}, { held: [] });
    t.after(() => h.close());
    assert.equal(await h.text('#hero-title'), 'Birch');
    await h.hold('server_status');
    const before = (await h.calls()).length;
    await h.page.click('.library button[data-game="alder"]');
    await h.waitForPending('server_status');
    assert.equal(await h.page.evaluate(() => document.activeElement.dataset.game), 'alder');
    assert.equal(await h.page.$eval('.library [aria-current="page"]', (b) => b.dataset.game), 'alder');
    await h.release('server_status', f.status());
    await h.waitForCall('check_update', 3);
    await h.settleDown();
    const sent = (await h.calls()).slice(before).map((c) => [c.command, c.args]);
    assert.deepEqual(sent, [
      ['save_game_settings', { game: 'alder', last: true }],
      ['server_status', { game: 'alder' }],
      ['check_update', { game: 'alder' }],
      ['news', {}],
    ]);
    assert.equal(await h.text('#hero-title'), 'Alder');
    await h.assertClean();
  });

  it('draws the hero: eyebrow, pills, state text, update error and note', async (t) => {
    const g = f.installedView({ state: 'testers', studio: '', text: { notes: ['one', 'two'] } },
      { installedBuild: 'tv-20250314b', channel: 'beta' });
    const h = await open(f.view({ games: [g] }), {}, { refusals: { check_update: 'Couldn\'t check for updates.' } });
    t.after(() => h.close());
    await h.page.evaluate(() => { window.__note = document.querySelector('.note').textContent; });
    const hero = await h.page.evaluate(() => ({
      eyebrow: document.querySelector('.eyebrow').textContent,
      build: document.querySelector('.eyebrow .build').title,
      pills: [...document.querySelectorAll('.status-line .pill')].map((p) => p.textContent),
      error: document.querySelector('.update-err').textContent,
      labelled: document.querySelector('.hero').getAttribute('aria-labelledby'),
      state: document.querySelector('.library .gstate').textContent,
    }));
    assert.deepEqual(hero, {
      eyebrow: 'Quillfen Marrowby Works · Beta · build of 14 Mar 2025 (b)',
      build: 'tv-20250314b',
      pills: ['Testers only'],
      error: 'Couldn\'t check for updates.',
      labelled: 'hero-title',
      state: 'Installed',
    });
    await h.assertClean();
  });

  const stateCases = [
    ['coming soon, installed', f.installedView({ state: 'coming_soon', text: { comingSoon: 'This spring.' } }),
      'Coming soon', 'Coming soon', 'This spring.'],
    ['disabled, not installed, with the right', f.gameView({ state: 'disabled', text: { disabled: 'Gone west.' } }),
      'No longer offered', 'Install · 1 KB', 'Gone west.'],
    ['hidden, no right', f.gameView({ state: 'hidden', you: { install: false, tester: false, channels: [] } }),
      'Studio only', 'Not available', null],
  ];
  for (const [name, g, libraryText, mainButton, stateText] of stateCases) {
    it(`shows a game that is ${name}`, async (t) => {
      const h = await open(f.view({ games: [g] }));
      t.after(() => h.close());
      assert.equal(await h.text('.library .gstate'), libraryText);
      assert.equal(await h.page.$eval('.play-row button', (b) => b.textContent), mainButton);
      assert.equal(await h.page.$('#play'), null);
      const text = await h.page.$('.state-text');
      assert.equal(text ? await text.textContent() : null, stateText);
    });
  }

  it('shows an offline game page: Play instead of Update, the pill, nothing fetched', async (t) => {
    const g = f.installedView();
    const h = await open(f.view({ games: [g], offline: true }), { check_update: f.check({ needed: true, total_bytes: 5e8 }) });
    t.after(() => h.close());
    assert.equal(await h.text('.play-row'), 'Play');
    assert.deepEqual(await h.page.$$eval('.status-line .pill', (p) => p.map((x) => x.textContent)), ['Offline']);
    assert.deepEqual((await h.commands()).filter((c) => ['server_status', 'news', 'check_update'].includes(c)), []);
    assert.equal(await h.page.$eval('#verify', (b) => b.disabled), true);
    assert.equal(await h.page.$eval('#channel', (s) => s.disabled), true);
  });

  it('shows build notes, else the latest news, else the placeholder', async (t) => {
    const g = f.installedView();
    const news = [{ id: 1, slug: 'spring-fair', title: 'Spring fair', summary: 'Stalls open.', publish_at: '' }];
    const h = await open(f.view({ games: [g] }), { news, check_update: f.check({ notes: '## Fixes\n- *eels* behave\n- `fog` lifts' }) });
    t.after(() => h.close());
    const card = () => h.page.evaluate(() => ({
      title: document.getElementById('notes-title').textContent,
      md: document.querySelector('.notes-body').classList.contains('md'),
      body: document.querySelector('.notes-body').innerHTML,
      links: [...document.querySelectorAll('.notes-links button')].map((b) => b.textContent),
    }));
    assert.deepEqual(await card(), { title: 'Notes for this build', md: true,
      body: '<h3>Fixes</h3><ul><li><em>eels</em> behave</li><li><code>fog</code> lifts</li></ul>',
      links: ['All patch notes', 'Read it'] });
    await h.answer('check_update', f.check());
    await h.page.click('.library button[data-game]');
    await h.waitForCall('check_update', 3);
    await h.settleDown();
    assert.deepEqual(await card(), { title: 'News', md: false,
      body: '<span class="hand">Latest news</span>\n<strong>Spring fair</strong>\nStalls open.',
      links: ['All patch notes', 'Read it'] });
    await h.page.click('button[data-slug]');
    await h.page.click('#patch-notes');
    await h.waitForCall('open_site', 2).catch(() => {});
    assert.deepEqual((await argsOf(h, 'open_site')).slice(0, 1), [{ game: 'thornvale', link: 'news', slug: 'spring-fair' }]);
    assert.equal((await h.calls('news')).length, 1);
  });

  it('shows the placeholder when there is neither notes nor news', async (t) => {
    const g = f.gameView({ links: {} });
    const h = await open(f.view({ games: [g] }));
    t.after(() => h.close());
    assert.equal(await h.text('.notes-body'), 'Patch notes for each build appear here.');
    assert.equal(await h.page.$('.notes-links'), null);
    assert.equal((await h.calls('news')).length, 0);
  });
});

describe('game actions', () => {
  it('installs: progress, pause and resume keeping focus, done toast and focus on Play', async (t) => {
    const h = await open(f.view(), { start_install: null, pause_install: null });
    t.after(() => h.close());
    await h.page.click('#install');
    await h.emit('install-progress', { game: 'thornvale',
      progress: f.progress({ done_bytes: 250000000, total_bytes: 1000000000 }) });
    await h.page.click('#pause');
    await h.page.waitForSelector('#pause:text("Resume")');
    assert.equal(await h.focusedId(), 'pause');
    assert.equal(await h.text('#install-progress .meta span'), 'Downloading · paused');
    await h.emit('install-progress', { game: 'thornvale',
      progress: f.progress({ done_bytes: 300000000, total_bytes: 1000000000, bytes_per_second: 4000000 }) });
    assert.deepEqual(await h.page.$$eval('#install-progress .meta span', (s) => s.map((e) => e.textContent)),
      ['Downloading · paused', '300 MB of 1.00 GB']);
    await h.page.click('#pause');
    await h.page.waitForSelector('#pause:text("Pause")');
    assert.equal(await h.focusedId(), 'pause');
    assert.deepEqual(await argsOf(h, 'pause_install'), [{ paused: true }, { paused: false }]);
    await h.screenshot('game-page-installing');
    await h.answer('get_view', f.view({ games: [f.installedView({}, { installedBuild: 'tv-20250402' })] }));
    await h.emit('install-done', { build: 'tv-20250402', changedFiles: 12, downloadedBytes: 734000000, game: 'thornvale',
      repair: false, reusedBytes: 0, seconds: 40 });
    await h.page.waitForSelector('#play');
    assert.equal(await h.focusedId(), 'play');
    assert.deepEqual(await h.toasts(), [{ text: 'Thornvale (build of 2 Apr 2025) is ready: 734 MB downloaded.', error: false }]);
    await h.assertClean();
  });

  it('stops at once and shows the notice when the install ends cancelled', async (t) => {
    const h = await open(f.view(), { start_install: null, cancel_install: null });
    t.after(() => h.close());
    await h.page.click('#install');
    await h.page.click('#cancel');
    await h.waitForCall('cancel_install');
    assert.deepEqual(await argsOf(h, 'cancel_install'), [{}]);
    await h.emit('install-error', { cancelled: true, game: 'thornvale', message: 'cancelled' });
    await h.page.waitForSelector('.toast');
    assert.equal((await h.toasts())[0].text, 'Stopped. Press Install or Update to carry on where it left off.');
    assert.equal(await h.page.$('#install-progress'), null);
  });

  it('verifies an installed game and reports what it repaired', async (t) => {
    const installed = f.view({ games: [f.installedView()] });
    const h = await open(installed, { start_install: null });
    t.after(() => h.close());
    await h.page.click('#verify');
    assert.deepEqual(await argsOf(h, 'start_install'), [{ game: 'thornvale', verify: true }]);
    await h.emit('install-done', { build: 'tv-20250314', changedFiles: 1, downloadedBytes: 10, game: 'thornvale',
      repair: true, reusedBytes: 0, seconds: 2 });
    await h.page.waitForSelector('.toast');
    assert.deepEqual(await h.toasts(), [{ text: 'Repaired 1 file.', error: false }]);
  });

  it('plays: launch, then the view, then "Playing…"', async (t) => {
    const h = await open(f.view({ games: [f.installedView()] }), { launch: null });
    t.after(() => h.close());
    await h.answer('get_view', f.view({ games: [f.installedView()], running: 'thornvale' }));
    const before = (await h.calls()).length;
    await h.page.click('#play');
    await h.page.waitForSelector('.play-row button:text("Playing…")');
    assert.deepEqual((await h.calls()).slice(before).map((c) => c.command), ['launch', 'get_view']);
    assert.equal(await h.text('.library .gstate'), 'Playing');
  });

  it('offers Update with its size and Play this build', async (t) => {
    const h = await open(f.view({ games: [f.installedView()] }),
      { check_update: f.check({ needed: true, build: 'tv-20250402', total_bytes: 1250000000 }), launch: null });
    t.after(() => h.close());
    assert.deepEqual(await h.page.$$eval('.play-row button', (bs) => bs.map((b) => [b.id, b.textContent, b.title])),
      [['install', 'Update · 1.25 GB', 'tv-20250402'], ['play-anyway', 'Play this build', '']]);
    assert.equal(await h.text('.library .gstate'), 'Update ready');
    await h.page.click('#play-anyway');
    await h.waitForCall('launch');
  });

  it('rolls back only when confirmed, then checks for updates again', async (t) => {
    const g = f.installedView({}, { canRollBack: true });
    const h = await open(f.view({ games: [g] }), { rollback: f.view({ games: [f.installedView()] }) });
    t.after(() => h.close());
    await h.page.click('#rollback');
    const dialog = await h.page.$eval('dialog[open]', (d) => [d.querySelector('h2').textContent,
      d.querySelector('p').textContent, [...d.querySelectorAll('button')].map((b) => `${b.textContent}|${b.className}`),
      document.activeElement.textContent]);
    assert.deepEqual(dialog, ['Go back a build?', 'This puts back the files from before the last update.',
      ['Cancel|btn', 'Roll back|btn primary'], 'Cancel']);
    await h.page.click('dialog [data-answer="no"]');
    await h.settleDown();
    assert.equal((await h.calls('rollback')).length, 0);
    const checks = (await h.calls('check_update')).length;
    await h.page.click('#rollback');
    await h.page.click('dialog [data-answer="yes"]');
    await h.page.waitForSelector('.toast');
    await h.settleDown();
    assert.deepEqual(await argsOf(h, 'rollback'), [{ game: 'thornvale' }]);
    assert.equal((await h.calls('check_update')).length, checks + 1);
    assert.deepEqual(await h.toasts(), [{ text: 'Rolled back to the previous build.', error: false }]);
    assert.equal(await h.page.$eval('#rollback', (b) => b.disabled), true);
    await h.assertClean();
  });

  it('uninstalls through its danger dialog', async (t) => {
    const h = await open(f.view({ games: [f.installedView()] }), { uninstall: f.view() });
    t.after(() => h.close());
    await h.page.click('#uninstall');
    assert.deepEqual(await h.page.$eval('dialog[open]', (d) => [d.querySelector('h2').textContent,
      d.querySelector('p').textContent, d.querySelector('[data-answer="yes"]').className]),
    ['Uninstall Thornvale?', 'The game files are removed. Your saves and settings stay on this PC.', 'btn danger']);
    await h.screenshot('uninstall-dialog');
    await h.page.click('dialog [data-answer="yes"]');
    await h.page.waitForSelector('.toast');
    assert.deepEqual(await h.toasts(), [{ text: 'Thornvale was uninstalled.', error: false }]);
    assert.equal(await h.page.$('#uninstall'), null);
  });

  it('shows a refused action as an error and leaves the page alone', async (t) => {
    const h = await open(f.view({ games: [f.installedView()] }), {}, {
      refusals: { open_site: 'That link isn\'t available.', uninstall: 'Close Thornvale first.' } });
    t.after(() => h.close());
    await h.page.click('#site');
    await h.page.click('#uninstall');
    await h.page.click('dialog [data-answer="yes"]');
    await h.page.waitForFunction(() => document.querySelectorAll('.toast.err').length === 2);
    assert.deepEqual((await h.toasts()).map((x) => x.text), ['That link isn\'t available.', 'Close Thornvale first.']);
    assert.deepEqual(await argsOf(h, 'open_site'), [{ game: 'thornvale', link: 'site' }]);
  });
});

describe('this install card', () => {
  it('lists its rows and the disabled rules of an installed game', async (t) => {
    const g = f.installedView({ you: { install: true, tester: false, channels: [] } },
      { channel: 'beta', installDir: '/mnt/fast disk/Games/Thornvale', freeBytes: null });
    const h = await open(f.view({ games: [g] }));
    t.after(() => h.close());
    const card = await h.page.evaluate(() => {
      const c = document.querySelector('section[aria-labelledby="install-title"]');
      return {
        title: c.querySelector('h2').textContent,
        options: [...c.querySelectorAll('#channel option')].map((o) => [o.value, o.textContent, o.selected]),
        about: c.querySelector('#channel-about').textContent,
        folder: c.querySelector('.val.path').innerHTML,
        folderTitle: c.querySelector('.val.path').title,
        change: [c.querySelector('#folder').disabled, c.querySelector('#folder').title],
        free: [...c.querySelectorAll('.row')][2].textContent,
        files: ['verify', 'rollback', 'uninstall'].map((id) => [id, c.querySelector(`#${id}`).disabled]),
        links: [...c.querySelectorAll('.row:last-child button')].map((b) => b.textContent),
        selectable: getComputedStyle(c.querySelector('.val.path')).userSelect,
        notSelectable: getComputedStyle(c.querySelector('h2')).userSelect,
      };
    });
    assert.deepEqual(card, {
      title: 'This install',
      options: [['release', 'Release', false], ['beta', 'Beta', true]],
      about: 'Next month\'s build, a little rough.',
      folder: '/<wbr>mnt/<wbr>fast disk/<wbr>Games/<wbr>Thornvale',
      folderTitle: '/mnt/fast disk/Games/Thornvale',
      change: [true, 'Uninstall the game first to move it'],
      free: 'Free space—',
      files: [['verify', false], ['rollback', true], ['uninstall', false]],
      links: ['Website', 'Support'],
      selectable: 'text',
      notSelectable: 'none',
    });
  });

  it('changes the channel, keeps the focus and names the build to switch to', async (t) => {
    const g = f.installedView();
    const h = await open(f.view({ games: [g] }));
    t.after(() => h.close());
    await h.answer('save_game_settings', f.view({ games: [f.installedView({}, { channel: 'beta' })] }));
    await h.answer('check_update', f.check({ channel: 'beta', needed: true, build: 'tv-20250314', total_bytes: 3e6 }));
    await h.page.selectOption('#channel', 'beta');
    await h.page.waitForSelector('.toast');
    assert.deepEqual((await argsOf(h, 'save_game_settings')).at(-1), { game: 'thornvale', channel: 'beta' });
    assert.deepEqual(await h.toasts(), [{ text: 'Beta has the build of 14 Mar 2025. Press Update to switch.', error: false }]);
    assert.equal(await h.focusedId(), 'channel');
    assert.equal(await h.text('#install'), 'Update · 3 MB');
  });

  it('changes the channel of a game not installed without a toast', async (t) => {
    const h = await open(f.view());
    t.after(() => h.close());
    await h.answer('save_game_settings', f.view({ games: [f.gameView({}, { channel: 'beta' })] }));
    await h.answer('check_update', f.check({ channel: 'beta', needed: true, total_bytes: 7e9 }));
    await h.page.selectOption('#channel', 'beta');
    await h.page.waitForSelector('#install:text("Install · 7.00 GB")');
    assert.deepEqual(await h.toasts(), []);
  });

  it('says nothing when the channel change is refused', async (t) => {
    const h = await open(f.view({ games: [f.installedView()] }));
    t.after(() => h.close());
    await h.refuse('save_game_settings', 'Wait for the install to finish, or stop it first.');
    await h.page.selectOption('#channel', 'beta');
    await h.waitForCall('save_game_settings', 1);
    await h.settleDown();
    assert.deepEqual(await h.toasts(), []);
    assert.equal(await h.page.$eval('#channel', (s) => s.value), 'beta');
    await h.assertClean();
  });

  it('picks a folder and saves the game folder inside it', async (t) => {
    const h = await open(f.view({ games: [f.gameView({ name: 'Ember & Ash: Rising' })] }));
    t.after(() => h.close());
    await h.answer('dialog:open', null);
    await h.page.click('#folder');
    await h.waitForCall('dialog:open');
    await h.settleDown();
    assert.equal((await h.calls('save_game_settings')).length, 0);
    await h.answer('dialog:open', '/mnt/games//');
    await h.page.click('#folder');
    await h.waitForCall('save_game_settings', 1);
    assert.deepEqual(await argsOf(h, 'dialog:open'), Array(2).fill({ options: { directory: true,
      title: 'Choose where to install Ember & Ash: Rising', defaultPath: '/home/player/.local/share/QMW Launcher/Games' } }));
    assert.deepEqual((await argsOf(h, 'save_game_settings')).at(-1),
      { game: 'thornvale', installDir: '/mnt/games/Ember  Ash Rising' });
  });

  it('opens the game\'s pages', async (t) => {
    const g = f.gameView({ state: 'coming_soon' });
    const h = await open(f.view({ games: [g] }), { open_site: null });
    t.after(() => h.close());
    for (const id of ['store', 'site', 'game-support', 'patch-notes']) await h.page.click(`#${id}`);
    await h.waitForCall('open_site', 4);
    assert.deepEqual((await argsOf(h, 'open_site')).map((a) => a.link), ['store', 'site', 'support', 'patchNotes']);
  });
});
