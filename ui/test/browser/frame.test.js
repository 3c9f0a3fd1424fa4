// The signed-in frame, the entry rule of render, theming and the rule that
// foreign text never becomes markup.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import * as f from './fixtures.js';
import { ART, openLibrary, openPage, startEnvironment } from './harness.js';

let env;
before(async () => {
  env = await startEnvironment();
});
after(() => env.close());

function rootVar(h, name) {
  return h.page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);
}

describe('signed-in frame', () => {
  it('draws the sidebar, account block and page area', async (t) => {
    const v = f.view({ environment: 'staging' });
    const h = await openLibrary(env, { answers: f.baseAnswers({ view: v }) });
    t.after(() => h.close());
    const frame = await h.page.evaluate(() => {
      const side = document.querySelector('#app > aside.side');
      const q = (s) => side.querySelector(s);
      return {
        rootClass: document.getElementById('app').className,
        label: side.getAttribute('aria-label'),
        brand: q('.brand').textContent,
        brandMark: !!q('.brand svg[aria-hidden="true"] [fill="currentColor"]'),
        libLabel: q('#lib-label.side-label').textContent,
        libraryLabelledBy: q('nav.library').getAttribute('aria-labelledby'),
        pages: q('nav[aria-label="Pages"] button.nav[data-page="settings"]').textContent,
        gear: !!q('button[data-page="settings"] svg'),
        name: q('.who .name').textContent,
        nameTitle: q('.who .name').title,
        email: q('.who .email').innerHTML,
        emailTitle: q('.who .email').title,
        staging: q('.who .pill.warn')?.textContent,
        hint: q('#pad-hint').textContent,
        hintShown: getComputedStyle(q('#pad-hint')).display !== 'none',
        mainTabIndex: document.getElementById('main').tabIndex,
        lu: !!q('.lu'),
        title: document.title,
      };
    });
    assert.deepEqual(frame, {
      rootClass: '',
      label: 'QMW Launcher',
      brand: 'QMW Launcher',
      brandMark: true,
      libLabel: 'Library',
      libraryLabelledBy: 'lib-label',
      pages: 'Settings',
      gear: true,
      name: 'Wren',
      nameTitle: 'Wren',
      email: 'wren<wbr>@example.com',
      emailTitle: 'wren@example.com',
      staging: 'Staging',
      hint: 'Controller: D-pad to move, A to choose, B back, LB/RB pages',
      hintShown: false,
      mainTabIndex: -1,
      lu: false,
      title: 'QMW Launcher',
    });
    await h.screenshot('signed-in-frame');
    await h.assertClean();
  });

  it('subscribes to the four events before asking for the product', async (t) => {
    const h = await openLibrary(env, { answers: f.baseAnswers() });
    t.after(() => h.close());
    const calls = (await h.calls()).slice(0, 5);
    assert.deepEqual(calls.map((c) => [c.command, c.args.event]), [
      ['event:listen', 'install-progress'], ['event:listen', 'install-done'], ['event:listen', 'install-error'],
      ['event:listen', 'game-exited'], ['get_product', undefined]]);
    for (const c of calls.slice(0, 4)) assert.equal(typeof c.args.handler, 'number');
    assert.deepEqual(await h.page.evaluate(() => [typeof window.__hearthdock_ipc,
      Object.keys(window).includes('__hearthdock_ipc')]), ['object', false]);
  });

  const entryCases = [
    ['signed out, online, with games', { signedIn: false }, 'signin'],
    ['signed out, offline, no games', { signedIn: false, offline: true, games: [] }, 'signin'],
    ['signed out, offline, one game', { signedIn: false, offline: true }, 'layout'],
    ['signed in, offline, no games', { offline: true, games: [] }, 'layout'],
  ];
  for (const [name, overrides, expected] of entryCases) {
    it(`entry rule: ${name}`, async (t) => {
      const v = f.view(overrides);
      const h = await openPage(env, { answers: f.baseAnswers({ view: v }) });
      t.after(() => h.close());
      await h.page.waitForSelector(expected === 'signin' ? '#app.bare #signin' : '#app .side');
      await h.settleDown();
      if (expected === 'layout') {
        assert.equal(await h.text('.banner > span'), 'You\'re offline.');
        assert.equal(await h.text('.who .name'), 'Offline');
        assert.equal(await h.text('.who .email'), 'Playing offline');
      }
      await h.assertClean();
    });
  }

  const emptyCases = [
    [false, 'No games yet.', 'Games you can play appear here.'],
    [true, 'Connect to the internet to see your games.', 'Connect to the internet to load your games.'],
  ];
  for (const [offline, listText, cardText] of emptyCases) {
    it(`shows the empty library ${offline ? 'offline' : 'online'}`, async (t) => {
      const h = await openLibrary(env, { answers: f.baseAnswers({ view: f.view({ games: [], offline }) }) });
      t.after(() => h.close());
      assert.equal(await h.text('.library p'), listText);
      assert.equal(await h.text('#main .card h2'), 'Your library is empty');
      assert.equal(await h.text('#main .card .muted'), cardText);
      await h.assertClean();
    });
  }

  it('runs the refresh flow from the offline banner', async (t) => {
    const offline = f.view({ offline: true });
    const h = await openLibrary(env, { answers: f.baseAnswers({ view: offline }) });
    t.after(() => h.close());
    const before = (await h.calls('refresh')).length;
    await h.answer('refresh', f.view());
    await h.page.click('#retry');
    await h.page.waitForSelector('.banner', { state: 'detached' });
    assert.equal((await h.calls('refresh')).length, before + 1);
    await h.assertClean();
  });
});

