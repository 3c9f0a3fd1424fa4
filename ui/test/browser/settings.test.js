// The settings page: downloads, folders, account and help.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import * as f from './fixtures.js';
import { openLibrary, startEnvironment } from './harness.js';

let env;
before(async () => {
  env = await startEnvironment();
});
after(() => env.close());

async function openSettings(view, extra = {}, options = {}) {
  const h = await openLibrary(env, { answers: f.baseAnswers({ view, ...extra }), ...options });
  await h.page.click('button[data-page="settings"]');
  await h.page.waitForSelector('#limit');
  return h;
}

function argsOf(h, command) {
  return h.calls(command).then((calls) => calls.map((c) => c.args));
}

describe('settings page', () => {
  it('shows the settings, folders, account and version', async (t) => {
    const v = f.view({ bandwidthLimit: 1500000, autoUpdate: true, environment: 'staging' });
    const h = await openSettings(v);
    t.after(() => h.close());
    const page = await h.page.evaluate(() => ({
      current: document.activeElement.dataset.page,
      headings: [...document.querySelectorAll('#main .card h2')].map((x) => x.textContent),
      limit: document.getElementById('limit').value,
      limitName: document.getElementById('limit').getAttribute('aria-label'),
      auto: document.getElementById('auto').checked,
      autoLabel: document.getElementById('auto').parentElement.textContent,
      folders: [...document.querySelectorAll('#main .card:nth-child(2) .row .path')].map((x) => x.textContent),
      account: document.querySelector('#main .card:nth-child(3) .row .path').textContent,
      version: document.querySelector('#main .card:nth-child(3) .row:last-child .muted').textContent,
    }));
    assert.deepEqual(page, {
      current: 'settings',
      headings: ['Downloads', 'Folders', 'Account and help'],
      limit: '2',
      limitName: 'Download speed limit in megabytes per second, 0 for no limit',
      auto: true,
      autoLabel: 'Update installed games automatically when the launcher starts',
      folders: ['/home/player/.local/share/QMW Launcher/Games', '/home/player/.local/share/QMW Launcher'],
      account: 'wren@example.com',
      version: 'QMW Launcher 1.0.1 · staging · Quillfen Marrowby Works',
    });
    await h.screenshot('settings-1180x740');
    await h.page.setViewportSize({ width: 960, height: 600 });
    await h.screenshot('settings-960x600');
    await h.assertClean();
  });

  const accountCases = [
    ['before any status', f.view({ games: [f.gameView({}, {})] }), { server_status: undefined }, 'Signed in'],
    ['offline', f.view({ offline: true }), {}, 'Offline'],
  ];
  for (const [name, v, extra, text] of accountCases) {
    it(`names the account ${name}`, async (t) => {
      const h = await openSettings(v, extra, { refusals: { server_status: 'no status' } });
      t.after(() => h.close());
      assert.equal(await h.text('#main .card:nth-child(3) .row .path'), text);
    });
  }

  it('saves the download limit in whole MB/s and says so', async (t) => {
    const h = await openSettings(f.view(), { save_settings: f.view() });
    t.after(() => h.close());
    const cases = [['2.5', 2000000, 'Downloads limited to 2 MB/s.'], ['', 0, 'No download speed limit.'],
      ['-4', 0, 'No download speed limit.'], ['12', 12000000, 'Downloads limited to 12 MB/s.']];
    for (const [i, [typed, bytes, toast]] of cases.entries()) {
      await h.page.fill('#limit', typed);
      await h.page.dispatchEvent('#limit', 'change');
      await h.waitForCall('save_settings', i + 1);
      await h.page.waitForFunction((n) => document.querySelectorAll('.toast').length === n, i + 1);
      assert.deepEqual((await argsOf(h, 'save_settings'))[i], { bandwidthLimit: bytes });
      assert.equal((await h.toasts())[i].text, toast);
    }
    assert.equal(await h.page.$eval('#limit', (x) => x.value), '12');
  });

  it('saves automatic updates without a toast, and reports no failure of either field', async (t) => {
    const h = await openSettings(f.view(), { save_settings: f.view({ autoUpdate: true }) });
    t.after(() => h.close());
    await h.page.click('#auto');
    await h.waitForCall('save_settings');
    assert.deepEqual(await argsOf(h, 'save_settings'), [{ autoUpdate: true }]);
    await h.refuse('save_settings', 'Couldn\'t save your settings.');
    await h.page.fill('#limit', '3');
    await h.page.dispatchEvent('#limit', 'change');
    await h.page.click('#auto');
    await h.waitForCall('save_settings', 3);
    await h.settleDown();
    assert.deepEqual(await h.toasts(), []);
    assert.equal(await h.page.$eval('#limit', (x) => x.value), '3');
    await h.assertClean();
  });

  it('opens folders and links, and shows their refusals', async (t) => {
    const h = await openSettings(f.view(), { open_site: null }, { refusals: { open_folder: 'Couldn\'t open File Explorer.' } });
    t.after(() => h.close());
    for (const id of ['open-library', 'open-data', 'account', 'help', 'support', 'studio']) await h.page.click(`#${id}`);
    await h.waitForCall('open_site', 4);
    await h.page.waitForFunction(() => document.querySelectorAll('.toast.err').length === 2);
    assert.deepEqual(await argsOf(h, 'open_folder'), [{ which: 'library' }, { which: 'data' }]);
    assert.deepEqual(await argsOf(h, 'open_site'), [{ link: 'account' }, { link: 'help' }, { link: 'support' }, { link: 'studio' }]);
    assert.deepEqual((await h.toasts()).map((x) => x.text), Array(2).fill('Couldn\'t open File Explorer.'));
  });

  it('signs out only when confirmed, then shows the sign-in screen', async (t) => {
    const h = await openSettings(f.view(), { sign_out: f.view({ signedIn: false }) });
    t.after(() => h.close());
    await h.page.click('#signout');
    const d = await h.page.$eval('dialog[open]', (x) => [x.querySelector('h2').textContent,
      [...x.querySelectorAll('button')].map((b) => b.textContent), document.activeElement.textContent]);
    assert.deepEqual(d, ['Sign out?', ['Cancel', 'Sign out'], 'Cancel']);
    await h.screenshot('sign-out-dialog');
    await h.page.keyboard.press('Escape');
    await h.settleDown();
    assert.equal((await h.calls('sign_out')).length, 0);
    await h.page.click('#signout');
    await h.page.click('dialog [data-answer="yes"]');
    await h.page.waitForSelector('#app.bare #signin');
    assert.equal(await h.page.evaluate(() => document.querySelectorAll('dialog').length), 0);
    await h.assertClean();
  });
});
