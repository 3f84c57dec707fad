// The install flow against a stand-in window shell injected where the real
// one lives: the live bridge, the welcome screen's disk line and button for
// every case, folder picking (also when the native side rejects), start
// failures, progress events, result screens and escaping.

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
} from './support.mjs';

const shared = useServerAndBrowser();

// These tests are about what the flow does, not how it moves: with reduced
// motion the page skips its costly blurred animations and the warp field,
// which keeps the suite quick. Motion itself is covered by the preview and
// page-shell tests.
async function withShell(shell, run, { locale = 'en-US', size } = {}) {
  const { page, errors, context } = await openPage(shared.browser, { locale, size, shell, reducedMotion: 'reduce' });
  try {
    await page.goto(`${shared.server.origin}/index.html`);
    await run(page);
    assert.deepEqual(errors.map(String), [], 'the page ran without errors');
  } finally {
    await context.close();
  }
}

const text = (page, selector) => page.textContent(`${CURRENT} ${selector}`).then((t) => t.trim());
const disabled = (page) => page.$eval(`${CURRENT} [data-install]`, (b) => b.disabled);
const emit = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__shellEmit(e, p), [event, payload]);
const lastCall = (page, command) =>
  page.evaluate((c) => window.__shellCalls.filter((call) => call.command === c).at(-1), command);

describe('welcome screen', { concurrency: 6 }, () => {
  const diskCases = [
    {
      name: 'unknown free space shows the required size alone and allows installing',
      context: { freeBytes: null },
      disk: 'Requires 60.3 MB',
      disabled: false,
    },
    {
      name: 'an unknown required size shows a dash and allows installing with any free space',
      context: { requiredBytes: 0, freeBytes: 1 },
      disk: 'Requires — · 1 B free',
      disabled: false,
    },
    {
      name: 'free space equal to the requirement is not enough',
      context: { requiredBytes: 1000, freeBytes: 1000 },
      disk: 'Requires 1000 B · not enough space',
      warning: true,
      disabled: true,
    },
    {
      name: 'one byte more is enough',
      context: { requiredBytes: 1000, freeBytes: 1001 },
      disk: 'Requires 1000 B · 1001 B free',
      disabled: false,
    },
  ];
  for (const item of diskCases) {
    test(item.name, async () => {
      await withShell({ context: linuxContext(item.context) }, async (page) => {
        await waitForScreen(page, 'welcome');
        assert.equal(await text(page, '[data-disk]'), item.disk);
        assert.equal(await page.locator(`${CURRENT} [data-disk] strong`).count(), 1);
        assert.equal(await page.locator(`${CURRENT} [data-disk] .is-warning`).count(), item.warning ? 1 : 0);
        assert.equal(await disabled(page), item.disabled);
      });
    });
  }

  const chipCases = [
    [{ installedVersion: '1.2.0' }, 'Update 1.2.0 → 1.3.44', 'Update'],
    [{ installedVersion: '1.3.44' }, 'Version 1.3.44', 'Update'],
    [{ installedVersion: null }, 'Version 1.3.44', 'Install'],
    [{ installedVersion: '' }, 'Version 1.3.44', 'Install'],
    [{ version: null }, 'Version', 'Install'],
  ];
  for (const [overrides, chip, label] of chipCases) {
    test(`chip and action for ${JSON.stringify(overrides)}`, async () => {
      await withShell({ context: linuxContext(overrides) }, async (page) => {
        await waitForScreen(page, 'welcome');
        assert.equal(await text(page, '.chip'), chip);
        assert.equal(await text(page, '[data-install]'), label);
      });
    });
  }

  test('locked directory and missing method label show neither Change nor method', async () => {
    for (const methodLabel of [null, '']) {
      await withShell({ context: linuxContext({ methodLabel }) }, async (page) => {
        await waitForScreen(page, 'welcome');
        assert.equal(await page.locator(`${CURRENT} [data-change]`).count(), 0);
        assert.equal(await page.locator(`${CURRENT} .method`).count(), 0);
      });
    }
  });

  test('folder picking: cancel, unknown space, and native rejections keep screen and value in step', async () => {
    const shell = {
      context: linuxContext({ directoryLocked: false, installDir: '/opt', requiredBytes: 1000, freeBytes: 1000 }),
      answers: {
        choose_install_dir: [
          { value: null },
          { value: '' },
          { error: 'dialog failed' },
          { value: '/srv/apps' },
          { value: '/mnt/big' },
        ],
        free_space: [{ error: 'statvfs failed' }, { value: 5000 }],
      },
    };
    await withShell(shell, async (page) => {
      await waitForScreen(page, 'welcome');
      const state = () =>
        page.evaluate((current) => {
          const screen = document.querySelector(current);
          const dir = screen.querySelector('[data-dir]');
          return {
            dir: dir.textContent,
            title: dir.title,
            disk: screen.querySelector('[data-disk]').textContent,
            disabled: screen.querySelector('[data-install]').disabled,
          };
        }, CURRENT);
      const initial = await state();
      assert.deepEqual(initial, {
        dir: '/opt',
        title: '/opt',
        disk: 'Requires 1000 B · not enough space',
        disabled: true,
      });

      const pick = async () => {
        const before = await page.evaluate(() => window.__shellCalls.length);
        await page.click(`${CURRENT} [data-change]`);
        await page.waitForFunction((n) => window.__shellCalls.length > n, before);
        await page.waitForTimeout(100);
      };

      // Cancelled (null, then empty) and a picker that failed: nothing changes.
      for (let i = 0; i < 3; i += 1) {
        await pick();
        assert.deepEqual(await state(), initial);
      }
      assert.deepEqual((await lastCall(page, 'choose_install_dir')).args, { current: '/opt' });

      // A folder whose free space could not be measured: shown with the
      // required size only, and installing is possible again.
      await pick();
      await page.waitForFunction((c) => document.querySelector(`${c} [data-dir]`).textContent === '/srv/apps', CURRENT);
      assert.deepEqual(await state(), {
        dir: '/srv/apps',
        title: '/srv/apps',
        disk: 'Requires 1000 B',
        disabled: false,
      });
      assert.deepEqual((await lastCall(page, 'free_space')).args, { path: '/srv/apps' });

      await pick();
      await page.waitForFunction((c) => document.querySelector(`${c} [data-dir]`).textContent === '/mnt/big', CURRENT);
      assert.equal((await state()).disk, 'Requires 1000 B · 4.9 KB free');
      assert.ok(await page.$eval(`${CURRENT} [data-dir]`, (d) => d.classList.contains('is-changed')));

      // The install button sends exactly what the screen shows.
      await page.click(`${CURRENT} .toggle`);
      await page.click(`${CURRENT} [data-install]`);
      await waitForScreen(page, 'progress');
      assert.deepEqual((await lastCall(page, 'start_install')).args, {
        options: { installDir: '/mnt/big', desktopShortcut: false },
      });
    });
  });
});

