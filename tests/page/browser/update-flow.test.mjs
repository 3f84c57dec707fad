// The update flow against a stand-in window shell: it starts at once with no
// options, follows the events, retries without piling up handlers, and after
// success starts the client and closes.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  useServerAndBrowser,
  openPage,
  waitForScreen,
  shellCalls,
  linuxContext,
  saveScreenshot,
  CURRENT,
  UPDATE_WINDOW,
} from './support.mjs';

const shared = useServerAndBrowser();

const updateContext = (overrides = {}) => linuxContext({ kind: 'update', ...overrides });

// About what the flow does, not how it moves: reduced motion skips the
// costly animations (motion is covered by the preview tests).
async function withShell(shell, run, locale = 'en-US') {
  const { page, errors, context } = await openPage(shared.browser, {
    locale,
    size: UPDATE_WINDOW,
    shell,
    reducedMotion: 'reduce',
  });
  try {
    await page.goto(`${shared.server.origin}/index.html`);
    await waitForScreen(page, 'update');
    await run(page);
    assert.deepEqual(errors.map(String), []);
  } finally {
    await context.close();
  }
}

const text = (page, selector) => page.textContent(`${CURRENT} ${selector}`).then((t) => t.trim());
const emit = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__shellEmit(e, p), [event, payload]);
const startCalls = (page) =>
  page.evaluate(() => window.__shellCalls.filter((c) => c.command === 'start_install').map((c) => c.args));

