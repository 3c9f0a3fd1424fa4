// Start-up, the refresh flow and its automatic update, the launcher check.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import * as f from './fixtures.js';
import { openLibrary, openPage, startEnvironment } from './harness.js';

let env;
before(async () => {
  env = await startEnvironment();
});
after(() => env.close());

const SIX_HOURS = 6 * 60 * 60 * 1000;

function needing(id, name, extra = {}) {
  return f.installedView({ id, name, ...extra });
}

describe('start-up', () => {
  it('asks in order, draws the library and selects the last game played', async (t) => {
    const a = f.installedView({ id: 'alder', name: 'Alder' });
    const b = f.installedView({ id: 'birch', name: 'Birch', you: { install: false, tester: false, channels: [] } });
    const c = f.gameView({ id: 'cedar', name: 'Cedar' });
    const v = f.view({ games: [a, b, c], lastGame: 'cedar' });
    const h = await openLibrary(env, { answers: f.baseAnswers({ view: v }) });
    t.after(() => h.close());
    const commands = await h.commands();
    assert.deepEqual(commands.slice(0, 4), ['get_product', 'get_view', 'check_launcher_update', 'refresh']);
    // Installed games with the install right are checked before the first drawing; then the shown game's details.
    assert.deepEqual((await h.calls('check_update')).map((x) => x.args.game), ['alder', 'cedar']);
    assert.deepEqual(commands.slice(4), ['check_update', 'server_status', 'check_update', 'news']);
    assert.equal(await h.text('#hero-title'), 'Cedar');
    assert.equal(await h.page.title(), 'QMW Launcher');
    await h.assertClean();
  });

  it('selects the first game when the last one is gone', async (t) => {
    const v = f.view({ games: [f.gameView({ id: 'alder', name: 'Alder' }), f.gameView({ id: 'birch', name: 'Birch' })],
      lastGame: 'gone' });
    const h = await openLibrary(env, { answers: f.baseAnswers({ view: v }) });
    t.after(() => h.close());
    assert.equal(await h.text('#hero-title'), 'Alder');
  });

  it('refreshes once and shows the sign-in screen when signed out', async (t) => {
    const h = await openLibrary(env, { answers: f.baseAnswers({ view: f.view({ signedIn: false }) }), waitFor: '#signin' });
    t.after(() => h.close());
    assert.deepEqual(await h.commands(), ['get_product', 'get_view', 'check_launcher_update', 'refresh']);
    await h.assertClean();
  });

  it('draws nothing when the product cannot be had', async (t) => {
    const h = await openPage(env, { answers: f.baseAnswers(), refusals: { get_product: 'no product' } });
    t.after(() => h.close());
    await h.waitForCall('get_product');
    await h.settleDown();
    assert.equal(await h.page.$eval('#app', (e) => e.innerHTML), '');
    assert.deepEqual(await h.commands(), ['get_product']);
  });

  it('waits at most 6 s for the launcher check and drops a late offer', async (t) => {
    const h = await openPage(env, { answers: f.baseAnswers(), held: ['check_launcher_update'], clock: 'paused' });
    t.after(() => h.close());
    await h.waitForPending('check_launcher_update');
    await h.page.clock.runFor(5990);
    await h.settleDown();
    assert.equal((await h.calls('refresh')).length, 0);
    assert.equal(await h.page.$eval('#app', (e) => e.innerHTML), '');
    await h.page.clock.runFor(20);
    await h.page.waitForSelector('.side');
    await h.release('check_launcher_update', { version: '1.0.2', notes: null });
    await h.settleDown();
    assert.equal(await h.page.$('.lu'), null);
    assert.equal(await h.page.$('#lu-bar'), null);
  });

  const offerCases = [
    ['nothing runs', {}, 'screen'],
    ['a game installs', { busy: 'thornvale' }, 'sidebar'],
    ['a game runs', { running: 'thornvale' }, 'sidebar'],
  ];
  for (const [name, overrides, where] of offerCases) {
    it(`offers a launcher update at start-up when ${name}`, async (t) => {
      const v = f.view({ games: [f.installedView()], ...overrides });
      const h = await openPage(env, { answers: f.baseAnswers({ view: v, check_launcher_update: { version: '1.0.2', notes: 'n' } }),
        held: ['install_launcher_update'] });
      t.after(() => h.close());
      if (where === 'screen') {
        await h.waitForPending('install_launcher_update');
        assert.equal(await h.text('#app.bare h1'), 'Updating the launcher');
        assert.equal((await h.calls('refresh')).length, 0);
      } else {
        await h.page.waitForSelector('.side .lu');
        assert.equal(await h.text('.lu strong'), 'Launcher update 1.0.2');
        assert.equal((await h.calls('install_launcher_update')).length, 0);
      }
    });
  }

  it('tells about a new launcher version from the 6-hour check, once per version', async (t) => {
    const h = await openPage(env, { answers: f.baseAnswers(), clock: 'paused' });
    t.after(() => h.close());
    await h.page.waitForSelector('.side');
    await h.settleDown();
    await h.page.clock.fastForward(SIX_HOURS);
    await h.settleDown();
    assert.deepEqual(await h.toasts(), []);
    await h.answer('check_launcher_update', { version: '1.0.2', notes: null });
    await h.page.clock.fastForward(SIX_HOURS);
    await h.page.waitForSelector('.lu');
    assert.deepEqual(await h.toasts(),
      [{ text: 'QMW Launcher 1.0.2 is ready. Update from the sidebar when you like.', error: false }]);
    await h.page.clock.fastForward(SIX_HOURS);
    await h.settleDown();
    assert.equal((await h.toasts()).length, 0);
    assert.equal((await h.calls('check_launcher_update')).length, 4);
  });
});

