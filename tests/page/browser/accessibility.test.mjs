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
// at several moments. Russian only: its longer texts cover the places where
// the shorter English ones lie, and the backdrop is the same.
describe('text contrast on the rendered backdrop', { concurrency: 4 }, () => {
  for (const { lang, locale } of LANGUAGES.filter((l) => l.lang === 'ru')) {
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

// Runs in the page: what of the current screen does not fit the window, is
// squashed, or lies under the title bar.
function layoutProblems(current) {
  const screen = document.querySelector(current);
  const top = document.querySelector('.titlebar').getBoundingClientRect().bottom;
  const problems = [];
  const name = (el) => `${el.tagName.toLowerCase()}.${String(el.className).split(' ')[0]}`;
  for (const child of screen.children) {
    if (child.getClientRects().length === 0) continue; // not displayed
    const box = child.getBoundingClientRect();
    if (box.top < top - 0.5) problems.push(`${name(child)} starts at ${box.top}, under the title bar (${top})`);
    if (box.bottom > innerHeight + 0.5) problems.push(`${name(child)} ends at ${box.bottom}, below the window`);
    if (box.left < 0 || box.right > innerWidth) problems.push(`${name(child)} leaves the window sideways`);
  }
  const orb = screen.querySelector('[data-orb]').getBoundingClientRect();
  if (orb.top < top) problems.push(`the orb starts at ${orb.top}, under the title bar`);
  const bar = screen.querySelector('.bar');
  if (bar && bar.getBoundingClientRect().height !== 8) problems.push(`the bar is ${bar.getBoundingClientRect().height}px high`);
  for (const text of screen.querySelectorAll('[data-status], .result__text, .update__eyebrow')) {
    if (text.scrollWidth > text.clientWidth + 1) problems.push(`${name(text)} overflows its line`);
    const box = text.getBoundingClientRect();
    const column = text.closest('.bar__meta, .screen').getBoundingClientRect();
    if (box.right > column.right + 0.5) problems.push(`${name(text)} runs out of its column`);
  }
  return problems;
}

describe('the 540 × 360 update window', { concurrency: 4 }, () => {
  const KINDS = ['elevation', 'aborted', 'payload', 'launch', 'exit', 'network', 'no-such-kind'];
  for (const { lang, locale } of LANGUAGES) {
    test(`every error kind fits, with its bar, orb and text whole (${lang})`, async () => {
      const { page, context } = await openPage(shared.browser, {
        locale,
        size: UPDATE_WINDOW,
        reducedMotion: 'reduce',
        shell: { context: { ...installContext(), kind: 'update' } },
      });
      try {
        await page.goto(`${shared.server.origin}/index.html`);
        await waitForScreen(page, 'update');
        await progress(page, 'installing', 0.4);
        await settle(page);
        assert.deepEqual(await page.evaluate(layoutProblems, CURRENT), [], 'running');
        for (const kind of KINDS) {
          await finish(page, { ok: false, errorKind: kind });
          await settle(page);
          assert.deepEqual(await page.evaluate(layoutProblems, CURRENT), [], kind);
          if (kind === 'network') await saveScreenshot(page, `${lang}-update-error-network-small`);
          await page.click(`${CURRENT} [data-retry]`);
        }
        await finish(page, { ok: true });
        await settle(page);
        assert.deepEqual(await page.evaluate(layoutProblems, CURRENT), [], 'done');
      } finally {
        await context.close();
      }
    });

    test(`a failed context's long details are readable and scroll by keyboard (${lang})`, async () => {
      const screen = SCREENS.find((s) => s.name === 'update-window-failed-context');
      const { page, context } = await openScreen(screen, { locale });
      try {
        assert.deepEqual(await page.evaluate(layoutProblems, CURRENT), []);
        await saveScreenshot(page, `${lang}-update-window-failed-context`);
        const details = `${CURRENT} .result__details`;
        const box = await page.$eval(details, (el) => ({
          lines: el.clientHeight / parseFloat(getComputedStyle(el).lineHeight),
          scrollable: el.scrollHeight > el.clientHeight,
        }));
        assert.ok(box.lines >= 3, `the details show ${box.lines.toFixed(1)} lines`);
        assert.ok(box.scrollable, 'the test message is long enough to need scrolling');
        // Tab from the heading reaches the details first; the arrow keys scroll them.
        let focused = '';
        for (let i = 0; i < 5 && focused !== 'details'; i += 1) {
          await page.keyboard.press('Tab');
          focused = await page.evaluate(() => (document.activeElement.matches('.result__details') ? 'details' : ''));
        }
        assert.equal(focused, 'details');
        await page.keyboard.press('PageDown');
        await page.waitForFunction((d) => document.querySelector(d).scrollTop > 0, details);
      } finally {
        await context.close();
      }
    });
  }
});

// Before any page script: every focus change is recorded with how visible
// its target was at that moment, and every text the live region receives.
function recordFocusAndAnnouncements() {
  window.__focusLog = [];
  window.__announced = [];
  document.addEventListener(
    'focusin',
    (event) => {
      const el = event.target;
      // The shortcut checkbox is drawn by the toggle track that follows it.
      const drawn = el.matches('.toggle__input') ? el.nextElementSibling : el;
      let opacity = 1;
      for (let node = drawn; node instanceof Element; node = node.parentElement) {
        opacity *= Number(getComputedStyle(node).opacity);
      }
      const box = drawn.getBoundingClientRect();
      window.__focusLog.push({
        target: el.matches('[data-screen-focus]')
          ? `heading:${[...el.closest('.screen').classList].filter((c) => c.startsWith('screen--')).at(-1)}`
          : el.dataset?.window || Object.keys(el.dataset || {})[0] || el.tagName,
        opacity,
        shown: drawn.checkVisibility() && box.width > 0 && box.height > 0,
      });
    },
    true,
  );
  document.addEventListener('DOMContentLoaded', () => {
    const region = document.querySelector('[data-announcer]');
    window.__announcerAtLoad = region ? { role: region.getAttribute('role'), text: region.textContent } : null;
    new MutationObserver(() => {
      if (region.textContent) window.__announced.push({ text: region.textContent, focus: document.activeElement.textContent.trim() });
    }).observe(region, { childList: true, characterData: true, subtree: true });
  });
}

async function openRecorded({ locale = 'en-US', size = INSTALL_WINDOW, context = installContext(), reducedMotion = 'no-preference' } = {}) {
  const opened = await openPage(shared.browser, { locale, size, reducedMotion, shell: { context } });
  await opened.page.addInitScript(recordFocusAndAnnouncements);
  await opened.page.goto(`${shared.server.origin}/index.html`);
  return opened;
}

// What has focus, in the words of the focus log.
const focused = (page) => page.evaluate(() => window.__focusLog.at(-1)?.target ?? 'nothing');
const waitForFocus = (page, target) =>
  page.waitForFunction((t) => document.activeElement !== document.body && window.__focusLog.at(-1)?.target === t, target);

async function tabTo(page, target, limit = 10) {
  const path = [];
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press('Tab');
    path.push(await focused(page));
    if (path.at(-1) === target) return path;
  }
  assert.fail(`Tab never reached ${target}: ${path.join(' → ')}`);
}

// Where the page itself moved focus (headings, Retry), the target was fully
// shown at that moment.
async function assertPageMovedFocusOnlyToShownElements(page) {
  const log = await page.evaluate(() => window.__focusLog);
  const moved = log.filter((entry) => entry.target.startsWith('heading:') || entry.target === 'retry');
  assert.ok(moved.length > 0);
  for (const entry of moved) assert.ok(entry.shown && entry.opacity > 0.99, `focused while hidden: ${JSON.stringify(entry)}`);
}

const closeLocked = (page) => page.$eval('[data-window="close"]', (b) => b.disabled);

describe('keyboard only', { concurrency: 3 }, () => {
  test('install → success: focus follows every screen change; the locked close is out of reach', async () => {
    const { page, context, errors } = await openRecorded();
    try {
      await waitForScreen(page, 'welcome');
      assert.deepEqual(await tabTo(page, 'install'), ['minimize', 'close', 'shortcut', 'install']);
      await page.keyboard.press('Enter');

      await waitForScreen(page, 'progress');
      await waitForFocus(page, 'heading:screen--progress');
      assert.equal(await closeLocked(page), true);
      // From the heading the Tab order wraps through the title bar: minimize
      // only, the locked close is skipped.
      const around = [];
      for (let i = 0; i < 3; i += 1) {
        await page.keyboard.press('Tab');
        around.push(await focused(page));
      }
      assert.ok(!around.includes('close'), around.join(' → '));
      // Enter on the minimize button must not reach the close action either.
      await page.keyboard.press('Enter');

      await progress(page, 'installing', 0.8);
      await finish(page, { ok: true });
      await waitForScreen(page, 'success');
      await waitForFocus(page, 'heading:screen--success');
      assert.equal(await closeLocked(page), false);
      assert.deepEqual(await tabTo(page, 'launch'), ['close', 'launch']);
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__shellCalls.some((c) => c.command === 'exit_setup'));
      const calls = await page.evaluate(() => window.__shellCalls.map((c) => c.command));
      assert.ok(calls.includes('launch_app'));

      await assertPageMovedFocusOnlyToShownElements(page);
      assert.deepEqual(errors.map(String), []);
    } finally {
      await context.close();
    }
  });

  test('failure → Retry: focus lands on the failure heading, then on the fresh welcome heading', async () => {
    const { page, context, errors } = await openRecorded({ locale: 'ru-RU' });
    try {
      await waitForScreen(page, 'welcome');
      await tabTo(page, 'install');
      await page.keyboard.press('Enter');
      await waitForScreen(page, 'progress');
      await finish(page, { ok: false, errorKind: 'exit', message: 'installer exited with code 2' });
      await waitForScreen(page, 'failure');
      await waitForFocus(page, 'heading:screen--failure');
      assert.equal(await closeLocked(page), false);
      assert.deepEqual(await tabTo(page, 'retry'), ['P', 'close', 'retry']);
      await page.keyboard.press('Enter');
      await waitForScreen(page, 'welcome');
      await waitForFocus(page, 'heading:screen--welcome');
      assert.deepEqual(await tabTo(page, 'install'), ['shortcut', 'install']);

      await assertPageMovedFocusOnlyToShownElements(page);
      assert.deepEqual(errors.map(String), []);
    } finally {
      await context.close();
    }
  });

  test('update window: an error puts focus on Retry, Retry hands it to the title, a second error back to Retry', async () => {
    const { page, context, errors } = await openRecorded({
      size: UPDATE_WINDOW,
      context: { ...installContext(), kind: 'update' },
    });
    try {
      await waitForScreen(page, 'update');
      assert.equal(await closeLocked(page), true);
      await finish(page, { ok: false, errorKind: 'elevation' });
      await waitForFocus(page, 'retry');
      assert.equal(await closeLocked(page), false);
      await page.keyboard.press('Enter');
      await waitForFocus(page, 'heading:screen--update');
      assert.equal(await closeLocked(page), true);
      await finish(page, { ok: false, errorKind: 'exit' });
      await waitForFocus(page, 'retry');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(page), 'close');

      await assertPageMovedFocusOnlyToShownElements(page);
      assert.deepEqual(errors.map(String), []);
    } finally {
      await context.close();
    }
  });
});

