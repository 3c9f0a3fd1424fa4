// The launcher's own update: the update screen, the sidebar offer and the
// check from the settings page.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import * as f from './fixtures.js';
import { openLibrary, openPage, startEnvironment } from './harness.js';

let env;
before(async () => {
  env = await startEnvironment();
});
after(() => env.close());

const OFFER = { version: '1.0.2', notes: 'Faster.' };

function updateScreen(h) {
  return h.page.evaluate(() => ({
    width: document.getElementById('lu-bar').style.width,
    value: document.getElementById('lu-progress').getAttribute('aria-valuenow'),
    phase: document.getElementById('lu-phase').textContent,
    size: document.getElementById('lu-size').textContent,
  }));
}

describe('launcher update screen', () => {
  it('subscribes first, then follows the download to the signature check', async (t) => {
    const h = await openPage(env, { answers: f.baseAnswers({ check_launcher_update: OFFER }), held: ['install_launcher_update'] });
    t.after(() => h.close());
    await h.waitForPending('install_launcher_update');
    const calls = await h.calls();
    const listen = calls.findIndex((c) => c.command === 'event:listen' && c.args.event === 'launcher-update-progress');
    assert.ok(listen >= 0 && listen < calls.findIndex((c) => c.command === 'install_launcher_update'));
    assert.deepEqual(await h.page.evaluate(() => [document.querySelector('.signin h1').textContent,
      document.querySelector('.signin p.muted').textContent,
      document.getElementById('lu-progress').getAttribute('aria-label')]),
    ['Updating the launcher', 'QMW Launcher 1.0.1 \u2192 1.0.2. It opens again by itself in a few seconds.', 'Launcher update']);
    assert.deepEqual(await updateScreen(h), { width: '', value: '0', phase: 'Downloading', size: '' });
    const steps = [
      [{ doneBytes: 1000, totalBytes: null }, { width: '0%', value: '0', phase: 'Downloading', size: '1 KB' }],
      [{ doneBytes: 3000000, totalBytes: 3500000 }, { width: '85.7%', value: '86', phase: 'Downloading', size: '3 MB of 4 MB' }],
      [{ doneBytes: 3500000, totalBytes: 3500000 },
        { width: '100%', value: '100', phase: 'Checking the signature and installing', size: '4 MB of 4 MB' }],
    ];
    for (const [payload, shown] of steps) {
      await h.emit('launcher-update-progress', payload);
      assert.deepEqual(await updateScreen(h), shown);
    }
    await h.screenshot('launcher-update');
    await h.assertClean();
  });

  it('returns to the library with the offer kept when the update is refused', async (t) => {
    const h = await openPage(env, { answers: f.baseAnswers({ check_launcher_update: OFFER }), held: ['install_launcher_update'] });
    t.after(() => h.close());
    await h.waitForPending('install_launcher_update');
    await h.releaseRefused('install_launcher_update', 'Finish the download or close the game first, then update the launcher.');
    await h.page.waitForSelector('.side .lu');
    await h.settleDown();
    assert.deepEqual(await h.toasts(),
      [{ text: 'Finish the download or close the game first, then update the launcher.', error: true }]);
    assert.deepEqual((await h.calls('event:unlisten')).map((c) => c.args.event), ['launcher-update-progress']);
    assert.equal(await h.page.evaluate(() => window.__stub.listenerCount('launcher-update-progress')), 0);
    // The failed update ran the flow, and start-up then ran it once more.
    assert.equal((await h.calls('refresh')).length, 2);
    await h.assertClean();
  });

  it('returns to the sign-in screen when signed out', async (t) => {
    const h = await openPage(env, { answers: f.baseAnswers({ view: f.view({ signedIn: false }), check_launcher_update: OFFER }),
      refusals: { install_launcher_update: 'The launcher update didn\'t download. Try again later.' } });
    t.after(() => h.close());
    await h.page.waitForSelector('#signin');
    await h.page.waitForSelector('.toast.err');
  });

  it('runs from the sidebar offer without asking', async (t) => {
    const v = f.view({ busy: 'thornvale' });
    const h = await openLibrary(env, { answers: f.baseAnswers({ view: v, check_launcher_update: OFFER }),
      held: ['install_launcher_update'] });
    t.after(() => h.close());
    assert.deepEqual(await h.page.$eval('.lu', (e) => [e.querySelector('strong').textContent,
      e.querySelector('.muted').textContent, e.querySelector('#lu-now.btn.primary').textContent]),
    ['Launcher update 1.0.2', 'Ready to install. Takes a few seconds.', 'Update and restart']);
    await h.page.click('#lu-now');
    await h.waitForPending('install_launcher_update');
    assert.equal(await h.page.$('dialog'), null);
    assert.equal(await h.text('.signin h1'), 'Updating the launcher');
  });
});

describe('check from the settings page', () => {
  async function openSettings(options) {
    const h = await openLibrary(env, options);
    await h.page.click('button[data-page="settings"]');
    return h;
  }

  it('says when the launcher is current', async (t) => {
    const h = await openSettings({ answers: f.baseAnswers() });
    t.after(() => h.close());
    await h.page.click('#selfupdate');
    await h.page.waitForSelector('.toast');
    assert.deepEqual(await h.toasts(), [{ text: 'QMW Launcher 1.0.1 is the latest version.', error: false }]);
    assert.equal(await h.page.$('dialog'), null);
  });

  it('shows a failed check as an error', async (t) => {
    const h = await openSettings({ answers: f.baseAnswers() });
    t.after(() => h.close());
    await h.refuse('check_launcher_update', 'Couldn\'t check for launcher updates right now.');
    await h.page.click('#selfupdate');
    await h.page.waitForSelector('.toast.err');
    assert.equal((await h.toasts())[0].text, 'Couldn\'t check for launcher updates right now.');
  });

  it('offers a new version in the sidebar and asks; cancel keeps the offer, confirm updates', async (t) => {
    const h = await openSettings({ answers: f.baseAnswers(), held: ['install_launcher_update'] });
    t.after(() => h.close());
    await h.answer('check_launcher_update', OFFER);
    await h.page.click('#selfupdate');
    await h.page.waitForSelector('dialog[open]');
    assert.deepEqual(await h.page.$eval('dialog[open]', (d) => [d.querySelector('h2').textContent,
      d.querySelector('p').textContent, [...d.querySelectorAll('button')].map((b) => `${b.textContent}|${b.className}`)]),
    ['QMW Launcher 1.0.2 is ready', 'Install it now? The launcher closes for a few seconds and opens again.',
      ['Cancel|btn', 'Update and restart|btn primary']]);
    assert.equal(await h.text('.lu strong'), 'Launcher update 1.0.2');
    await h.page.click('dialog [data-answer="no"]');
    await h.settleDown();
    assert.equal(await h.text('.lu strong'), 'Launcher update 1.0.2');
    await h.page.click('#selfupdate');
    await h.page.click('dialog [data-answer="yes"]');
    await h.waitForPending('install_launcher_update');
    assert.equal(await h.text('.signin h1'), 'Updating the launcher');
  });
});