describe('update flow', { concurrency: true }, () => {
  test('a page loaded again during a run carries on with it instead of starting another', async () => {
    const running = { running: true, progress: { phase: 'downloading', fraction: 0.4 }, finished: null };
    await withShell({ context: updateContext(), answers: { run_status: [{ value: running }] } }, async (page) => {
      await page.waitForFunction(() => window.__shellCalls.some((c) => c.command === 'run_status'));
      await page.waitForFunction((c) => document.querySelector(`${c} [data-status]`).textContent.trim() !== 'Preparing update…', CURRENT);
      assert.equal(await text(page, '[data-status]'), 'Installing the new version…');
      assert.ok(await page.$eval('body', (b) => b.classList.contains('is-locked')));
      await emit(page, 'setup://finished', { ok: false, errorKind: 'exit', message: 'x' });
      await page.waitForSelector(`${CURRENT} [data-actions]:not([hidden])`);
      assert.deepEqual(await startCalls(page), []);
    });
  });

  test('a page loaded again after a run shows its result', async () => {
    const failed = { running: false, progress: null, finished: { ok: false, errorKind: 'network', message: 'x', notice: null } };
    await withShell({ context: updateContext(), answers: { run_status: [{ value: failed }] } }, async (page) => {
      await page.waitForSelector(`${CURRENT} [data-actions]:not([hidden])`);
      assert.ok(!(await page.$eval('body', (b) => b.classList.contains('is-locked'))));
      assert.deepEqual(await startCalls(page), []);
    });
  });

  test('starts at once with null options, shows phases, and after done launches the client and exits', async () => {
    await withShell({ context: updateContext() }, async (page) => {
      await page.waitForFunction(() => window.__shellCalls.some((c) => c.command === 'start_install'));
      assert.deepEqual(await startCalls(page), [{ options: null }]);
      assert.ok(await page.$eval('body', (b) => b.classList.contains('is-locked')));
      assert.equal(await text(page, '[data-status]'), 'Preparing update…');

      const statuses = [
        ['elevating', 'Confirm the administrator prompt', true],
        ['downloading', 'Installing the new version…', false],
        ['verifying', 'Installing the new version…', false],
        ['installing', 'Installing the new version…', false],
        ['preparing', 'Preparing update…', false],
      ];
      for (const [phase, status, elevating] of statuses) {
        await emit(page, 'setup://progress', { phase, fraction: 0.4 });
        assert.equal(await text(page, '[data-status]'), status, phase);
        assert.equal(
          await page.$eval(`${CURRENT} [data-status-line]`, (s) => s.classList.contains('is-elevating')),
          elevating,
        );
      }
      await emit(page, 'setup://progress', { phase: 'installing', fraction: 0.6 });
      await page.waitForTimeout(800);
      await saveScreenshot(page, 'en-update-running-events-small');

      await emit(page, 'setup://finished', { ok: true });
      assert.ok(await page.$eval(CURRENT, (s) => s.classList.contains('is-done')));
      assert.equal(await text(page, '[data-status]'), 'Done. Launching NimboCrest…');
      assert.ok(!(await page.$eval('body', (b) => b.classList.contains('is-locked'))));
      assert.equal(await page.getAttribute('body', 'data-mood'), 'idle');
      await page.waitForFunction(() => window.__shellCalls.some((c) => c.command === 'exit_setup'), null, {
        timeout: 10000,
      });
      const calls = await shellCalls(page);
      assert.deepEqual(calls.slice(calls.indexOf('launch_app')), ['launch_app', 'exit_setup']);
      // The bar runs on to exactly 100 % after the done state.
      await page.waitForFunction((c) => document.querySelector(c).style.getPropertyValue('--progress') === '1.0000', CURRENT);
      assert.equal(await text(page, '[data-percent]'), '100%');
    });
  });

  test('a failed launch of the client still closes the program', async () => {
    await withShell({ context: updateContext(), answers: { launch_app: [{ error: 'gone' }] } }, async (page) => {
      await emit(page, 'setup://finished', { ok: true });
      await page.waitForFunction(() => window.__shellCalls.some((c) => c.command === 'exit_setup'), null, {
        timeout: 10000,
      });
    });
  });

  test('failures show the kind text only; each retry starts once and keeps the display', async () => {
    const shell = {
      context: updateContext({ failure: 'manifest unavailable', version: '1.3.44' }),
      answers: { start_install: [{ value: null }, { error: 'installation is already running' }, { value: null }] },
    };
    await withShell(shell, async (page) => {
      assert.equal(await text(page, '.update__title'), 'NimboCrest 1.3.44');
      await emit(page, 'setup://progress', { phase: 'installing', fraction: 0.4 });
      await page.waitForFunction((c) => document.querySelector(`${c} [data-percent]`).textContent === '40%', CURRENT);
      await emit(page, 'setup://finished', { ok: false, errorKind: 'elevation', message: 'dismissed' });
      assert.ok(await page.$eval(CURRENT, (s) => s.classList.contains('is-error')), 'error state');
      assert.equal(await text(page, '[data-status]'), 'Administrator permission is required to install the app.');
      assert.equal(await text(page, '[data-eyebrow]'), 'Update was not installed');
      assert.ok(!(await page.textContent(CURRENT)).includes('dismissed'), 'no native message');
      // Hidden through visibility, which may take one frame to settle.
      await page.waitForFunction(
        (c) => getComputedStyle(document.querySelector(`${c} [data-percent]`)).visibility === 'hidden',
        CURRENT,
      );
      assert.equal(await page.getAttribute('body', 'data-mood'), 'error');
      await saveScreenshot(page, 'en-update-error-small');

      // Retry: rejected start → launch failure, shown again with buttons.
      await page.click(`${CURRENT} [data-retry]`);
      await page.waitForFunction(
        (c) => document.querySelector(`${c} [data-status]`).textContent === 'Setup could not be started.',
        CURRENT,
      );
      assert.ok(await page.isVisible(`${CURRENT} [data-retry]`), 'retry offered again');

      // Retry again: the run starts; the display stays at 40 % until a
      // higher fraction comes.
      await page.click(`${CURRENT} [data-retry]`);
      assert.ok(await page.isHidden(`${CURRENT} [data-actions]`), 'buttons hidden on retry');
      assert.equal(await text(page, '[data-eyebrow]'), 'Updating');
      assert.equal(await startCalls(page).then((c) => c.length), 3);
      await emit(page, 'setup://progress', { phase: 'installing', fraction: 0.1 });
      await page.waitForTimeout(200);
      assert.equal(await text(page, '[data-percent]'), '40%');

      // Third failure, one more retry: exactly one more start.
      await emit(page, 'setup://finished', { ok: false, errorKind: 'exit' });
      await page.click(`${CURRENT} [data-retry]`);
      await page.waitForTimeout(200);
      assert.equal(await startCalls(page).then((c) => c.length), 4);

      await emit(page, 'setup://finished', { ok: false, errorKind: 'network' });
      await page.click(`${CURRENT} [data-close]`);
      await page.waitForFunction(() => window.__shellCalls.some((c) => c.command === 'exit_setup'));
      assert.equal(await startCalls(page).then((c) => c.length), 4);
    }, 'en-US');
  });
});