describe('theming', () => {
  it('wears the branding, then a game theme, and the branding again on settings', async (t) => {
    const themed = f.gameView({ theme: { colors: { accent: '#FF0000', bg: 'red' }, fonts: { heading: 'Playfair Display', body: 'Inter' } } });
    const h = await openLibrary(env, { answers: f.baseAnswers({ view: f.view({ games: [themed] }) }) });
    t.after(() => h.close());
    assert.equal(await rootVar(h, '--accent'), '#FF0000');
    assert.equal(await rootVar(h, '--bg'), '#121315');
    assert.equal(await rootVar(h, '--text'), '#ece6d8');
    assert.equal(await rootVar(h, '--font-heading'), '"Playfair Display", Georgia, serif');
    assert.equal(await rootVar(h, '--font-hand'), '"Segoe Print", cursive');
    const links = () => h.page.$$eval('head link[rel="stylesheet"][href^="https://fonts"]', (ls) => ls.map((l) => l.href));
    assert.deepEqual(await links(), [
      'https://fonts.googleapis.com/css2?family=Fraunces:opsz,wght@9..144,500;9..144,600&family=Inter:wght@400;500;600&display=swap',
      'https://fonts.googleapis.com/css2?family=Playfair%20Display:wght@500;600&display=swap',
    ]);
    await h.page.click('button[data-page="settings"]');
    assert.equal(await rootVar(h, '--accent'), '#c9a24a');
    assert.equal(await rootVar(h, '--font-heading'), '"Fraunces", Georgia, serif');
    assert.equal((await links()).length, 2);
    const colour = await h.page.$eval('.hero, #main', () => getComputedStyle(document.body).backgroundColor);
    assert.equal(colour, 'rgb(18, 19, 21)');
    await h.assertClean();
  });
});

describe('foreign text and art', () => {
  it('renders markup from the catalogue, the server and errors as text', async (t) => {
    const evil = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
    const g = f.installedView({
      name: `Eel ${evil}`, studio: evil, tagline: evil, text: { notes: [evil] },
      channels: [{ id: 'release', label: evil, about: evil }],
    }, { installDir: `/g/${evil}`, installedBuild: evil });
    const answers = f.baseAnswers({
      view: f.view({ games: [g] }),
      server_status: f.status(`a${evil}@x`, evil),
      news: [{ id: 1, slug: evil, title: evil, summary: evil, publish_at: '' }],
      check_update: f.check({ notes: `# ${evil}\n- ${evil}\n${evil}` }),
    });
    const h = await openLibrary(env, { answers });
    t.after(() => h.close());
    await h.page.waitForSelector('.notes-body.md');
    const seen = await h.page.evaluate(() => ({
      elements: document.querySelectorAll('#app img, #app script').length,
      pwned: window.__pwned,
      title: document.getElementById('hero-title').textContent,
    }));
    assert.deepEqual(seen, { elements: 0, pwned: undefined,
      title: 'Eel <img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>' });
    // The news and an error line show the same way.
    await h.answer('check_update', f.check());
    await h.refuse('check_update', evil);
    await h.page.click('.library button[data-game]');
    await h.page.waitForSelector('.update-err');
    assert.equal(await h.text('.update-err'), evil);
    assert.equal(await h.text('.notes-body strong'), evil);
    assert.equal(await h.page.evaluate(() => document.querySelectorAll('#app img, #app script').length), 0);
    await h.assertClean();
  });

  it('uses only https art and keeps its address inside the CSS value', async (t) => {
    const tricky = `${ART}/hero.png"), url("https://evil.example/x.png`;
    const withArt = f.gameView({ id: 'a', name: 'Alder', art: { logo: `${ART}/logo.png`, hero: tricky } });
    const plain = f.gameView({ id: 'b', name: 'Birch', art: { logo: 'http://art.example/l.png', hero: 'http://art.example/h.png' },
      theme: { colors: { panel: '#334455', accent: 'url(x)' } } });
    const h = await openLibrary(env, { answers: f.baseAnswers({ view: f.view({ games: [withArt, plain] }) }) });
    t.after(() => h.close());
    const art = await h.page.evaluate(() => {
      const tiles = [...document.querySelectorAll('.library .tile')];
      const hero = document.querySelector('.hero');
      return {
        tiles: tiles.map((tile) => [tile.style.backgroundImage, tile.textContent, tile.style.backgroundColor]),
        heroArt: hero.classList.contains('art'),
        hero: hero.style.getPropertyValue('--hero'),
        watermark: getComputedStyle(hero.querySelector('.watermark')).display,
      };
    });
    assert.deepEqual(art.tiles, [
      [`url("${ART}/logo.png")`, '', ''],
      ['initial', 'B', 'rgb(51, 68, 85)'],
    ]);
    assert.equal(art.heroArt, true);
    assert.equal(art.hero, 'url("https://art.example/hero.png\\"), url(\\"https://evil.example/x.png")');
    assert.equal(art.watermark, 'none');
    await h.page.click('.library button[data-game="b"]');
    assert.equal(await h.page.$eval('.hero', (e) => e.classList.contains('art')), false);
    await h.assertClean();
  });
});

