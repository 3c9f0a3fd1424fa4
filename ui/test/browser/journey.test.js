// A keyboard, controller and screen-reader player's way through the page at
// the two window sizes it is used at: where the focus lands and whether it can
// be seen, the ring drawn whole and once, toasts read out once each, names in
// their own writing direction, and motion only when the system allows it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import * as f from './fixtures.js';
import { openLibrary, startEnvironment } from './harness.js';

let env;
before(async () => {
  env = await startEnvironment();
});
after(() => env.close());

const SIZES = [['960×600', { width: 960, height: 600 }], ['1280×800', { width: 1280, height: 800 }]];
const NOTES = Array.from({ length: 30 }, (_, i) => `- Change number ${i + 1}`).join('\n');
// A tagline long enough that the game page scrolls at either size.
const LONG_TAGLINE = Array.from({ length: 20 }, () => 'A walled town at the edge of the fen.').join(' ');

function open(view, extra = {}, options = {}) {
  return openLibrary(env, { answers: f.baseAnswers({ view, ...extra }), ...options });
}

const installed = (gameOverrides = {}, overrides = {}) => f.view({ games: [f.installedView(gameOverrides, overrides)] });
const notInstalled = (gameOverrides = {}) => f.view({ games: [f.gameView(gameOverrides)] });

function focused(h) {
  return h.page.evaluate(() => {
    const el = document.activeElement;
    return el.id || el.dataset.page || el.dataset.game || el.dataset.answer || el.tagName;
  });
}

async function pressKey(h, selector) {
  await h.page.focus(selector);
  await h.page.keyboard.press('Enter');
}

// Whether the focused element, with its ring, lies inside every box that
// clips it (the page area, the window).
function ringInSight(h) {
  return h.page.evaluate(() => {
    const el = document.activeElement;
    const style = getComputedStyle(el);
    const out = (parseFloat(style.outlineOffset) || 0) + (parseFloat(style.outlineWidth) || 0);
    const r = el.getBoundingClientRect();
    const ring = [r.left - out, r.top - out, r.right + out, r.bottom + out];
    const clips = [[0, 0, window.innerWidth, window.innerHeight]];
    for (let box = el.parentElement; box; box = box.parentElement) {
      const s = getComputedStyle(box);
      if (s.overflowY === 'visible' && s.overflowX === 'visible') continue;
      const b = box.getBoundingClientRect();
      clips.push([b.left + box.clientLeft, b.top + box.clientTop, b.left + box.clientLeft + box.clientWidth,
        b.top + box.clientTop + box.clientHeight]);
    }
    const inside = clips.every((c) => ring[0] >= c[0] - 0.5 && ring[1] >= c[1] - 0.5
      && ring[2] <= c[2] + 0.5 && ring[3] <= c[3] + 0.5);
    return { inside, ring, clips, drawn: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0 };
  });
}

const mainScroll = (h) => h.page.$eval('#main', (m) => m.scrollTop);

describe('the control that takes the focus over is in sight', () => {
  // The view, the button pressed and the answer it gets, where the focus goes,
  // and whether the page was scrolled down first.
  const cases = [
    ['the last Roll back', installed({ tagline: LONG_TAGLINE }, { canRollBack: true }), '#rollback', 'rollback',
      installed({ tagline: LONG_TAGLINE }), 'play'],
    ['Uninstall', installed({ tagline: LONG_TAGLINE }), '#uninstall', 'uninstall',
      notInstalled({ tagline: LONG_TAGLINE }), 'install'],
  ];
  for (const [size, viewport] of SIZES) {
    for (const [name, view, opener, command, answer, target] of cases) {
      for (const scrolled of ['to the bottom', 'a little']) {
        it(`${name} at ${size}, scrolled ${scrolled}`, async (t) => {
          const h = await open(view, { [command]: answer, check_update: f.check({ notes: NOTES }) }, { viewport });
          t.after(() => h.close());
          await h.page.$eval('#main', (m, far) => { m.scrollTop = far ? m.scrollHeight : 40; }, scrolled === 'to the bottom');
          assert.ok(await mainScroll(h) >= 40, 'the page scrolls');
          const before = await mainScroll(h);
          // As a keyboard player who scrolled the page with the wheel: the focus
          // stays where it was and moves nothing.
          await h.page.$eval(opener, (b) => b.focus({ preventScroll: true }));
          await h.page.keyboard.press('Enter');
          await pressKey(h, 'dialog [data-answer="yes"]');
          await h.page.waitForSelector('.toast');
          await h.settleDown();
          assert.equal(await focused(h), target);
          const sight = await ringInSight(h);
          assert.ok(sight.inside, JSON.stringify(sight));
          // Nothing moves when the control is in sight already.
          if (scrolled === 'a little') assert.equal(await mainScroll(h), before);
          await h.assertClean();
        });
      }
    }
  }
});

