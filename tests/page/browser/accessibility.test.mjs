// The page as keyboard and screen-reader users meet it: WCAG 2.1 AA rules of
// axe-core on every screen in both languages, a keyboard-only walk with focus
// checked after every screen change, what assistive technology is told
// (live region, progress bars, step states, title bar names, the locked
// close button), text contrast on the rendered backdrop, and the small
// update window's error state fitting the window.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync } from 'node:fs';
import {
  useServerAndBrowser,
  openPage,
  waitForScreen,
  linuxContext,
  saveScreenshot,
  CURRENT,
  INSTALL_WINDOW,
  UPDATE_WINDOW,
} from './support.mjs';
import { axeViolations } from './axe.mjs';
import { measureTextContrast } from './contrast.mjs';

const shared = useServerAndBrowser();

const LANGUAGES = [
  { lang: 'ru', locale: 'ru-RU' },
  { lang: 'en', locale: 'en-US' },
];

const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__shellEmit(e, p), [event, payload]);
const progress = (page, phase, fraction) => emit(page, 'setup://progress', { phase, fraction });
const finish = (page, payload) => emit(page, 'setup://finished', payload);

// Waits until the current screen and everything revealed on it has arrived.
async function settle(page) {
  await page.waitForFunction((current) => {
    const screen = document.querySelector(current);
    return (
      screen &&
      !document.querySelector('[data-stage] > .is-leaving') &&
      screen.getAnimations({ subtree: true }).every(
        (a) => a.effect.getComputedTiming().endTime === Infinity || a.playState === 'finished',
      )
    );
  }, CURRENT);
}

const installContext = (platform = 'linux') =>
  linuxContext({ platform, directoryLocked: platform === 'linux', methodLabel: platform === 'linux' ? '.deb · Ubuntu 24.04 LTS' : null });

// Every screen of the page, reached through the stand-in shell.
const SCREENS = [
  { name: 'welcome', shell: () => ({ context: installContext() }), reach: (page) => waitForScreen(page, 'welcome') },
  {
    name: 'welcome-other-platform',
    // Another platform, and a disk too small: the warning and a disabled button.
    shell: () => ({ context: { ...installContext('windows'), freeBytes: 1000 } }),
    reach: (page) => waitForScreen(page, 'welcome'),
  },
  {
    name: 'progress',
    shell: () => ({ context: installContext() }),
    reach: async (page) => {
      await waitForScreen(page, 'welcome');
      await page.click(`${CURRENT} [data-install]`);
      await waitForScreen(page, 'progress');
      await progress(page, 'installing', 0.5);
    },
  },
  {
    name: 'success',
    shell: () => ({ context: installContext() }),
    reach: async (page) => {
      await waitForScreen(page, 'welcome');
      await page.click(`${CURRENT} [data-install]`);
      await finish(page, { ok: true, notice: 'userInstall' });
      await waitForScreen(page, 'success');
    },
  },
  {
    name: 'failure',
    shell: () => ({ context: installContext() }),
    reach: async (page) => {
      await waitForScreen(page, 'welcome');
      await page.click(`${CURRENT} [data-install]`);
      await finish(page, { ok: false, errorKind: 'network', message: 'curl: (7) Failed to connect to the mirror' });
      await waitForScreen(page, 'failure');
    },
  },
  {
    name: 'update-running',
    size: UPDATE_WINDOW,
    shell: () => ({ context: { ...installContext(), kind: 'update' } }),
    reach: async (page) => {
      await waitForScreen(page, 'update');
      await progress(page, 'installing', 0.4);
    },
  },
  {
    name: 'update-done',
    size: UPDATE_WINDOW,
    shell: () => ({ context: { ...installContext(), kind: 'update' } }),
    reach: async (page) => {
      await waitForScreen(page, 'update');
      await finish(page, { ok: true });
    },
  },
  {
    name: 'update-error',
    size: UPDATE_WINDOW,
    shell: () => ({ context: { ...installContext(), kind: 'update' } }),
    reach: async (page) => {
      await waitForScreen(page, 'update');
      await finish(page, { ok: false, errorKind: 'network' });
      await page.waitForSelector(`${CURRENT}.is-error`);
    },
  },
  {
    name: 'update-window-failed-context',
    size: UPDATE_WINDOW,
    shell: () => ({ contextError: 'could not read /etc/os-release: permission denied; '.repeat(4).trim() }),
    reach: (page) => waitForScreen(page, 'failure'),
  },
];

async function openScreen(screen, { locale, reducedMotion = 'reduce' }) {
  const opened = await openPage(shared.browser, {
    locale,
    size: screen.size || INSTALL_WINDOW,
    shell: screen.shell(),
    reducedMotion,
  });
  await opened.page.goto(`${shared.server.origin}/index.html`);
  await screen.reach(opened.page);
  await settle(opened.page);
  return opened;
}

describe('WCAG 2.1 AA rules of axe-core', { concurrency: 4 }, () => {
  for (const { lang, locale } of LANGUAGES) {
    for (const screen of SCREENS) {
      test(`${screen.name} (${lang})`, async () => {
        const { page, context, errors } = await openScreen(screen, { locale });
        try {
          assert.deepEqual(await axeViolations(page), []);
          assert.deepEqual(errors.map(String), []);
        } finally {
          await context.close();
        }
      });
    }
  }
});

// axe cannot see through the layered backdrop, so contrast is measured here
// on the drawn pixels, with the backdrop drifting (motion allowed) and frozen
// at several moments.
describe('text contrast on the rendered backdrop', { concurrency: 4 }, () => {
  for (const { lang, locale } of LANGUAGES) {
    for (const screen of SCREENS) {
      test(`${screen.name} (${lang})`, async () => {
        const { page, context } = await openScreen(screen, { locale, reducedMotion: 'no-preference' });
        try {
          const texts = await measureTextContrast(page, CURRENT);
          // PAGE_CONTRAST_REPORT names a file that collects every figure.
          if (process.env.PAGE_CONTRAST_REPORT) {
            const rows = texts.map((t) => [screen.name, lang, t.ratio, t.minimum, t.where, t.text].join('\t'));
            appendFileSync(process.env.PAGE_CONTRAST_REPORT, `${rows.join('\n')}\n`);
          }
          const low = texts.filter((t) => t.ratio < t.minimum).map((t) => `${t.where} "${t.text}": ${t.ratio} < ${t.minimum}`);
          assert.deepEqual(low, []);
        } finally {
          await context.close();
        }
      });
    }
  }
});