describe('layout at the window sizes', () => {
  const sizes = [
    [{ width: 1180, height: 740 }, 228, 2],
    [{ width: 1100, height: 740 }, 196, 2],
    [{ width: 1000, height: 700 }, 196, 1],
    [{ width: 960, height: 600 }, 196, 1],
  ];
  for (const [viewport, sidebar, columns] of sizes) {
    it(`${viewport.width}×${viewport.height}`, async (t) => {
      const h = await openLibrary(env, { answers: f.baseAnswers(), viewport });
      t.after(() => h.close());
      const layout = await h.page.evaluate(() => ({
        sidebar: document.querySelector('.side').getBoundingClientRect().width,
        columns: getComputedStyle(document.querySelector('.grid2')).gridTemplateColumns.split(' ').length,
        scrolls: document.scrollingElement.scrollHeight > window.innerHeight,
      }));
      assert.deepEqual(layout, { sidebar, columns, scrolls: false });
      await h.screenshot(`game-page-${viewport.width}x${viewport.height}`);
    });
  }

  // Runs in the page: what breaks onto a second line, or out of its box,
  // where the sheet sets one line: the sidebar's labels, the rows of the
  // cards and their controls, the launcher-update box.
  function brokenLines() {
    const found = [];
    const px = (cs, name) => parseFloat(cs[name]) || 0;
    const text = (el) => el.textContent.trim() || el.id || el.className;
    const lines = (el) => {
      const cs = getComputedStyle(el);
      const inner = el.getBoundingClientRect().height - px(cs, 'paddingTop') - px(cs, 'paddingBottom')
        - px(cs, 'borderTopWidth') - px(cs, 'borderBottomWidth');
      return inner / px(cs, 'lineHeight');
    };
    const oneLine = ['.side .brand span', '.side-label', '.side .nav[data-page] > span', '.gname', '.gstate',
      '.card .row > span', '.card .row > label', '.card .row .cell > div:first-child', '.card .btn'];
    for (const el of document.querySelectorAll(oneLine.join(', '))) {
      if (lines(el) > 1.2) found.push(`"${text(el)}" takes ${lines(el).toFixed(1)} lines`);
    }
    for (const row of document.querySelectorAll('.card .row')) {
      const r = row.getBoundingClientRect();
      const cs = getComputedStyle(row);
      const middle = r.top + px(cs, 'borderTopWidth') + px(cs, 'paddingTop')
        + (r.height - px(cs, 'borderTopWidth') - px(cs, 'paddingTop') - px(cs, 'paddingBottom')) / 2;
      for (const control of row.querySelectorAll('button, select, input')) {
        const b = control.getBoundingClientRect();
        if (Math.abs((b.top + b.bottom) / 2 - middle) > 1.5) found.push(`"${text(control)}" leaves its row`);
      }
    }
    for (const box of document.querySelectorAll('.side, .lu')) {
      const b = box.getBoundingClientRect();
      for (const el of box.querySelectorAll('*')) {
        const r = el.getBoundingClientRect();
        if (r.width > 0 && (r.left < b.left - 0.5 || r.right > b.right + 0.5)) {
          found.push(`"${text(el)}" sticks out of .${box.className}`);
        }
      }
    }
    return found;
  }

  const windowSizes = [{ width: 1180, height: 740 }, { width: 960, height: 600 }];
  for (const viewport of windowSizes) {
    it(`keeps one-line rows on one line at ${viewport.width}×${viewport.height}`, async (t) => {
      const v = f.view({ environment: 'staging', running: 'thornvale',
        games: [f.installedView({}, { canRollBack: true })] });
      const h = await openLibrary(env, { answers: f.baseAnswers({ view: v,
        check_launcher_update: { version: '1.0.2', notes: null } }), viewport, waitFor: '.lu' });
      t.after(() => h.close());
      await h.screenshot(`one-line-${viewport.width}x${viewport.height}`);
      assert.deepEqual(await h.page.evaluate(brokenLines), []);
      assert.equal(await h.page.$eval('.side .brand span', (s) => s.title), 'QMW Launcher');
      await h.page.click('button[data-page="settings"]');
      await h.screenshot(`one-line-${viewport.width}x${viewport.height}-settings`);
      assert.deepEqual(await h.page.evaluate(brokenLines), []);
      // The window changes size without a render: the name fits again.
      await h.page.setViewportSize(windowSizes.find((other) => other !== viewport));
      await h.page.waitForFunction(() => {
        const name = document.querySelector('.side .brand span');
        return name.scrollWidth <= name.clientWidth && name.getBoundingClientRect().height < 40;
      }, null, { timeout: 2000 });
      assert.deepEqual(await h.page.evaluate(brokenLines), []);
      await h.assertClean();
    });
  }

  const word = 'Marshlanternsandeelsbeyondthewalledtownofthornvale';
  const long = f.installedView({
    name: `The ${word}`,
    studio: `Quillfen Marrowby Works and the ${word} Guild`,
    tagline: `A walled town at the edge of the fen, where ${word}${word} keep the lamps lit.`,
    channels: [{ id: 'release', label: 'Release' },
      { id: 'spring', label: `Spring festival preview with every lantern lit, second wave, ${word}` }],
  }, { channel: 'spring' });
  for (const viewport of [{ width: 1180, height: 740 }, { width: 960, height: 600 }]) {
    it(`keeps long names, taglines and channel labels inside their boxes at ${viewport.width}×${viewport.height}`,
      async (t) => {
        const h = await openLibrary(env, { answers: f.baseAnswers({ view: f.view({ games: [long] }) }), viewport });
        t.after(() => h.close());
        await h.screenshot(`long-texts-${viewport.width}x${viewport.height}`);
        const outside = await h.page.evaluate(() => {
          const found = [];
          const inner = (el) => {
            const r = el.getBoundingClientRect();
            const cs = getComputedStyle(el);
            return { left: r.left + parseFloat(cs.paddingLeft), right: r.right - parseFloat(cs.paddingRight) };
          };
          const check = (selector, boxSelector) => {
            const el = document.querySelector(selector);
            const box = inner(el.closest(boxSelector));
            const r = el.getBoundingClientRect();
            if (r.left < box.left - 0.5 || r.right > box.right + 0.5) found.push(`${selector} leaves ${boxSelector}`);
            if (el.scrollWidth > el.clientWidth + 1) found.push(`${selector} overflows itself`);
          };
          for (const selector of ['.eyebrow', '#hero-title', '.tagline']) check(selector, '.hero');
          check('#channel', '.card');
          const main = document.getElementById('main');
          if (main.scrollWidth > main.clientWidth) found.push('the page scrolls sideways');
          return found;
        });
        assert.deepEqual(outside, []);
        await h.page.$eval('#channel', (el) => el.scrollIntoView({ block: 'center' }));
        await h.screenshot(`long-texts-${viewport.width}x${viewport.height}-card`);
        // The name also reaches the uninstall question and its toast.
        await h.answer('uninstall', f.view({ games: [{ ...long, installed: false }] }));
        await h.page.click('#uninstall');
        await h.screenshot(`long-texts-${viewport.width}x${viewport.height}-dialog`);
        const wide = (selector) => h.page.$eval(selector, (el) => el.scrollWidth > el.clientWidth);
        assert.equal(await wide('dialog'), false);
        await h.page.click('dialog [data-answer="yes"]');
        await h.page.waitForSelector('.toast');
        assert.equal(await wide('.toast'), false);
        await h.assertClean();
      });
  }
});