// Records each toast as it joins the live region, and whether a screen reader
// could reach the region at that moment (nothing outside an open modal
// dialog can be reached).
function recordAnnouncements() {
  window.__announced = [];
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (!(node instanceof HTMLElement) || !node.classList.contains('toast')) continue;
        const region = node.parentElement;
        const modal = Array.from(document.querySelectorAll('dialog[open]')).find((d) => d.matches(':modal'));
        window.__announced.push({ text: node.textContent, reachable: !modal || modal.contains(region) });
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

describe('toasts read out', () => {
  for (const [size, viewport] of SIZES) {
    it(`one at a time, not the whole region again, at ${size}`, async (t) => {
      const h = await open(installed(), {}, { viewport });
      t.after(() => h.close());
      const cdp = await h.page.context().newCDPSession(h.page);
      await cdp.send('Accessibility.enable');
      const { nodes } = await cdp.send('Accessibility.getFullAXTree');
      const region = nodes.find((n) => n.role && n.role.value === 'status');
      assert.ok(region, 'the toasts\' region is in the accessibility tree');
      const property = (p) => (region.properties || []).find((x) => x.name === p)?.value.value;
      assert.equal(property('live'), 'polite');
      assert.equal(property('atomic'), false);
    });

    it(`once each, a toast that came while a dialog was open too, at ${size}`, async (t) => {
      const h = await open(installed(), {}, { viewport, init: recordAnnouncements });
      t.after(() => h.close());
      await pressKey(h, '#uninstall');
      await h.page.waitForSelector('dialog[open]');
      await h.emit('install-error', { game: 'thornvale', message: 'The download failed.', cancelled: false });
      await h.settleDown();
      await h.page.keyboard.press('Escape');
      await h.page.waitForSelector('dialog', { state: 'detached' });
      await h.emit('install-error', { game: 'thornvale', message: 'x', cancelled: true });
      await h.page.waitForFunction(() => window.__announced.length >= 2);
      await h.settleDown();
      assert.deepEqual(await h.page.evaluate(() => window.__announced), [
        { text: 'The download failed.', reachable: true },
        { text: 'Stopped. Press Install or Update to carry on where it left off.', reachable: true },
      ]);
      assert.equal((await h.toasts()).length, 2);
      await h.assertClean();
    });
  }
});

describe('the focus after the launcher\'s own update fails, and after the earlier-launcher question', () => {
  const OFFER = { version: '1.0.2', notes: 'Faster.' };
  const REFUSAL = 'Finish the download or close the game first, then update the launcher.';
  // How the update or question comes up, what the player presses, where the focus lands.
  const cases = [
    ['the sidebar\'s "Update and restart"', async (h) => {
      await h.waitForPending('install_launcher_update');
      await h.releaseRefused('install_launcher_update', REFUSAL);
      await h.page.waitForSelector('#lu-now');
      await h.settleDown();
      await pressKey(h, '#lu-now');
      await h.waitForPending('install_launcher_update');
      await h.releaseRefused('install_launcher_update', REFUSAL);
      await h.page.waitForSelector('#lu-now');
    }, 'lu-now', { check_launcher_update: OFFER }, ['install_launcher_update'], '#lu-progress'],
    ['the settings\' check and its question', async (h) => {
      await h.answer('check_launcher_update', OFFER);
      await h.page.click('button[data-page="settings"]');
      await pressKey(h, '#selfupdate');
      await h.page.waitForSelector('dialog[open]');
      await pressKey(h, 'dialog [data-answer="yes"]');
      await h.waitForPending('install_launcher_update');
      await h.releaseRefused('install_launcher_update', REFUSAL);
      await h.page.waitForSelector('#selfupdate');
    }, 'selfupdate', { check_launcher_update: null }, ['install_launcher_update'], '#app .side'],
    ['the earlier-launcher question, kept', async (h) => {
      await h.page.keyboard.press('Enter');
      await h.waitForCall('answer_legacy');
    }, 'install', { view: f.view({ legacyLauncher: true }), answer_legacy: f.view() }, [], 'dialog[open]'],
    ['the earlier-launcher question, removed', async (h) => {
      await pressKey(h, 'dialog [data-answer="yes"]');
      await h.waitForCall('answer_legacy');
      await h.page.waitForSelector('.toast');
    }, 'install', { view: f.view({ legacyLauncher: true }), answer_legacy: f.view() }, [], 'dialog[open]'],
  ];
  for (const [size, viewport] of SIZES) {
    for (const [name, act, target, answers, held, waitFor] of cases) {
      it(`goes to what replaced the pressed control: ${name}, at ${size}`, async (t) => {
        const h = await openLibrary(env, { answers: f.baseAnswers(answers), held, viewport, waitFor });
        t.after(() => h.close());
        await act(h);
        await h.settleDown();
        assert.equal(await focused(h), target);
        assert.ok((await ringInSight(h)).inside);
        await h.assertClean();
      });
    }
  }
});

function gamepadStub() {
  window.__pads = [];
  Object.defineProperty(Navigator.prototype, 'getGamepads', { value: () => window.__pads, configurable: true });
}

function setPads(h, pressed) {
  return h.page.evaluate((list) => {
    window.__pads = [{
      mapping: 'standard',
      axes: [0, 0, 0, 0],
      buttons: Array.from({ length: 17 }, (_, i) => ({ pressed: list.includes(i), value: 0 })),
    }];
  }, pressed);
}

async function pressPad(h, button) {
  await setPads(h, [button]);
  await h.page.clock.runFor(34);
  await setPads(h, []);
  await h.page.clock.runFor(34);
  await h.settleDown();
}

describe('the controller\'s ring', () => {
  for (const [size, viewport] of SIZES) {
    it(`is on one control at a time once a game started with the controller exits, at ${size}`, async (t) => {
      const h = await openLibrary(env, { answers: f.baseAnswers({ view: installed(), launch: null }), gamepads: gamepadStub,
        clock: 'paused', viewport });
      t.after(() => h.close());
      // The controller's ring on Play, as a move of the stick leaves it.
      await h.page.$eval('#play', (p) => { p.focus(); p.classList.add('pad-focus'); });
      await h.answer('get_view', f.view({ games: [f.installedView()], running: 'thornvale' }));
      await pressPad(h, 0);
      await h.page.waitForSelector('.play-row button:text("Playing…")');
      await h.settleDown();
      const rings = () => h.page.$$eval('.pad-focus', (els) => els.map((e) => e.id || e.dataset.game));
      assert.deepEqual(await rings(), ['thornvale']);
      await h.answer('get_view', installed());
      await h.emit('game-exited', { code: 0, game: 'thornvale' });
      await h.page.waitForSelector('#play');
      await h.settleDown();
      assert.equal(await focused(h), 'play');
      assert.deepEqual(await rings(), ['play']);
    });
  }
});

describe('rings at the edges of the page area', () => {
  for (const [size, viewport] of SIZES) {
    it(`are whole for every stop Tab makes, down the page and back up, at ${size}`, async (t) => {
      const h = await open(installed({ tagline: LONG_TAGLINE }, { canRollBack: true }),
        { check_update: f.check({ notes: NOTES }) }, { viewport });
      t.after(() => h.close());
      await h.page.focus('button[data-page="settings"]');
      const cut = [];
      let stops = 0;
      for (const key of ['Tab', 'Shift+Tab']) {
        for (let i = 0; i < 30; i += 1) {
          await h.page.keyboard.press(key);
          const inMain = await h.page.evaluate(() => !!document.activeElement.closest('#main'));
          if (!inMain) continue;
          stops += 1;
          const sight = await ringInSight(h);
          if (!sight.inside) cut.push([key, await focused(h), sight.ring, sight.clips]);
        }
      }
      assert.ok(stops > 10, `Tab stops in the page area: ${stops}`);
      assert.deepEqual(cut, []);
    });
  }
});

describe('names in their own writing direction', () => {
  const ARABIC = 'مغامرة في أعماق الغابة المسحورة القديمة جدا';
  const TAGLINE = 'مدينة مسورة على حافة المستنقع.';
  for (const [size, viewport] of SIZES) {
    it(`end where their writing ends, an ellipsis cutting their end, at ${size}`, async (t) => {
      const answers = f.baseAnswers({ view: notInstalled({ name: ARABIC, tagline: TAGLINE }),
        get_product: f.productAnswer({ name: `${ARABIC} ${ARABIC}` }) });
      const h = await openLibrary(env, { answers, viewport });
      t.after(() => h.close());
      const directions = await h.page.evaluate(() => ['.library .gname', '#hero-title', '.tagline', '.side .brand span']
        .map((s) => [s, getComputedStyle(document.querySelector(s)).direction]));
      assert.deepEqual(directions, [['.library .gname', 'rtl'], ['#hero-title', 'rtl'], ['.tagline', 'rtl'],
        ['.side .brand span', 'rtl']]);
      // Cut short, the name shows its start: on the right, where Arabic begins.
      const gname = await h.page.$eval('.library .gname', (el) => ({ cut: el.scrollWidth > el.clientWidth }));
      assert.equal(gname.cut, true);
      await h.assertClean();
    });

    it(`set the product's tagline apart on the sign-in screen, its full stop at its end, at ${size}`, async (t) => {
      const product = f.productAnswer();
      product.product.branding.tagline = TAGLINE;
      const answers = f.baseAnswers({ view: f.view({ signedIn: false, games: [] }), get_product: product });
      const h = await openLibrary(env, { answers, viewport, waitFor: '#signin' });
      t.after(() => h.close());
      const line = await h.page.$eval('.signin p.muted', (p) => {
        const range = document.createRange();
        const text = p.firstChild && p.firstChild.firstChild;
        // Where the tagline's full stop is drawn, against the tagline's own box.
        const stop = text.textContent.lastIndexOf('.');
        range.setStart(text, stop);
        range.setEnd(text, stop + 1);
        const dot = range.getBoundingClientRect();
        const box = p.firstChild.getBoundingClientRect();
        return { direction: getComputedStyle(p.firstChild).direction, atLeft: dot.left - box.left < 2 };
      });
      assert.deepEqual(line, { direction: 'rtl', atLeft: true });
    });

    it(`keep their closing mark at their own end in questions and toasts, at ${size}`, async (t) => {
      const NAME = 'مغامرة الغابة!';
      const h = await open(installed({ name: NAME }), { uninstall: notInstalled({ name: NAME }) }, { viewport });
      t.after(() => h.close());
      // Where the name's "!" is drawn against its letters: at their left, where
      // Arabic ends, when the name is laid out on its own.
      const markAtEnd = (selector) => h.page.$eval(selector, (el, name) => {
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const at = node.textContent.indexOf(name);
          if (at < 0) continue;
          const box = (from, to) => {
            const range = document.createRange();
            range.setStart(node, from);
            range.setEnd(node, to);
            return range.getBoundingClientRect();
          };
          const letters = box(at, at + name.length - 1);
          const mark = box(at + name.length - 1, at + name.length);
          return { direction: getComputedStyle(node.parentElement).direction, atEnd: mark.right <= letters.left + 0.5 };
        }
        return null;
      }, NAME);
      await pressKey(h, '#uninstall');
      await h.page.waitForSelector('dialog[open]');
      assert.equal(await h.page.getByRole('dialog', { name: `Uninstall ${NAME}?` }).count(), 1);
      assert.deepEqual(await markAtEnd('dialog h2'), { direction: 'rtl', atEnd: true });
      await h.page.click('dialog [data-answer="yes"]');
      await h.page.waitForSelector('.toast');
      assert.equal(await h.page.getByRole('status').textContent(), `${NAME} was uninstalled.`);
      assert.deepEqual(await markAtEnd('.toast'), { direction: 'rtl', atEnd: true });
      await h.emit('install-done', { game: 'thornvale', build: 'tv-b2', changedFiles: 3, downloadedBytes: 0, repair: false });
      await h.page.waitForSelector('.toast:nth-child(2)');
      assert.equal(await h.text('.toast:nth-child(2)'), `${NAME} (tv-b2) is ready.`);
      assert.deepEqual(await markAtEnd('.toast:nth-child(2)'), { direction: 'rtl', atEnd: true });
      await h.assertClean();
    });

    it(`keep a tall accent whole in the library, at ${size}`, async (t) => {
      const h = await open(notInstalled({ name: 'Ǻrvik Ǻbbey' }), {}, { viewport });
      t.after(() => h.close());
      const room = await h.page.$eval('.library .gname', (el) => {
        const style = getComputedStyle(el);
        const canvas = document.createElement('canvas').getContext('2d');
        canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const ascent = canvas.measureText('Ǻ').actualBoundingBoxAscent;
        // The baseline, found with an empty inline box that sits on it.
        const probe = document.createElement('span');
        probe.style.cssText = 'display:inline-block;width:0;height:0;vertical-align:baseline';
        el.prepend(probe);
        const baseline = probe.getBoundingClientRect().top;
        probe.remove();
        const box = el.getBoundingClientRect();
        return { glyphTop: baseline - ascent, clipTop: box.top + el.clientTop };
      });
      // Antialiased ink reaches up to a pixel past the glyph's measured box.
      assert.ok(room.glyphTop - room.clipTop >= 1, JSON.stringify(room));
    });
  }
});

