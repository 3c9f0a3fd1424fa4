// Real-browser test harness: Debian's chromium through playwright-core, the
// built page from a local server with the launcher's serving rules, and the
// stub bridge in place of the window layer.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from '../../scripts/serve.mjs';
import { installStub } from './stub.js';

const DIST = fileURLToPath(new URL('../../dist', import.meta.url));
export const RESULTS = fileURLToPath(new URL('../../test-results', import.meta.url));
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const TINY_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkaGj4DwAFhAKAzLrQ5QAAAABJRU5ErkJggg==', 'base64');

export const FONT_CSS = 'https://fonts.googleapis.com';
export const FONT_FILES = 'https://fonts.gstatic.com';
export const ART = 'https://art.example';

export async function startEnvironment() {
  if (!existsSync(`${DIST}/index.html`)) throw new Error('ui/dist is missing: run the build first');
  mkdirSync(RESULTS, { recursive: true });
  const server = await startServer(DIST);
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic'],
  });
  return {
    server,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Opens the page with the stub scripted by `answers`, `refusals` and `held`.
export async function openPage(env, options = {}) {
  const viewport = options.viewport || { width: 1180, height: 740 };
  const context = await env.browser.newContext({ viewport, locale: 'en-GB', timezoneId: 'UTC' });
  const problems = [];
  const fontRequests = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(env.server.url)) return route.continue();
    if (url.startsWith(FONT_CSS)) {
      fontRequests.push(url);
      return route.fulfill({ status: 200, contentType: 'text/css', body: '' });
    }
    if (url.startsWith(FONT_FILES)) return route.fulfill({ status: 200, body: '' });
    if (url.startsWith(ART)) return route.fulfill({ status: 200, contentType: 'image/png', body: TINY_PNG });
    problems.push(`request outside the test: ${url}`);
    return route.abort();
  });
  const page = await context.newPage();
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  if (options.clock) await page.clock.install({ time: new Date('2026-03-02T09:00:00Z') });
  if (options.gamepads) await page.addInitScript(options.gamepads);
  await page.addInitScript(installStub, {
    answers: options.answers || {},
    refusals: options.refusals || {},
    held: options.held || [],
  });
  if (options.init) await page.addInitScript(options.init);
  const response = await page.goto(env.server.url);
  return makeHandle(page, context, response, problems, fontRequests);
}

function makeHandle(page, context, response, problems, fontRequests) {
  const h = {
    page,
    response,
    fontRequests,
    problems,
    async close() {
      await context.close();
    },
    calls(command) {
      return page.evaluate((c) => window.__stub.calls.filter((x) => !c || x.command === c), command);
    },
    // Names of the program's own commands, in the order they were sent.
    async commands() {
      const calls = await page.evaluate(() => window.__stub.calls);
      return calls.map((c) => c.command).filter((c) => !c.includes(':'));
    },
    emit(event, payload) {
      return page.evaluate(([e, p]) => window.__stub.emit(e, p), [event, payload]);
    },
    answer(command, value) {
      return page.evaluate(([c, v]) => window.__stub.answer(c, v), [command, value]);
    },
    refuse(command, refusal) {
      return page.evaluate(([c, r]) => window.__stub.refuse(c, r), [command, refusal]);
    },
    hold(command) {
      return page.evaluate((c) => window.__stub.hold(c), command);
    },
    unhold(command) {
      return page.evaluate((c) => window.__stub.unhold(c), command);
    },
    release(command, value = null) {
      return page.evaluate(([c, v]) => window.__stub.settle(c, { value: v }), [command, value]);
    },
    releaseRefused(command, refusal) {
      return page.evaluate(([c, r]) => window.__stub.settle(c, { refusal: r }), [command, refusal]);
    },
    waitForCall(command, count = 1) {
      return page.waitForFunction(([c, n]) => window.__stub.calls.filter((x) => x.command === c).length >= n,
        [command, count], { timeout: 5000 });
    },
    waitForPending(command, count = 1) {
      return page.waitForFunction(([c, n]) => window.__stub.pendingCount(c) >= n, [command, count],
        { timeout: 5000 });
    },
    // Lets answered commands and the renders after them run to their end.
    async settleDown() {
      await page.evaluate(() => new Promise((r) => {
        let n = 0;
        const spin = () => (++n > 50 ? r() : Promise.resolve().then(spin));
        spin();
      }));
    },
    toasts() {
      return page.$$eval('.toasts .toast', (ts) => ts.map((t) => ({ text: t.textContent, error: t.classList.contains('err') })));
    },
    focusedId() {
      return page.evaluate(() => document.activeElement && document.activeElement.id);
    },
    text(selector) {
      return page.textContent(selector);
    },
    async screenshot(name) {
      await page.screenshot({ path: `${RESULTS}/${name}.png` });
    },
    async assertClean() {
      const violations = await page.evaluate(() => window.__violations);
      assert.deepEqual([...problems, ...violations.map((v) => `policy violation: ${v}`)], []);
    },
  };
  return h;
}

// Opens the page and waits until start-up drew the signed-in layout.
export async function openLibrary(env, options = {}) {
  const h = await openPage(env, options);
  await h.page.waitForSelector(options.waitFor || '#app .side');
  await h.settleDown();
  return h;
}
