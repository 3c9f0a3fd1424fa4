// The sign-in screen in both its states.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import * as f from './fixtures.js';
import { openLibrary, startEnvironment } from './harness.js';

let env;
before(async () => {
  env = await startEnvironment();
});
after(() => env.close());

function openSignIn(games, options = {}) {
  const out = f.view({ signedIn: false, games });
  return openLibrary(env, { answers: f.baseAnswers({ view: out, open_site: null, cancel_sign_in: null }),
    waitFor: '#signin', ...options });
}

function screen(h) {
  return h.page.evaluate(() => ({
    bare: document.getElementById('app').className,
    heading: document.querySelector('.signin h1').textContent,
    line: document.querySelector('.signin > p.muted').textContent,
    buttons: [...document.querySelectorAll('.signin button')].map((b) => b.id),
    message: document.getElementById('signin-msg').innerHTML,
    focused: document.activeElement.id,
  }));
}

describe('sign-in screen', () => {
  it('greets a returning player with their games and offers to play offline', async (t) => {
    const h = await openSignIn([f.gameView()]);
    t.after(() => h.close());
    assert.deepEqual(await screen(h), {
      bare: 'bare',
      heading: 'Welcome back',
      line: 'Every game from Quillfen Marrowby Works, in one place. Sign in once with your account; your browser opens to sign in.',
      buttons: ['signin', 'signup', 'offline'],
      message: '',
      focused: 'signin',
    });
    await h.screenshot('sign-in');
    await h.page.click('#signup');
    await h.waitForCall('open_site');
    assert.deepEqual((await h.calls('open_site'))[0].args, { link: 'signup' });
    await h.page.click('#offline');
    await h.page.waitForSelector('.side .banner, #main .banner');
    assert.equal(await h.text('#hero-title'), 'Thornvale');
    await h.assertClean();
  });

  it('keeps playing offline through the views that follow, until "Try again"', async (t) => {
    const out = (extra = {}) => f.view({ signedIn: false, games: [f.installedView()], ...extra });
    const h = await openSignIn([f.installedView()]);
    t.after(() => h.close());
    await h.answer('launch', null);
    await h.page.click('#offline');
    await h.page.waitForSelector('#main .banner');
    await h.answer('get_view', out({ running: 'thornvale' }));
    await h.page.click('#play');
    await h.page.waitForFunction(() => document.querySelector('.library .gstate')?.textContent === 'Playing');
    assert.equal(await h.text('.play-row button'), 'Playing…');
    assert.equal(await h.text('.who .email'), 'Playing offline');
    await h.answer('get_view', out());
    await h.emit('game-exited', { code: 0, game: 'thornvale' });
    await h.page.waitForSelector('#play:not([disabled])');
    assert.equal(await h.text('.banner > span'), 'You\'re offline.');
    // Trying again is the way back to signing in.
    await h.answer('refresh', out());
    await h.page.click('#retry');
    await h.page.waitForSelector('#signin');
    await h.page.click('#offline');
    await h.page.waitForSelector('#main .banner');
    await h.assertClean();
  });

  it('welcomes a new player without games and no offline play', async (t) => {
    const h = await openSignIn([]);
    t.after(() => h.close());
    const s = await screen(h);
    assert.equal(s.heading, 'Welcome to the QMW Launcher');
    assert.deepEqual(s.buttons, ['signin', 'signup']);
  });

  it('waits for the browser, cancels, and goes back to idle without a word', async (t) => {
    const h = await openSignIn([], { held: ['sign_in'] });
    t.after(() => h.close());
    await h.page.click('#signin');
    await h.waitForPending('sign_in');
    assert.deepEqual(await screen(h), {
      bare: 'bare',
      heading: 'Welcome to the QMW Launcher',
      line: 'Your browser opened. Approve the launcher there, then come back here.',
      buttons: ['cancel-signin', 'signin-again', 'signup'],
      message: '',
      focused: 'cancel-signin',
    });
    await h.screenshot('sign-in-waiting');
    await h.page.click('#cancel-signin');
    await h.waitForCall('cancel_sign_in');
    await h.releaseRefused('sign_in', 'Sign-in was cancelled.');
    await h.page.waitForSelector('#signin');
    const s = await screen(h);
    assert.equal(s.message, '');
    assert.equal(s.focused, 'signin');
    await h.assertClean();
  });

  const messages = [
    ['Sign-in timed out. Please try again.', '<span class="err">Sign-in timed out. Please try again.</span>'],
    ['Sign-in was Cancelled elsewhere.', ''],
    ['Sign-in didn\'t <b>match</b>.', '<span class="err">Sign-in didn\'t &lt;b&gt;match&lt;/b&gt;.</span>'],
  ];
  for (const [refusal, shown] of messages) {
    it(`shows the refusal "${refusal}" as the rule says`, async (t) => {
      const h = await openSignIn([], { refusals: { sign_in: refusal } });
      t.after(() => h.close());
      await h.page.click('#signin');
      await h.waitForCall('sign_in');
      await h.page.waitForSelector('#signin');
      await h.settleDown();
      assert.equal((await screen(h)).message, shown);
      await h.assertClean();
    });
  }

  it('opens the browser again 150 ms after the cancel answered', async (t) => {
    const h = await openSignIn([], { held: ['sign_in', 'cancel_sign_in'], clock: 'paused' });
    t.after(() => h.close());
    await h.page.click('#signin');
    await h.waitForPending('sign_in');
    await h.page.click('#signin-again');
    await h.waitForPending('cancel_sign_in');
    await h.page.clock.runFor(500);
    assert.equal((await h.calls('sign_in')).length, 1);
    await h.release('cancel_sign_in');
    await h.settleDown();
    await h.page.clock.runFor(149);
    assert.equal((await h.calls('sign_in')).length, 1);
    await h.page.clock.runFor(1);
    await h.waitForCall('sign_in', 2);
    // The first attempt's late refusal must not end the waiting of the second.
    await h.releaseRefused('sign_in', 'Sign-in was cancelled.');
    await h.settleDown();
    assert.equal((await screen(h)).line, 'Your browser opened. Approve the launcher there, then come back here.');
    await h.answer('refresh', f.view());
    await h.release('sign_in', f.view());
    await h.page.waitForSelector('.side');
    assert.equal((await h.calls('refresh')).length, 2);
    await h.assertClean();
  });

  it('shows a refused cancel as an error toast', async (t) => {
    const h = await openSignIn([], { held: ['sign_in'], refusals: { cancel_sign_in: 'Couldn\'t stop the sign-in.' } });
    t.after(() => h.close());
    await h.page.click('#signin');
    await h.page.click('#cancel-signin');
    await h.page.waitForSelector('.toast.err');
    assert.equal((await h.toasts())[0].text, 'Couldn\'t stop the sign-in.');
  });

  it('shows a refresh flow that fails after the sign-in on the screen', async (t) => {
    const h = await openSignIn([], { answers: f.baseAnswers({ view: f.view({ signedIn: false, games: [] }),
      sign_in: f.view() }), held: [] });
    t.after(() => h.close());
    await h.refuse('refresh', 'The server is down.');
    await h.refuse('get_view', 'The launcher is busy.');
    await h.page.click('#signin');
    await h.page.waitForSelector('#signin-msg .err');
    assert.equal(await h.text('#signin-msg'), 'The launcher is busy.');
  });
});
