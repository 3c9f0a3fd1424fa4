// Toasts, the page's own confirm dialog and the earlier-launcher question.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import * as f from './fixtures.js';
import { openLibrary, startEnvironment } from './harness.js';

let env;
before(async () => {
  env = await startEnvironment();
});
after(() => env.close());

const PAUSE_AT = new Date('2026-03-02T10:00:00Z');

function dialogState(h) {
  return h.page.evaluate(() => {
    const d = document.querySelector('dialog');
    if (!d) return null;
    return {
      open: d.open,
      inBody: d.parentElement === document.body,
      title: d.querySelector('h2').textContent,
      text: d.querySelector('p.muted').textContent,
      buttons: [...d.querySelectorAll('.play-row button')].map((b) => [b.textContent, b.className, b.dataset.answer]),
      focused: document.activeElement.textContent,
    };
  });
}

describe('toasts', () => {
  it('keep plain texts 4 s and errors 8 s, newest last, outside the page root', async (t) => {
    const h = await openLibrary(env, { answers: f.baseAnswers(), clock: true });
    t.after(() => h.close());
    await h.page.clock.pauseAt(PAUSE_AT);
    await h.emit('install-error', { game: 'thornvale', message: 'x', cancelled: true });
    await h.emit('install-error', { game: 'thornvale', message: 'The download failed.', cancelled: false });
    await h.page.waitForSelector('.toast.err');
    const box = await h.page.$eval('.toasts', (c) => [c.parentElement === document.body, c.getAttribute('role'),
      c.getAttribute('aria-live'), getComputedStyle(c).position]);
    assert.deepEqual(box, [true, 'status', 'polite', 'fixed']);
    assert.deepEqual((await h.toasts()).map((x) => x.error), [false, true]);
    await h.page.clock.runFor(3999);
    assert.equal((await h.toasts()).length, 2);
    await h.page.clock.runFor(2);
    assert.deepEqual(await h.toasts(), [{ text: 'The download failed.', error: true }]);
    await h.page.clock.runFor(3997);
    assert.equal((await h.toasts()).length, 1);
    await h.page.clock.runFor(4);
    assert.deepEqual(await h.toasts(), []);
    await h.assertClean();
  });
});

describe('the toasts\' region', () => {
  it('is there, empty, from start-up, so the first toast is announced; toasts are opaque', async (t) => {
    const h = await openLibrary(env, { answers: f.baseAnswers() });
    t.after(() => h.close());
    const region = () => h.page.$eval('.toasts', (c) => [c.parentElement === document.body, c.getAttribute('role'),
      c.getAttribute('aria-live'), c.childElementCount]);
    assert.deepEqual(await region(), [true, 'status', 'polite', 0]);
    await h.page.$eval('.toasts', (c) => { c.dataset.first = 'yes'; });
    await h.emit('install-error', { game: 'thornvale', message: 'The download failed.', cancelled: false });
    await h.emit('install-error', { game: 'thornvale', message: 'x', cancelled: true });
    await h.page.waitForFunction(() => document.querySelectorAll('.toast').length === 2);
    assert.deepEqual(await region(), [true, 'status', 'polite', 2]);
    assert.equal(await h.page.$$eval('.toasts', (cs) => cs.map((c) => c.dataset.first).join()), 'yes');
    const alphas = await h.page.$$eval('.toast', (ts) => {
      const canvas = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
      return ts.map((toast) => {
        canvas.clearRect(0, 0, 1, 1);
        canvas.fillStyle = getComputedStyle(toast).backgroundColor;
        canvas.fillRect(0, 0, 1, 1);
        return canvas.getImageData(0, 0, 1, 1).data[3];
      });
    });
    assert.deepEqual(alphas, [255, 255]);
    await h.assertClean();
  });
});