describe('the install bar', () => {
  // The engine's own reports of each journey, recorded against the local
  // studio (tests/install/install_studio_e2e_test.cc records them again).
  const recorded = (name) => JSON.parse(readFileSync(new URL(`../data/progress/${name}.json`, import.meta.url), 'utf8'))
    .map((event) => ({ ...event, game: 'thornvale' }));
  const bar = (h) => h.page.$eval('#install-progress', (b) => ({
    value: Number(b.getAttribute('aria-valuenow')),
    width: parseFloat(b.querySelector('.bar i').style.width),
    label: b.querySelector('.meta > span').textContent,
    sizes: b.querySelector('.meta > span:last-child').textContent,
  }));
  const journeys = [
    ['a first install', 'first-install', ['Checking your files', 'Finding parts you already have', 'Downloading',
      'Putting the files together', 'Finishing']],
    ['an update with patches', 'update-with-patches', ['Checking your files', 'Finding parts you already have', 'Patching',
      'Downloading', 'Putting the files together', 'Finishing']],
    ['a verify', 'verify', ['Checking your files', 'Finding parts you already have', 'Downloading',
      'Putting the files together', 'Finishing']],
  ];
  for (const [what, file, labels] of journeys) {
    it(`shows each report of ${what} against its own phase, never going back within one`, async (t) => {
      const h = await open(f.view(), { start_install: null });
      t.after(() => h.close());
      await pressKey(h, '#install');
      const seen = [];
      const expected = [];
      let phase = null;
      let most = 0;
      for (const event of recorded(file)) {
        await h.emit('install-progress', event);
        seen.push(await bar(h));
        const p = event.progress;
        most = p.phase === phase ? Math.max(most, p.done_bytes) : p.done_bytes;
        phase = p.phase;
        const percent = Math.min(100, (most / p.total_bytes) * 100);
        expected.push({ value: Math.round(percent), width: Number(percent.toFixed(1)) });
      }
      assert.deepEqual(seen.map(({ value, width }) => ({ value, width })), expected);
      assert.deepEqual(seen.map((b) => b.label).filter((l, i, all) => l !== all[i - 1]), labels);
      await h.assertClean();
    });
  }

  it('starts a new install from nothing', async (t) => {
    const h = await open(f.view(), { start_install: null });
    t.after(() => h.close());
    const events = recorded('first-install');
    await pressKey(h, '#install');
    for (const event of events) await h.emit('install-progress', event);
    await h.emit('install-error', { game: 'thornvale', message: 'The download failed.', cancelled: false });
    await h.page.waitForSelector('#install');
    await h.settleDown();
    await pressKey(h, '#install');
    assert.deepEqual(await bar(h), { value: 0, width: 0, label: 'Checking your files', sizes: '' });
    const { done_bytes: done, total_bytes: total } = events[1].progress;
    await h.emit('install-progress', events[1]);
    assert.equal((await bar(h)).value, Math.round((done / total) * 100));
    await h.assertClean();
  });
});