describe('what assistive technology is told', { concurrency: 3 }, () => {
  for (const [locale, minimize, close] of [
    ['ru-RU', 'Свернуть', 'Закрыть'],
    ['en-US', 'Minimize', 'Close'],
  ]) {
    test(`title bar buttons are named in the page's language (${locale})`, async () => {
      const { page, context } = await openRecorded({ locale, reducedMotion: 'reduce' });
      try {
        await waitForScreen(page, 'welcome');
        assert.equal(await page.getByRole('button', { name: minimize, exact: true }).count(), 1);
        assert.equal(await page.getByRole('banner').getByRole('button', { name: close, exact: true }).count(), 1);
      } finally {
        await context.close();
      }
    });
  }

  test('a Linux run: live region ready before its first text, phases, progress bar, step states, success', async () => {
    const { page, context } = await openRecorded({ reducedMotion: 'reduce' });
    try {
      await waitForScreen(page, 'welcome');
      assert.deepEqual(await page.evaluate(() => window.__announcerAtLoad), { role: 'status', text: '' });
      await page.click(`${CURRENT} [data-install]`);
      await waitForScreen(page, 'progress');
      const bar = page.getByRole('progressbar', { name: 'Installing NimboCrest' });
      assert.equal(await bar.getAttribute('aria-valuenow'), '0');

      const announced = (text) =>
        page.waitForFunction((t) => window.__announced.some((a) => a.text === t), text);
      await progress(page, 'downloading', 0.3);
      await announced('Downloading package…');
      await page.waitForFunction(() => Number(document.querySelector('[role="progressbar"]').getAttribute('aria-valuenow')) >= 29);
      // Read together: the display keeps easing between two separate reads.
      const [valueNow, percent] = await page.$eval(CURRENT, (screen) => [
        screen.querySelector('[role="progressbar"]').getAttribute('aria-valuenow'),
        screen.querySelector('[data-percent]').textContent.trim(),
      ]);
      assert.equal(valueNow, percent);
      await progress(page, 'verifying', 0.6);
      await announced('Verifying checksum…');
      await progress(page, 'installing', 0.8);
      await announced('Installing package…');

      const steps = await page.$$eval(`${CURRENT} [data-step]`, (pills) =>
        pills.map((p) => `${p.getAttribute('aria-current') ?? '-'}|${p.querySelector('[data-step-state]').textContent}`),
      );
      assert.deepEqual(steps, ['-|, done', '-|, done', 'step|', '-|']);
      assert.equal(await page.getAttribute(`${CURRENT} .steps`, 'role'), 'list');

      await finish(page, { ok: true });
      await waitForScreen(page, 'success');
      await announced('NimboCrest is installed and ready to go.');
      // Spoken once focus has reached the heading, so the focus change
      // cannot cut it off.
      const last = await page.evaluate(() => window.__announced.at(-1));
      assert.deepEqual(last, { text: 'NimboCrest is installed and ready to go.', focus: 'All set!' });
    } finally {
      await context.close();
    }
  });

  test('failure and update texts are announced; the update bar is a named progress bar', async () => {
    const { page, context } = await openRecorded({
      locale: 'ru-RU',
      size: UPDATE_WINDOW,
      reducedMotion: 'reduce',
      context: { ...installContext(), kind: 'update' },
    });
    try {
      await waitForScreen(page, 'update');
      await page.waitForFunction(() => window.__announced.some((a) => a.text === 'Подготовка обновления…'));
      const bar = page.getByRole('progressbar', { name: 'Обновление NimboCrest 1.3.44' });
      await progress(page, 'installing', 0.5);
      await page.waitForFunction(() => Number(document.querySelector('[role="progressbar"]').getAttribute('aria-valuenow')) >= 49);
      const [valueNow, percent] = await page.$eval(CURRENT, (screen) => [
        screen.querySelector('[role="progressbar"]').getAttribute('aria-valuenow'),
        screen.querySelector('[data-percent]').textContent.trim(),
      ]);
      assert.equal(`${valueNow}%`, percent);
      assert.equal(await bar.count(), 1, 'the bar is named by the eyebrow and the title');
      await finish(page, { ok: false, errorKind: 'payload' });
      await page.waitForFunction(() =>
        window.__announced.some((a) => a.text === 'Пакет установки повреждён. Скачайте установщик заново.'),
      );
    } finally {
      await context.close();
    }
  });
});