describe('the toast pile', () => {
  it('lets a click through to the buttons it covers', async (t) => {
    const h = await openLibrary(env, { answers: f.baseAnswers({
      view: f.view({ games: [f.installedView({}, { canRollBack: true })] }) }) });
    t.after(() => h.close());
    const centre = (selector) => h.page.$eval(selector, (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    const covered = (point) => h.page.$eval('.toasts', (pile, p) => {
      const r = pile.getBoundingClientRect();
      return p.x > r.left && p.x < r.right && p.y > r.top && p.y < r.bottom;
    }, point);
    const buttons = [['#rollback', 'Go back a build?'], ['#uninstall', 'Uninstall Thornvale?']];
    for (let n = 1; n <= 8; n += 1) {
      await h.emit('install-error', { game: 'thornvale', message: `The download failed (${n}).`, cancelled: false });
      await h.page.waitForFunction((k) => document.querySelectorAll('.toast').length >= k, n);
      const points = await Promise.all(buttons.map(([selector]) => centre(selector)));
      if ((await Promise.all(points.map(covered))).every(Boolean)) break;
    }
    for (const [selector, title] of buttons) {
      const point = await centre(selector);
      assert.equal(await covered(point), true, `the pile covers ${selector}`);
      await h.page.mouse.click(point.x, point.y);
      await h.page.waitForSelector('dialog[open]', { timeout: 2000 });
      assert.equal(await h.text('dialog h2'), title);
      await h.page.keyboard.press('Escape');
      await h.page.waitForSelector('dialog', { state: 'detached' });
    }
    await h.assertClean();
  });
});

describe('the earlier-launcher question', () => {
  const due = () => f.baseAnswers({ view: f.view({ legacyLauncher: true }) });

  it('asks with its texts, focus on "Keep it for now", and Escape records keep', async (t) => {
    const h = await openLibrary(env, { answers: { ...due(), answer_legacy: f.view() }, waitFor: 'dialog[open]' });
    t.after(() => h.close());
    assert.deepEqual(await dialogState(h), {
      open: true,
      inBody: true,
      title: 'Remove the Thornvale Launcher?',
      text: 'The QMW Launcher now runs Thornvale, with the same game files, saves and sign-in, so the Thornvale '
        + 'Launcher isn\u2019t needed any more. Removing it keeps the game and your saves.',
      buttons: [['Keep it for now', 'btn', 'no'], ['Remove it', 'btn primary', 'yes']],
      focused: 'Keep it for now',
    });
    await h.screenshot('legacy-question');
    await h.page.keyboard.press('Escape');
    await h.waitForCall('answer_legacy');
    await h.settleDown();
    assert.deepEqual((await h.calls('answer_legacy')).map((c) => c.args), [{ remove: false }]);
    assert.equal(await dialogState(h), null);
    assert.deepEqual(await h.toasts(), []);
    await h.assertClean();
  });

  it('shows the removal toast only after the shell has answered', async (t) => {
    const h = await openLibrary(env, { answers: due(), held: ['answer_legacy'], waitFor: 'dialog[open]' });
    t.after(() => h.close());
    await h.page.click('dialog [data-answer="yes"]');
    await h.waitForPending('answer_legacy');
    assert.deepEqual(await h.toasts(), []);
    await h.release('answer_legacy', f.view());
    await h.page.waitForSelector('.toast');
    assert.deepEqual(await h.toasts(),
      [{ text: 'The old launcher was removed. Your game and saves are where they were.', error: false }]);
    await h.assertClean();
  });

  it('shows a refused answer as an error', async (t) => {
    const h = await openLibrary(env, { answers: due(), refusals: { answer_legacy: 'Couldn\'t remove the Thornvale Launcher.' },
      waitFor: 'dialog[open]' });
    t.after(() => h.close());
    await h.page.click('dialog [data-answer="yes"]');
    await h.page.waitForSelector('.toast.err');
    assert.deepEqual(await h.toasts(), [{ text: 'Couldn\'t remove the Thornvale Launcher.', error: true }]);
    await h.assertClean();
  });

  it('names the old launcher and the game generically when the description lacks them', async (t) => {
    const answers = { ...due(), get_product: f.productAnswer({ legacy: { game: 'elsewhere' } }) };
    const h = await openLibrary(env, { answers, waitFor: 'dialog[open]' });
    t.after(() => h.close());
    const d = await dialogState(h);
    assert.equal(d.title, 'Remove the old launcher?');
    assert.match(d.text, /^The QMW Launcher now runs your game, .* so the old launcher isn\u2019t needed any more\./);
  });

  it('stays open with its focus through a render', async (t) => {
    const h = await openLibrary(env, { answers: due(), held: ['answer_legacy'], waitFor: 'dialog[open]' });
    t.after(() => h.close());
    await h.emit('game-exited', { code: 0, game: 'thornvale' });
    await h.waitForCall('get_view', 2);
    await h.settleDown();
    const d = await dialogState(h);
    assert.equal(d.open, true);
    assert.equal(d.focused, 'Keep it for now');
    assert.equal(await h.page.evaluate(() => document.querySelectorAll('dialog').length), 1);
  });
});
