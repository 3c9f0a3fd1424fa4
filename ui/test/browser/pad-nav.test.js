// Keyboard arrows and the game controller, with a stubbed Gamepad API.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import * as f from './fixtures.js';
import { openLibrary, startEnvironment } from './harness.js';

let env;
before(async () => {
  env = await startEnvironment();
});
after(() => env.close());

function gamepadStub() {
  window.__pads = [];
  Object.defineProperty(Navigator.prototype, 'getGamepads', { value: () => window.__pads, configurable: true });
  window.__moves = 0;
  document.addEventListener('focusin', () => { window.__moves += 1; });
}

const A = 0;
const B = 1;
const LB = 4;
const RB = 5;
const START = 9;
const UP = 12;
const DOWN = 13;

function setPads(h, pads) {
  return h.page.evaluate((list) => {
    window.__pads = list.map((p) => p && {
      mapping: p.mapping ?? 'standard',
      axes: p.axes ?? [0, 0, 0, 0],
      buttons: Array.from({ length: 17 }, (_, i) => ({ pressed: (p.pressed || []).includes(i), value: 0 })),
    });
  }, pads);
}

async function press(h, button, pads = null) {
  await setPads(h, pads ? pads(button) : [{ pressed: [button] }]);
  await h.page.clock.runFor(34);
  await setPads(h, pads ? pads(null) : [{ pressed: [] }]);
  await h.page.clock.runFor(34);
  await h.settleDown();
}

function openPad(view, extra = {}, options = {}) {
  return openLibrary(env, { answers: f.baseAnswers({ view, ...extra }), gamepads: gamepadStub, clock: 'paused', ...options });
}

function focused(h) {
  return h.page.evaluate(() => {
    const el = document.activeElement;
    return el.id || el.dataset.page || el.dataset.game || el.tagName;
  });
}

// Every control that draws a focus ring, the controller's mark included.
function ringed(h) {
  return h.page.evaluate(() => Array.from(document.querySelectorAll('*')).filter((el) => {
    const style = getComputedStyle(el);
    return style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0;
  }).map((el) => el.id || el.dataset.answer || el.tagName));
}

describe('keyboard arrows', () => {
  it('move by screen position and leave fields, selects and boxes alone', async (t) => {
    const h = await openLibrary(env, { answers: f.baseAnswers({ view: f.view({ games: [f.installedView()] }) }) });
    t.after(() => h.close());
    await h.page.focus('#channel');
    await h.page.keyboard.press('ArrowRight');
    assert.equal(await focused(h), 'channel');
    await h.page.click('button[data-page="settings"]');
    for (const id of ['limit', 'auto']) {
      await h.page.focus(`#${id}`);
      await h.page.keyboard.press('ArrowDown');
      assert.equal(await focused(h), id);
    }
    await h.page.focus('#open-library');
    const route = [['ArrowDown', 'open-data'], ['ArrowDown', 'signout'], ['ArrowLeft', 'account'], ['ArrowRight', 'signout'],
      ['ArrowUp', 'open-data']];
    for (const [key, id] of route) {
      await h.page.keyboard.press(key);
      assert.equal(await focused(h), id, key);
    }
    assert.deepEqual(await h.page.$$eval('.pad-focus', (els) => els.map((e) => e.id)), ['open-data']);
    await h.page.mouse.down();
    await h.page.mouse.up();
    assert.deepEqual(await h.page.$$eval('.pad-focus', (els) => els.length), 0);
    await h.assertClean();
  });

  it('focus the first control when nothing is focused', async (t) => {
    const h = await openLibrary(env, { answers: f.baseAnswers() });
    t.after(() => h.close());
    await h.page.evaluate(() => document.activeElement.blur());
    await h.page.keyboard.press('ArrowUp');
    assert.equal(await focused(h), 'thornvale');
  });
});

describe('choosing a game', () => {
  const ways = [
    ['Enter', (h) => h.page.keyboard.press('ArrowDown'), (h) => h.page.keyboard.press('ArrowUp'),
      (h) => h.page.keyboard.press('Enter')],
    ['the controller', (h) => press(h, DOWN), (h) => press(h, UP), (h) => press(h, A)],
  ];
  // Moves down before choosing and while the details load, the game shown
  // and the entry focused at the end.
  const plays = [
    ['leaves the focus on the chosen entry once its details are in', 3, 0, 'CEDAR', 'cedar'],
    ['keeps the focus where the player moved on to while the details load', 1, 2, 'ALDER', 'cedar'],
  ];
  for (const [name, down, up, choose] of ways) {
    for (const [what, before, during, title, at] of plays) {
      it(`with ${name} ${what}`, async (t) => {
        const games = ['alder', 'birch', 'cedar'].map((id) => f.gameView({ id, name: id.toUpperCase() }));
        const h = await openPad(f.view({ games }));
        t.after(() => h.close());
        await h.page.evaluate(() => document.activeElement.blur());
        for (let i = 0; i < before; i += 1) await down(h);
        await h.hold('check_update');
        await choose(h);
        await h.waitForPending('check_update');
        for (let i = 0; i < during; i += 1) await down(h);
        assert.equal(await focused(h), at);
        await h.release('check_update', f.check());
        await h.settleDown();
        assert.equal(await h.text('#hero-title'), title);
        assert.equal(await focused(h), at);
        assert.deepEqual(await h.page.$$eval('.pad-focus', (els) => els.map((e) => e.dataset.game)), [at]);
        await up(h);
        assert.equal(await focused(h), 'birch');
        await h.assertClean();
      });
    }
  }
});

