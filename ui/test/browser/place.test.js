// The player's place across renders: where the focus goes when a dialog closes
// behind a redraw or a control's own action takes it away, the scroll position
// of the page, and focus rings drawn whole.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import * as f from './fixtures.js';
import { openLibrary, startEnvironment } from './harness.js';

let env;
before(async () => {
  env = await startEnvironment();
});
after(() => env.close());

const SMALL = { width: 960, height: 600 };

function open(view, extra = {}, options = {}) {
  return openLibrary(env, { answers: f.baseAnswers({ view, ...extra }), ...options });
}

function focused(h) {
  return h.page.evaluate(() => {
    const el = document.activeElement;
    return el.id || el.dataset.page || el.dataset.game || el.tagName;
  });
}

// As a player without a mouse presses a control.
async function pressKey(h, selector) {
  await h.page.focus(selector);
  await h.page.keyboard.press('Enter');
}

// Waits for the next redraw of the signed-in layout.
async function markPage(h) {
  await h.page.evaluate(() => { document.querySelector('#app .side').dataset.old = 'yes'; });
}
async function redrawn(h) {
  await h.page.waitForSelector('#app .side:not([data-old])', { timeout: 15000 });
  await h.settleDown();
}

const installed = (overrides = {}) => f.view({ games: [f.installedView({}, overrides)] });

describe('the focus after a dialog that a redraw went on behind', () => {
  // The dialog, its opener, the view that the redraw shows, and where the focus lands.
  const dialogs = [
    ['Uninstall', '#uninstall', installed(), 'uninstall'],
    ['Roll back', '#rollback', installed({ canRollBack: true }), 'rollback'],
    ['Sign out', '#signout', installed(), 'signout'],
    ['Uninstall, whose button the redraw took away', '#uninstall', f.view(), 'install'],
  ];
  for (const [name, opener, redrawView, target] of dialogs) {
    it(`goes back to its opener, found again: ${name}`, async (t) => {
      const h = await open(installed({ canRollBack: true }));
      t.after(() => h.close());
      if (opener === '#signout') {
        await h.page.click('button[data-page="settings"]');
        await h.page.waitForSelector('#signout');
      }
      await pressKey(h, opener);
      await h.page.waitForSelector('dialog[open]');
      await h.answer('get_view', redrawView);
      await markPage(h);
      await h.emit('game-exited', { code: 0, game: 'thornvale' });
      await redrawn(h);
      assert.equal(await h.page.evaluate(() => !!document.activeElement.closest('dialog[open]')), true);
      await h.page.keyboard.press('Escape');
      await h.page.waitForSelector('dialog', { state: 'detached' });
      assert.equal(await focused(h), target);
      await h.assertClean();
    });
  }
});

