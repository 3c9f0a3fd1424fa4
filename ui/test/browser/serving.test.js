// The test server must answer as the launcher serves its embedded files,
// so the browser tests see the same policy and paths as the real window.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { SECURITY_POLICY } from '../../scripts/policy.mjs';
import { startServer } from '../../scripts/serve.mjs';

const DIST = fileURLToPath(new URL('../../dist', import.meta.url));

describe('built files and their serving', () => {
  let server;
  let js;
  let css;
  before(async () => {
    server = await startServer(DIST);
    const assets = readdirSync(`${DIST}/assets`);
    js = assets.find((n) => n.endsWith('.js'));
    css = assets.find((n) => n.endsWith('.css'));
  });
  after(() => server.close());

  it('are one page, one script and one style sheet with content tags', () => {
    assert.deepEqual(readdirSync(DIST).sort(), ['assets', 'index.html']);
    const assets = readdirSync(`${DIST}/assets`).sort();
    assert.equal(assets.length, 2);
    assert.match(js, /^index-[a-z0-9]{8}\.js$/);
    assert.match(css, /^index-[a-z0-9]{8}\.css$/);
  });

  it('has a page that is only a frame naming the built files', () => {
    const html = readFileSync(`${DIST}/index.html`, 'utf8');
    const head = html.slice(html.indexOf('<head>'), html.indexOf('</head>'));
    const order = ['<meta charset="utf-8">', '<meta name="viewport" content="width=device-width, initial-scale=1">',
      '<title></title>', '<link rel="preconnect" href="https://fonts.googleapis.com">',
      `<script type="module" crossorigin src="/assets/${js}"></script>`,
      `<link rel="stylesheet" crossorigin href="/assets/${css}">`];
    let at = -1;
    for (const piece of order) {
      const next = head.indexOf(piece);
      assert.ok(next > at, `${piece} in order`);
      at = next;
    }
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<body>\s*<div id="app"><\/div>\s*<\/body>/);
    assert.equal((html.match(/<script/g) || []).length, 1);
  });

  it('answers every path of the origin as the launcher does', async () => {
    const page = readFileSync(`${DIST}/index.html`);
    const bundle = readFileSync(`${DIST}/assets/${js}`);
    const hash = `'sha256-${createHash('sha256').update(bundle).digest('base64')}'`;
    assert.equal(hash.length, 53);
    const policy = `${SECURITY_POLICY}; script-src 'self' ${hash}`;
    const cases = [
      ['/', 'text/html', page, policy],
      ['/index.html', 'text/html', page, policy],
      ['/games/thornvale', 'text/html', page, policy],
      ['/assets/', 'text/html', page, policy],
      [`/assets/${js}`, 'text/javascript', bundle, undefined],
      [`/assets/%69${js.slice(1)}`, 'text/javascript', bundle, undefined],
      [`/assets/${css}`, 'text/css', readFileSync(`${DIST}/assets/${css}`), undefined],
      ['/%FF%FE', 'text/html', page, policy],
      ['/../../etc/passwd', 'text/html', page, policy],
    ];
    for (const [path, type, body, csp] of cases) {
      const res = await fetch(server.url + path);
      assert.equal(res.status, 200, path);
      assert.equal(res.headers.get('content-type'), type, path);
      assert.equal(res.headers.get('content-security-policy') ?? undefined, csp, path);
      assert.ok(Buffer.from(await res.arrayBuffer()).equals(body), path);
    }
  });

  it('names the five directives in order before the script sources', () => {
    assert.deepEqual(server.policy.split('; ').map((d) => d.split(' ')[0]),
      ['default-src', 'img-src', 'style-src', 'font-src', 'connect-src', 'script-src']);
  });
});