describe('the focus across renders', () => {
  const events = [
    ['install-done', { game: 'thornvale', build: 'tv-20250402', changedFiles: 0, downloadedBytes: 0, reusedBytes: 0,
      seconds: 1, repair: true }],
    ['install-error', { game: 'thornvale', message: 'The download failed.', cancelled: false }],
    ['game-exited', { code: 0, game: 'thornvale' }],
  ];
  for (const [event, payload] of events) {
    it(`stays on its control, ring and all, through the render after ${event}`, async (t) => {
      const v = f.view({ games: [f.installedView({}, { canRollBack: true })] });
      const h = await openPad(v);
      t.after(() => h.close());
      await h.page.focus('#verify');
      await h.page.keyboard.press('ArrowRight');
      assert.equal(await focused(h), 'rollback');
      await h.hold('get_view');
      await h.emit(event, payload);
      await h.waitForPending('get_view');
      await h.release('get_view', v);
      await h.settleDown();
      assert.equal(await focused(h), 'rollback');
      assert.deepEqual(await h.page.$$eval('.pad-focus', (els) => els.map((e) => e.id)), ['rollback']);
      await h.page.keyboard.press('ArrowRight');
      assert.equal(await focused(h), 'uninstall');
      await h.assertClean();
    });
  }

  it('comes back to "Change…" once the chosen install folder is saved', async (t) => {
    const chosen = f.view({ games: [f.gameView({}, { installDir: '/mnt/games/Thornvale', customFolder: true })] });
    const h = await openPad(f.view(), {}, { held: ['dialog:open', 'save_game_settings'] });
    t.after(() => h.close());
    await h.page.focus('#folder');
    await h.page.keyboard.press('Enter');
    await h.waitForPending('dialog:open');
    await h.release('dialog:open', '/mnt/games');
    await h.waitForPending('save_game_settings');
    await h.release('save_game_settings', chosen);
    await h.settleDown();
    assert.equal(await h.page.$eval('#folder', (b) => b.previousElementSibling.querySelector('.path').title),
      '/mnt/games/Thornvale');
    assert.equal(await focused(h), 'folder');
    await h.page.keyboard.press('ArrowDown');
    assert.equal(await focused(h), 'game-support');
    await h.assertClean();
  });
});