describe('the focus after an action that takes its own button away', () => {
  it('goes from Stop to Install once the stop has ended the install', async (t) => {
    const h = await open(f.view(), { start_install: null, cancel_install: null });
    t.after(() => h.close());
    await pressKey(h, '#install');
    assert.equal(await focused(h), 'pause');
    await pressKey(h, '#cancel');
    await h.waitForCall('cancel_install');
    await h.emit('install-error', { cancelled: true, game: 'thornvale', message: 'cancelled' });
    await h.page.waitForSelector('.toast');
    await h.settleDown();
    assert.equal(await focused(h), 'install');
  });

  it('goes from a confirmed Uninstall to Install', async (t) => {
    const h = await open(installed(), { uninstall: f.view() });
    t.after(() => h.close());
    await pressKey(h, '#uninstall');
    await pressKey(h, 'dialog [data-answer="yes"]');
    await h.page.waitForSelector('.toast');
    await h.settleDown();
    assert.equal(await focused(h), 'install');
  });

  it('goes from the last possible Roll back to Play', async (t) => {
    const h = await open(installed({ canRollBack: true }), { rollback: installed() });
    t.after(() => h.close());
    await pressKey(h, '#rollback');
    await pressKey(h, 'dialog [data-answer="yes"]');
    await h.page.waitForSelector('.toast');
    await h.settleDown();
    assert.equal(await h.page.$eval('#rollback', (b) => b.disabled), true);
    assert.equal(await focused(h), 'play');
  });

  it('goes from Pause to Update when an install ends with an update still offered', async (t) => {
    const h = await open(f.view(), { start_install: null });
    t.after(() => h.close());
    await pressKey(h, '#install');
    assert.equal(await focused(h), 'pause');
    await h.answer('get_view', installed());
    await h.answer('check_update', f.check({ needed: true, build: 'tv-20250402', total_bytes: 5000000 }));
    await h.emit('install-done', { build: 'tv-20250314', changedFiles: 3, downloadedBytes: 0, game: 'thornvale',
      repair: false, reusedBytes: 0, seconds: 2 });
    await h.page.waitForSelector('.toast');
    await h.settleDown();
    assert.equal(await h.text('#install'), 'Update · 5 MB');
    assert.equal(await focused(h), 'install');
  });

  it('goes from Play to the game\'s entry while it runs, and to Play once it has exited', async (t) => {
    const h = await open(installed(), { launch: null });
    t.after(() => h.close());
    await h.answer('get_view', f.view({ games: [f.installedView()], running: 'thornvale' }));
    await pressKey(h, '#play');
    await h.page.waitForSelector('.play-row button:text("Playing…")');
    await h.settleDown();
    assert.equal(await focused(h), 'thornvale');
    await h.answer('get_view', installed());
    await h.emit('game-exited', { code: 0, game: 'thornvale' });
    await h.page.waitForSelector('#play');
    await h.settleDown();
    assert.equal(await focused(h), 'play');
  });

  it('goes from "Play offline" to the page\'s main action', async (t) => {
    const out = f.view({ signedIn: false, games: [f.installedView()] });
    const h = await open(out, { cancel_sign_in: null }, { waitFor: '#offline' });
    t.after(() => h.close());
    await pressKey(h, '#offline');
    await h.page.waitForSelector('#main .banner');
    await h.settleDown();
    assert.equal(await focused(h), 'play');
  });

  it('goes from "Try again" to the page\'s main action once back online', async (t) => {
    const h = await open(f.view({ offline: true }));
    t.after(() => h.close());
    await h.answer('refresh', f.view());
    await pressKey(h, '#retry');
    await h.page.waitForSelector('.banner', { state: 'detached' });
    await h.settleDown();
    assert.equal(await focused(h), 'install');
  });

  it('goes from a library entry that left the list to the shown game\'s main action', async (t) => {
    const games = ['alder', 'birch'].map((id) => f.gameView({ id, name: id.toUpperCase() }));
    const h = await open(f.view({ games }));
    t.after(() => h.close());
    await h.page.focus('.library button[data-game="birch"]');
    await h.answer('get_view', f.view({ games: [games[0]] }));
    await markPage(h);
    await h.emit('game-exited', { code: 0, game: 'birch' });
    await redrawn(h);
    assert.equal(await focused(h), 'install');
  });
});

describe('the scroll position across renders', () => {
  const scrolls = (h) => h.page.evaluate(() => [document.getElementById('main'), document.querySelector('.notes-body')]
    .map((box) => (box ? box.scrollTop : null)));
  const scrollDown = (h) => h.page.evaluate(() => {
    for (const box of [document.getElementById('main'), document.querySelector('.notes-body')]) {
      if (box) box.scrollTop = box.scrollHeight;
    }
  });
  const notes = Array.from({ length: 30 }, (_, i) => `- Change number ${i + 1}`).join('\n');
  const click = (id) => (h) => h.page.evaluate((x) => document.getElementById(x).click(), id);
  // The trigger of a redraw, and what to do before the page is scrolled.
  const triggers = [
    ['game-exited', (h) => h.emit('game-exited', { code: 0, game: 'thornvale' })],
    ['install-done', (h) => h.emit('install-done', { build: 'tv-20250314', changedFiles: 0, downloadedBytes: 0,
      game: 'thornvale', repair: true, reusedBytes: 0, seconds: 1 })],
    ['install-error', (h) => h.emit('install-error', { cancelled: false, game: 'thornvale', message: 'The download failed.' })],
    ['a channel change', (h) => h.page.evaluate(() => {
      const select = document.getElementById('channel');
      select.value = 'beta';
      select.dispatchEvent(new Event('change'));
    })],
    ['Pause', click('pause'), click('verify')],
  ];
  for (const [name, trigger, prepare] of triggers) {
    it(`stays where the player scrolled the game page through ${name}`, async (t) => {
      const h = await open(installed(), { check_update: f.check({ notes }), pause_install: null, start_install: null },
        { viewport: SMALL });
      t.after(() => h.close());
      if (prepare) {
        await prepare(h);
        await h.settleDown();
      }
      await scrollDown(h);
      const kept = await scrolls(h);
      assert.ok(kept[0] > 100 && kept[1] > 100, `the page and the notes scroll (${kept})`);
      await markPage(h);
      await trigger(h);
      await redrawn(h);
      assert.deepEqual(await scrolls(h), kept);
      await h.assertClean();
    });
  }

  it('stays where the player scrolled the settings, and a new page starts at the top', async (t) => {
    const h = await open(installed(), {}, { viewport: SMALL });
    t.after(() => h.close());
    await h.page.click('button[data-page="settings"]');
    await h.page.waitForSelector('#signout');
    await scrollDown(h);
    const [kept] = await scrolls(h);
    assert.ok(kept > 100, `the settings scroll (${kept})`);
    await markPage(h);
    await h.emit('game-exited', { code: 0, game: 'thornvale' });
    await redrawn(h);
    assert.equal((await scrolls(h))[0], kept);
    await h.page.click('.library button[data-game="thornvale"]');
    await h.page.waitForSelector('#hero-title');
    assert.equal((await scrolls(h))[0], 0);
  });
});