describe('motion', () => {
  for (const [size, viewport] of SIZES) {
    for (const motion of ['reduce', 'no-preference']) {
      it(`of the install bar follows the system's choice (${motion}), at ${size}`, async (t) => {
        const h = await open(f.view(), { start_install: null }, { viewport });
        t.after(() => h.close());
        await h.page.emulateMedia({ reducedMotion: motion });
        await pressKey(h, '#install');
        await h.emit('install-progress', { game: 'thornvale', progress: f.progress({ done_bytes: 10, total_bytes: 100 }) });
        const slide = await h.page.$eval('#install-progress .bar i', (i) => {
          const s = getComputedStyle(i);
          return s.transitionProperty === 'none' ? 0 : parseFloat(s.transitionDuration);
        });
        if (motion === 'reduce') assert.equal(slide, 0);
        else assert.ok(slide > 0);
      });
    }
  }
});

describe('the focus in a question', () => {
  for (const [size, viewport] of SIZES) {
    it(`goes round its buttons with Tab and Shift+Tab, never to the box, at ${size}`, async (t) => {
      const h = await open(installed(), {}, { viewport });
      t.after(() => h.close());
      await pressKey(h, '#uninstall');
      await h.page.waitForSelector('dialog[open]');
      const seen = [await focused(h)];
      for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
        await h.page.keyboard.press(key);
        seen.push(await focused(h));
      }
      assert.deepEqual(seen, ['no', 'yes', 'no', 'yes', 'no', 'yes', 'no']);
      await h.assertClean();
    });
  }
});