describe('game controller', () => {
  it('shows the hint while connected, across renders', async (t) => {
    const h = await openPad(f.view());
    t.after(() => h.close());
    const hint = () => h.page.$eval('#pad-hint', (e) => e.classList.contains('on'));
    assert.equal(await hint(), false);
    await setPads(h, [{}]);
    await h.page.evaluate(() => window.dispatchEvent(new Event('gamepadconnected')));
    assert.equal(await hint(), true);
    await h.page.click('button[data-page="settings"]');
    assert.equal(await hint(), true);
    await setPads(h, [null]);
    await h.page.evaluate(() => window.dispatchEvent(new Event('gamepaddisconnected')));
    assert.equal(await hint(), false);
  });

  it('switches pages with LB and RB and goes back with B', async (t) => {
    const h = await openPad(f.view());
    t.after(() => h.close());
    const steps = [[RB, 'settings'], [RB, 'thornvale'], [LB, 'settings'], [B, 'thornvale'], [B, 'thornvale']];
    for (const [button, target] of steps) {
      await press(h, button);
      assert.equal(await focused(h), target);
    }
    assert.equal(await h.text('#hero-title'), 'Thornvale');
  });

  it('answers an open dialog with B as its cancel button', async (t) => {
    const h = await openPad(f.view({ games: [f.installedView()] }), { uninstall: f.view() });
    t.after(() => h.close());
    await h.page.click('#uninstall');
    await press(h, DOWN);
    assert.equal(await focused(h), 'BUTTON');
    assert.equal(await h.page.evaluate(() => !!document.activeElement.closest('dialog')), true);
    await press(h, B);
    assert.equal(await h.page.$('dialog'), null);
    assert.equal((await h.calls('uninstall')).length, 0);
    assert.equal(await h.text('#hero-title'), 'Thornvale');
  });

  it('rings Cancel alone in a question A opened, then the opener when B answers after a redraw', async (t) => {
    const v = f.view({ games: [f.installedView()] });
    const h = await openPad(v);
    t.after(() => h.close());
    await h.page.focus('#verify');
    await h.page.keyboard.press('ArrowRight');
    assert.equal(await focused(h), 'uninstall');
    await press(h, A);
    await h.page.waitForSelector('dialog[open]');
    assert.deepEqual(await ringed(h), ['no']);
    await h.emit('game-exited', { code: 0, game: 'thornvale' });
    await h.waitForCall('get_view', 2);
    await h.settleDown();
    await press(h, B);
    assert.equal(await h.page.$('dialog'), null);
    assert.equal(await focused(h), 'uninstall');
    assert.deepEqual(await h.page.$$eval('.pad-focus', (els) => els.map((e) => e.id)), ['uninstall']);
    await h.assertClean();
  });

  it('steps a select with A, saving each choice and wrapping round', async (t) => {
    const h = await openPad(f.view({ games: [f.installedView()] }));
    t.after(() => h.close());
    await h.page.evaluate(() => window.__stub.on('save_game_settings', (a) => {
      const v = window.__stub.answers.get_view.value;
      v.games[0].channel = a.channel;
      return v;
    }));
    await h.page.focus('#channel');
    await press(h, A);
    await h.waitForCall('save_game_settings', 1);
    await h.settleDown();
    assert.equal(await h.page.$eval('#channel', (s) => s.value), 'beta');
    assert.equal(await focused(h), 'channel');
    await press(h, A);
    await h.waitForCall('save_game_settings', 2);
    await h.settleDown();
    assert.deepEqual((await h.calls('save_game_settings')).map((c) => c.args.channel), ['beta', 'release']);
    assert.equal(await h.page.$eval('#channel', (s) => s.value), 'release');
  });

  it('presses once per press of A, however long it is held', async (t) => {
    const h = await openPad(f.view(), { open_folder: null });
    t.after(() => h.close());
    await h.page.click('button[data-page="settings"]');
    await h.page.focus('#open-library');
    await setPads(h, [{ pressed: [A] }]);
    await h.page.clock.runFor(500);
    await h.settleDown();
    assert.equal((await h.calls('open_folder')).length, 1);
    await press(h, null);
    await press(h, A);
    assert.equal((await h.calls('open_folder')).length, 2);
  });

  it('presses the first enabled primary button with Start', async (t) => {
    const h = await openPad(f.view(), { start_install: null });
    t.after(() => h.close());
    await press(h, START);
    await h.waitForCall('start_install');
    const offered = await openPad(f.view({ busy: 'thornvale' }), { check_launcher_update: { version: '1.0.2', notes: null } },
      { held: ['install_launcher_update'] });
    t.after(() => offered.close());
    await press(offered, START);
    await offered.waitForPending('install_launcher_update');
  });

  it('repeats a held direction after 320 ms and then every 140 ms; a stick every 320 ms', async (t) => {
    const h = await openPad(f.view());
    t.after(() => h.close());
    await h.page.click('button[data-page="settings"]');
    await h.page.focus('#limit');
    const moves = async () => h.page.evaluate(() => window.__moves);
    const start = await moves();
    await setPads(h, [{ pressed: [DOWN] }]);
    const timeline = [[20, 1], [280, 1], [60, 2], [100, 2], [60, 3], [140, 4]];
    for (const [ms, count] of timeline) {
      await h.page.clock.runFor(ms);
      assert.equal(await moves() - start, count, `after ${ms} more ms`);
    }
    await setPads(h, [{}]);
    await h.page.clock.runFor(40);
    await h.page.focus('#limit');
    const stick = await moves();
    await setPads(h, [{ axes: [0, 0.8] }]);
    for (const [ms, count] of [[20, 1], [280, 1], [60, 2], [160, 2], [180, 3]]) {
      await h.page.clock.runFor(ms);
      assert.equal(await moves() - stick, count, `stick after ${ms} more ms`);
    }
  });

  it('uses the first standard controller and falls back when it is unplugged', async (t) => {
    const h = await openPad(f.view());
    t.after(() => h.close());
    const other = { mapping: '' };
    await press(h, RB, (b) => [{ ...other, pressed: [] }, { pressed: b === null ? [] : [b] }]);
    assert.equal(await focused(h), 'settings');
    await press(h, RB, (b) => [{ ...other, pressed: [RB] }, { pressed: b === null ? [] : [LB] }]);
    assert.equal(await focused(h), 'thornvale');
    await press(h, RB, (b) => [{ ...other, pressed: b === null ? [] : [b] }]);
    assert.equal(await focused(h), 'settings');
  });
});