describe('the library list\'s scroll position', () => {
  it('stays where the player scrolled it when they choose a game from it', async (t) => {
    const games = Array.from({ length: 14 }, (_, i) => f.gameView({ id: `g${i}`, name: `Game ${i}` }));
    const h = await open(f.view({ games }), {}, { viewport: SMALL });
    t.after(() => h.close());
    const list = () => h.page.$eval('.library', (l) => l.scrollTop);
    await h.page.$eval('.library', (l) => { l.scrollTop = l.scrollHeight; });
    const kept = await list();
    assert.ok(kept > 100, `the list scrolls (${kept})`);
    await h.page.click('.library button[data-game="g13"]');
    await h.page.waitForFunction(() => document.getElementById('hero-title')?.textContent === 'Game 13');
    await h.settleDown();
    assert.equal(await list(), kept);
    assert.equal(await focused(h), 'g13');
  });
});

// The outline drawn around the focused element, and the box that clips it.
function ringAndClip(h) {
  return h.page.evaluate(() => {
    const el = document.activeElement;
    const style = getComputedStyle(el);
    const out = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
    const r = el.getBoundingClientRect();
    const list = el.closest('.library');
    const box = list.getBoundingClientRect();
    return {
      drawn: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0,
      ring: [r.left - out, r.top - out, r.right + out, r.bottom + out],
      clip: [box.left + list.clientLeft, box.top + list.clientTop, box.left + list.clientLeft + list.clientWidth,
        box.top + list.clientTop + list.clientHeight],
    };
  });
}

function inside({ ring, clip }) {
  return ring[0] >= clip[0] && ring[1] >= clip[1] && ring[2] <= clip[2] && ring[3] <= clip[3];
}

// WCAG contrast of the focused element's outline against every colour of the
// parchment card's paper.
function ringContrasts(h) {
  return h.page.evaluate(() => {
    const canvas = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
    const rgb = (colour) => {
      canvas.clearRect(0, 0, 1, 1);
      canvas.fillStyle = colour;
      canvas.fillRect(0, 0, 1, 1);
      return Array.from(canvas.getImageData(0, 0, 1, 1).data.slice(0, 3));
    };
    const luminance = (c) => {
      const [r, g, b] = c.map((v) => {
        const s = v / 255;
        return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const el = document.activeElement;
    const style = getComputedStyle(el);
    const paper = getComputedStyle(el.closest('.card.paper')).backgroundImage
      .match(/(?:rgba?|color)\([^()]*\)/g) || [];
    return {
      drawn: style.outlineStyle !== 'none',
      paperColours: paper.length,
      ratios: paper.map((c) => ratio(rgb(style.outlineColor), rgb(c))),
    };
  });
}

describe('focus rings', () => {
  it('show whole around library entries, at the top of the list and scrolled down it', async (t) => {
    const games = Array.from({ length: 14 }, (_, i) => f.gameView({ id: `g${i}`, name: `Game ${i}` }));
    const h = await open(f.view({ games }), {}, { viewport: SMALL });
    t.after(() => h.close());
    assert.ok(await h.page.$eval('.library', (l) => l.scrollHeight > l.clientHeight), 'the list scrolls');
    await h.page.evaluate(() => document.activeElement.blur());
    await h.page.keyboard.press('ArrowDown');
    assert.equal(await focused(h), 'g0');
    const first = await ringAndClip(h);
    assert.equal(first.drawn, true);
    assert.ok(inside(first), JSON.stringify(first));
    for (let i = 1; i < games.length; i += 1) await h.page.keyboard.press('ArrowDown');
    assert.equal(await focused(h), `g${games.length - 1}`);
    const last = await ringAndClip(h);
    assert.ok(inside(last), JSON.stringify(last));
  });

  it('stand out at 3:1 or more from the parchment card around its links', async (t) => {
    const h = await open(installed());
    t.after(() => h.close());
    await h.page.focus('#patch-notes');
    const keyboard = await ringContrasts(h);
    assert.equal(keyboard.drawn, true);
    assert.equal(keyboard.paperColours, 2);
    await h.page.evaluate(() => document.activeElement.classList.add('pad-focus'));
    for (const { ratios } of [keyboard, await ringContrasts(h)]) {
      for (const r of ratios) assert.ok(r >= 3, `contrast ${r.toFixed(2)}:1`);
    }
  });
});