describe('automatic update', () => {
  it('starts only the first game in the view\'s order that needs an update', async (t) => {
    const v = f.view({ autoUpdate: true, games: [f.gameView({ id: 'cedar', name: 'Cedar' }), needing('alder', 'Alder'),
      needing('birch', 'Birch')] });
    const h = await openLibrary(env, { answers: f.baseAnswers({ view: v, start_install: null,
      check_update: f.check({ needed: true }) }) });
    t.after(() => h.close());
    await h.waitForCall('start_install');
    await h.settleDown();
    assert.deepEqual((await h.calls('start_install')).map((c) => c.args), [{ game: 'alder', verify: false }]);
  });

  const quiet = [
    ['automatic updates are off', { autoUpdate: false }],
    ['a game runs', { autoUpdate: true, running: 'cedar' }],
    ['the view is offline', { autoUpdate: true, offline: true }],
  ];
  for (const [name, overrides] of quiet) {
    it(`updates nothing when ${name}`, async (t) => {
      const v = f.view({ games: [needing('alder', 'Alder'), f.installedView({ id: 'cedar', name: 'Cedar' })], ...overrides });
      const h = await openLibrary(env, { answers: f.baseAnswers({ view: v, check_update: f.check({ needed: true }) }) });
      t.after(() => h.close());
      await h.settleDown();
      assert.equal((await h.calls('start_install')).length, 0);
      if (overrides.offline) assert.equal((await h.calls('check_update')).length, 0);
    });
  }

  it('never checks or updates an installed game without the install right', async (t) => {
    const v = f.view({ autoUpdate: true, games: [needing('alder', 'Alder', { you: { install: false, tester: false, channels: [] } })] });
    const h = await openLibrary(env, { answers: f.baseAnswers({ view: v, check_update: f.check({ needed: true }) }) });
    t.after(() => h.close());
    await h.settleDown();
    assert.deepEqual(await h.commands().then((c) => c.filter((x) => x === 'check_update' || x === 'start_install')), []);
  });

  it('waits for the earlier-launcher answer before updating', async (t) => {
    const v = f.view({ autoUpdate: true, legacyLauncher: true, games: [needing('alder', 'Alder')] });
    const h = await openLibrary(env, { answers: f.baseAnswers({ view: v, check_update: f.check({ needed: true }),
      start_install: null, answer_legacy: f.view({ autoUpdate: true, games: [needing('alder', 'Alder')] }) }),
    waitFor: 'dialog[open]' });
    t.after(() => h.close());
    await h.settleDown();
    assert.equal((await h.calls('start_install')).length, 0);
    await h.page.click('dialog [data-answer="no"]');
    await h.waitForCall('start_install');
    assert.deepEqual((await h.calls('start_install'))[0].args, { game: 'alder', verify: false });
  });

  it('shows a refused automatic update as an error', async (t) => {
    const v = f.view({ autoUpdate: true, games: [needing('alder', 'Alder')] });
    const h = await openLibrary(env, { answers: f.baseAnswers({ view: v, check_update: f.check({ needed: true }) }),
      refusals: { start_install: 'Close Alder before updating it.' } });
    t.after(() => h.close());
    await h.page.waitForSelector('.toast.err');
    assert.deepEqual(await h.toasts(), [{ text: 'Close Alder before updating it.', error: true }]);
    assert.equal(await h.page.$('#install-progress'), null);
  });
});