describe('install flow', { concurrency: 6 }, () => {
  test('a context failure goes straight to the network failure; retry reloads the page', async () => {
    await withShell(
      { context: linuxContext({ failure: 'Could not resolve host: <downloads> & co' }) },
      async (page) => {
        await waitForScreen(page, 'failure');
        assert.equal(await text(page, '.result__text'), 'Could not download NimboCrest. Check your internet connection.');
        assert.equal(await text(page, '.result__details'), 'Could not resolve host: <downloads> & co');
        assert.equal(await page.locator(`${CURRENT} .result__details *`).count(), 0);
        assert.equal(await page.getAttribute('body', 'data-mood'), 'error');
        assert.ok(await page.isVisible(`${CURRENT} [data-retry]`));
        await Promise.all([page.waitForEvent('load'), page.click(`${CURRENT} [data-retry]`)]);
        await waitForScreen(page, 'failure');
        assert.equal(await text(page, '.result__details'), 'Could not resolve host: <downloads> & co');
      },
    );
  });

  test('a rejected start shows the launch failure; retry gives a fresh welcome', async () => {
    const shell = {
      context: linuxContext({ directoryLocked: false, installDir: '/opt' }),
      answers: {
        choose_install_dir: [{ value: '/elsewhere' }],
        free_space: [{ value: 1e12 }],
        start_install: [{ error: 'installation is already running' }],
      },
    };
    await withShell(shell, async (page) => {
      await waitForScreen(page, 'welcome');
      await page.click(`${CURRENT} [data-change]`);
      await page.waitForFunction((c) => document.querySelector(`${c} [data-dir]`).textContent === '/elsewhere', CURRENT);
      await page.click(`${CURRENT} .toggle`);
      await page.click(`${CURRENT} [data-install]`);
      await waitForScreen(page, 'failure');
      assert.equal(await text(page, '.result__text'), 'Setup could not be started.');
      assert.equal(await text(page, '.result__details'), 'installation is already running');
      assert.ok(!(await page.$eval('body', (b) => b.classList.contains('is-locked'))));

      // Progress events after the failed start are not shown anywhere.
      await emit(page, 'setup://progress', { phase: 'downloading', fraction: 0.5 });
      await waitForScreen(page, 'failure');

      await page.click(`${CURRENT} [data-retry]`);
      await waitForScreen(page, 'welcome');
      assert.equal(await text(page, '[data-dir]'), '/opt');
      assert.ok(await page.$eval(`${CURRENT} [data-shortcut]`, (c) => c.checked));
      assert.equal(await text(page, '[data-disk]'), 'Requires 60.3 MB · 170 GB free');
    });
  });

  test('progress events drive the screen; a second download restarts it; success with the user notice', async () => {
    await withShell({ context: linuxContext() }, async (page) => {
      await waitForScreen(page, 'welcome');
      await page.click(`${CURRENT} [data-install]`);
      await waitForScreen(page, 'progress');
      assert.deepEqual((await lastCall(page, 'start_install')).args, {
        options: { installDir: '/usr', desktopShortcut: true },
      });
      assert.equal(await text(page, '[data-percent]'), '0');
      assert.equal(await text(page, '[data-status]'), 'Detecting your system…');
      assert.equal(await page.locator(`${CURRENT} .step.is-current`).count(), 0);

      const percent = () => page.$eval(`${CURRENT} [data-percent]`, (p) => Number(p.textContent));
      const pills = () =>
        page.$$eval(`${CURRENT} [data-step]`, (all) =>
          all.map((p) => (p.classList.contains('is-current') ? 'current' : p.classList.contains('is-complete') ? 'complete' : '')),
        );

      await emit(page, 'setup://progress', { phase: 'downloading', fraction: 0.5 });
      assert.deepEqual(await pills(), ['current', '', '', '']);
      // Eases toward 50 % and creeps on, but never past 51 % before the next event.
      await page.waitForFunction((c) => Number(document.querySelector(`${c} [data-percent]`).textContent) >= 50, CURRENT);
      await page.waitForTimeout(1500);
      const ring = () => page.$eval(`${CURRENT} [data-orb]`, (o) => Number(o.style.getPropertyValue('--orb-progress')));
      const eased = await ring();
      assert.ok(eased > 0.495 && eased <= 0.512, `display ${eased}`);
      assert.ok([50, 51].includes(await percent()));

      // A lower fraction does not move the display back.
      await emit(page, 'setup://progress', { phase: 'downloading', fraction: 0.1 });
      await page.waitForTimeout(200);
      assert.ok((await ring()) >= eased);

      await emit(page, 'setup://progress', { phase: 'verifying', fraction: 0.78 });
      assert.deepEqual(await pills(), ['complete', 'current', '', '']);
      await emit(page, 'setup://progress', { phase: 'elevating', fraction: 0.8 });
      assert.ok(await page.$eval(`${CURRENT} [data-status-line]`, (s) => s.classList.contains('is-elevating')));
      assert.equal(await text(page, '[data-status]'), 'Confirm the install with your password');
      await saveScreenshot(page, 'en-linux-progress-elevating-large');

      // The per-user fallback downloads again: the display starts over.
      await emit(page, 'setup://progress', { phase: 'downloading', fraction: 0 });
      assert.equal(await percent(), 0);
      assert.deepEqual(await pills(), ['current', '', '', '']);
      assert.ok(!(await page.$eval(`${CURRENT} [data-status-line]`, (s) => s.classList.contains('is-elevating'))));

      // The status animation replays only when the text changes.
      const replays = await page.evaluate((c) => {
        const status = document.querySelector(`${c} [data-status]`);
        const observer = new MutationObserver(() => {});
        observer.observe(status, { attributes: true, attributeFilter: ['class'] });
        window.__shellEmit('setup://progress', { phase: 'downloading', fraction: 0.2 });
        window.__shellEmit('setup://progress', { phase: 'downloading', fraction: 0.3 });
        const same = observer.takeRecords().length;
        window.__shellEmit('setup://progress', { phase: 'installing', fraction: 0.9 });
        const changed = observer.takeRecords().length;
        observer.disconnect();
        return { same, changed, text: status.textContent, swapping: status.classList.contains('is-swapping') };
      }, CURRENT);
      assert.equal(replays.same, 0, 'same text: no replay');
      assert.ok(replays.changed > 0, 'new text: replayed');
      assert.equal(replays.text, 'Installing package…');
      assert.ok(replays.swapping);

      // Let the display move off zero first, so that a reset by the late
      // event below could be seen.
      await page.waitForFunction((c) => Number(document.querySelector(`${c} [data-percent]`).textContent) > 0, CURRENT);

      // Finished clears the run at once: later progress is ignored, and the
      // lock holds until the success screen is shown.
      const afterFinish = await page.evaluate((c) => {
        window.__shellEmit('setup://finished', { ok: true, notice: 'userInstall', errorKind: null, message: null });
        window.__shellEmit('setup://progress', { phase: 'downloading', fraction: 0 });
        return {
          locked: document.body.classList.contains('is-locked'),
          status: document.querySelector(`${c} [data-status]`).textContent,
        };
      }, CURRENT);
      assert.deepEqual(afterFinish, { locked: true, status: 'Installing package…' });
      assert.notEqual(await percent(), 0);
      await waitForScreen(page, 'success');
      assert.equal(
        await text(page, '.result__text'),
        'System install was cancelled — NimboCrest was installed for the current user.',
      );
      assert.ok(!(await page.$eval('body', (b) => b.classList.contains('is-locked'))));
    });
  });

  test('launch starts the client and closes, also when launching fails', async () => {
    const shell = { context: linuxContext(), answers: { launch_app: [{ error: 'no such file' }] } };
    await withShell(shell, async (page) => {
      await waitForScreen(page, 'welcome');
      await page.click(`${CURRENT} [data-install]`);
      await emit(page, 'setup://finished', { ok: true, notice: 'somethingNew' });
      await waitForScreen(page, 'success');
      assert.equal(await text(page, '.result__text'), 'NimboCrest is installed and ready to go.');
      await page.click(`${CURRENT} [data-launch]`);
      await page.waitForFunction(() => window.__shellCalls.some((c) => c.command === 'exit_setup'));
      const calls = await shellCalls(page);
      assert.deepEqual(calls.slice(calls.indexOf('launch_app')), ['launch_app', 'exit_setup']);
    });
  });

  const failureCases = [
    {
      name: 'elevation without a message shows no details',
      event: { ok: false, errorKind: 'elevation', message: '' },
      text: 'Administrator permission is required to install the app.',
      details: null,
    },
    {
      name: 'an unknown kind falls back to the installer text; markup is literal',
      event: { ok: false, errorKind: 'title', message: '<b>boom</b> & <img src=x onerror="window.__pwned=1">' },
      text: 'The installer failed. Close NimboCrest and try again.',
      details: '<b>boom</b> & <img src=x onerror="window.__pwned=1">',
    },
    {
      name: 'payload failure',
      event: { ok: false, errorKind: 'payload', message: 'checksum mismatch' },
      text: 'The setup package is damaged. Download the installer again.',
      details: 'checksum mismatch',
    },
  ];
  for (const item of failureCases) {
    test(`failure: ${item.name}`, async () => {
      await withShell({ context: linuxContext() }, async (page) => {
        await waitForScreen(page, 'welcome');
        await page.click(`${CURRENT} [data-install]`);
        await emit(page, 'setup://finished', item.event);
        await waitForScreen(page, 'failure');
        assert.equal(await text(page, '.result__text'), item.text);
        if (item.details === null) {
          assert.equal(await page.locator(`${CURRENT} .result__details`).count(), 0);
        } else {
          assert.equal(await page.textContent(`${CURRENT} .result__details`), item.details);
          assert.equal(await page.locator(`${CURRENT} .result__details *`).count(), 0);
        }
        assert.equal(await page.evaluate(() => window.__pwned), undefined);
        await page.click(`${CURRENT} [data-close]`);
        await page.waitForFunction(() => window.__shellCalls.some((c) => c.command === 'exit_setup'));
      });
    });
  }

  test('texts from the native side never become markup', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">"\'&';
    const context = linuxContext({
      installDir: hostile,
      methodLabel: hostile,
      installedVersion: hostile,
      version: `${hostile}2`,
    });
    await withShell({ context }, async (page) => {
      await waitForScreen(page, 'welcome');
      assert.equal(await page.locator(`${CURRENT} img:not(.orb__mark)`).count(), 0);
      assert.equal(await text(page, '[data-dir]'), hostile);
      assert.equal(await page.getAttribute(`${CURRENT} [data-dir]`, 'title'), hostile);
      assert.equal(await text(page, '.method__text'), hostile);
      assert.equal(await text(page, '.chip'), `Update ${hostile} → ${hostile}2`);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    });
  });
});
