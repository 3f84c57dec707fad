// The page's frame in a real browser: context menu, title bar, the stage's
// overlapping screen changes, orb ids, keyboard use, reduced motion, the
// Linux adjustments, and that nothing is loaded from outside the page.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  useServerAndBrowser,
  openPage,
  waitForScreen,
  shellCalls,
  linuxContext,
  CURRENT,
} from './support.mjs';

const shared = useServerAndBrowser();

async function withPage(options, query, run) {
  const { page, errors, context } = await openPage(shared.browser, options);
  try {
    await page.goto(`${shared.server.origin}/index.html${query}`);
    await run(page);
    assert.deepEqual(errors.map(String), []);
  } finally {
    await context.close();
  }
}

// Every drawn pixel of the warp canvas, as a count of non-transparent ones.
const paintedPixels = (page) =>
  page.$eval('[data-warp]', (canvas) => {
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let painted = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) painted += 1;
    return painted;
  });

describe('page shell', { concurrency: 6 }, () => {
  test('right-clicking anywhere shows no context menu', async () => {
    await withPage({}, '', async (page) => {
      await waitForScreen(page, 'welcome');
      await page.evaluate(() => {
        window.__menus = [];
        window.addEventListener('contextmenu', (event) => window.__menus.push(event.defaultPrevented));
      });
      await page.mouse.click(300, 200, { button: 'right' });
      await page.mouse.click(20, 20, { button: 'right' });
      await page.click(`${CURRENT} .title`, { button: 'right' });
      assert.deepEqual(await page.evaluate(() => window.__menus), [true, true, true]);
    });
  });

  test('title bar: drag regions, named buttons, close and minimize through the bridge, lock', async () => {
    await withPage({ shell: { context: linuxContext() } }, '', async (page) => {
      await waitForScreen(page, 'welcome');
      assert.equal(await page.getAttribute('header.titlebar', 'data-drag-region'), '');
      assert.equal(await page.getAttribute('.titlebar__brand', 'data-drag-region'), '');
      assert.equal(await page.getAttribute('.titlebar__brand img', 'src'), 'assets/mark.svg');
      assert.equal(await page.getAttribute('.titlebar__brand img', 'alt'), '');
      // Named in the page's language (Russian here).
      await page.getByRole('button', { name: 'Свернуть' }).click();
      await page.getByRole('button', { name: 'Закрыть' }).click();
      await page.waitForFunction(() => window.__shellCalls.some((c) => c.command === 'exit_setup'));
      const calls = await shellCalls(page);
      assert.ok(calls.includes('#minimize'));

      await page.click(`${CURRENT} [data-install]`);
      await waitForScreen(page, 'progress');
      // Faded (once its short fade has run), deaf to the pointer, and
      // disabled for the keyboard and assistive technology too.
      await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-window="close"]')).opacity === '0.25');
      assert.equal(await page.$eval('[data-window="close"]', (b) => getComputedStyle(b).pointerEvents), 'none');
      assert.equal(await page.$eval('[data-window="close"]', (b) => b.disabled), true);
      assert.ok(await page.isVisible('[data-window="minimize"]'));
    });
  });

  test('a context that cannot be had still leaves a way out and a retry', async () => {
    await withPage({ shell: { contextError: 'preparation crashed' } }, '', async (page) => {
      await waitForScreen(page, 'failure');
      assert.equal(await page.textContent(`${CURRENT} .result__details`), 'preparation crashed');
      await page.click(`${CURRENT} [data-close]`);
      await page.waitForFunction(() => window.__shellCalls.some((c) => c.command === 'exit_setup'));
      await Promise.all([page.waitForEvent('load'), page.click(`${CURRENT} [data-retry]`)]);
      await waitForScreen(page, 'failure');
    });
  });

  test('screens shown in quick succession each leave after their own 450 ms', async () => {
    await withPage({}, '', async (page) => {
      await waitForScreen(page, 'welcome');
      const result = await page.evaluate(async () => {
        const { createStage } = await import('./js/stage.js');
        const container = document.createElement('div');
        document.body.append(container);
        const stage = createStage(container);
        const removed = [];
        new MutationObserver((records) => {
          for (const record of records) {
            for (const node of record.removedNodes) {
              removed.push({ id: node.id, others: [...container.children].map((c) => c.id) });
            }
          }
        }).observe(container, { childList: true });

        const a = stage.show('  <section class="screen" id="a"></section>  ');
        const b = stage.show('<section class="screen" id="b"></section>');
        await new Promise((resolve) => setTimeout(resolve, 200));
        const c = stage.show('<section class="screen" id="c"></section>');
        const right_after = {
          present: [...container.children].map((s) => s.id),
          active: [...container.querySelectorAll('.is-active')].map((s) => s.id),
          leaving: [...container.querySelectorAll('.is-leaving')].map((s) => s.id),
          returned: c.id,
          inert: [a.inert, b.inert, c.inert],
        };
        await new Promise((resolve) => setTimeout(resolve, 900));
        return { right_after, removed, finally: [...container.children].map((s) => s.id) };
      });
      assert.deepEqual(result.right_after, {
        present: ['a', 'b', 'c'],
        active: ['c'],
        leaving: ['a', 'b'],
        returned: 'c',
        inert: [true, true, false],
      });
      // a went first, while b (shown later) was still leaving.
      assert.deepEqual(result.removed, [
        { id: 'a', others: ['b', 'c'] },
        { id: 'b', others: ['c'] },
      ]);
      assert.deepEqual(result.finally, ['c']);
    });
  });

  test('two orbs on the page at once keep separate ring gradients', async () => {
    await withPage({}, '?platform=linux', async (page) => {
      await waitForScreen(page, 'welcome');
      const orbs = await page.evaluate(() => {
        document.querySelector('[data-install]').click();
        return [...document.querySelectorAll('[data-orb]')].map((orb) => ({
          gradient: orb.querySelector('linearGradient').id,
          stroke: orb.querySelector('.orb__arc').getAttribute('stroke'),
        }));
      });
      assert.equal(orbs.length, 2);
      assert.notEqual(orbs[0].gradient, orbs[1].gradient);
      for (const orb of orbs) {
        assert.match(orb.gradient, /^orb-gradient-\d+$/);
        assert.equal(orb.stroke, `url(#${orb.gradient})`);
      }
    });
  });

  test('a replaced progress screen and a finished update stop steering the warp field', async () => {
    await withPage({}, '', async (page) => {
      await waitForScreen(page, 'welcome');
      const result = await page.evaluate(async () => {
        const { createStage } = await import('./js/stage.js');
        const { renderInstallingScreen } = await import('./js/screens/installingScreen.js');
        const { renderUpdateScreen } = await import('./js/screens/updateScreen.js');
        const frames = (n) =>
          new Promise((resolve) => {
            const step = () => (n-- > 0 ? requestAnimationFrame(step) : resolve());
            step();
          });
        // The display moves on the page's frame clock, which ticks less often
        // than animation frames come: wait for the steering itself.
        const steered = (count, ms = 5000) =>
          new Promise((resolve) => {
            const deadline = performance.now() + ms;
            const poll = () => {
              if (speeds.length >= count || performance.now() > deadline) resolve();
              else setTimeout(poll, 10);
            };
            poll();
          });
        const container = document.createElement('div');
        document.body.append(container);
        const stage = createStage(container);
        const speeds = [];
        const warp = { setSpeed: (v) => speeds.push(v), setTint() {}, burst() {} };

        const progress = renderInstallingScreen(stage, { warp, platform: 'linux' });
        progress.setPhase('downloading');
        progress.setProgress(0.5);
        await steered(4);
        const steeredWhileShown = speeds.length;
        stage.show('<section class="screen"></section>');
        warp.setSpeed('result');
        await frames(10);
        const afterReplace = speeds.slice(speeds.indexOf('result'));

        speeds.length = 0;
        const update = renderUpdateScreen(stage, { version: '1.3.44' }, { warp });
        update.setProgress(0.3);
        await steered(4);
        const steeredWhileRunning = speeds.length;
        update.markDone();
        const doneAt = speeds.length;
        await frames(20);
        return {
          steeredWhileShown,
          afterReplace,
          steeredWhileRunning,
          afterDone: speeds.slice(doneAt - 1),
        };
      });
      assert.ok(result.steeredWhileShown >= 4);
      assert.deepEqual(result.afterReplace, ['result']);
      assert.ok(result.steeredWhileRunning >= 4);
      assert.deepEqual(result.afterDone, [0.8]);
    });
  });

  test('keyboard: every action reachable with a visible focus ring; status announced politely', async () => {
    await withPage({ locale: 'en-US' }, '', async (page) => {
      await waitForScreen(page, 'welcome');
      await page.waitForTimeout(1200);
      const reached = [];
      for (let i = 0; i < 6; i += 1) {
        await page.keyboard.press('Tab');
        reached.push(
          await page.evaluate(() => {
            const el = document.activeElement;
            const ring = el.matches('[data-shortcut]')
              ? getComputedStyle(el.nextElementSibling).outlineStyle
              : getComputedStyle(el).outlineStyle;
            return `${el.dataset.window || el.dataset.change !== undefined && 'change' || el.dataset.shortcut !== undefined && 'shortcut' || el.dataset.install !== undefined && 'install' || el.tagName}:${ring}`;
          }),
        );
      }
      assert.deepEqual(reached.slice(0, 5), [
        'minimize:solid',
        'close:solid',
        'change:solid',
        'shortcut:solid',
        'install:solid',
      ]);
      await page.keyboard.press('Shift+Tab'); // back onto the install button
      await page.keyboard.press('Shift+Tab'); // the shortcut toggle
      await page.keyboard.press('Space');
      assert.equal(await page.$eval('[data-shortcut]', (c) => c.checked), false);
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await waitForScreen(page, 'progress');
      // Statuses are spoken through the page-wide polite live region.
      assert.equal(await page.getAttribute('[data-announcer]', 'aria-live'), 'polite');
      await page.waitForFunction(() => document.querySelector('[data-announcer]').textContent !== '');
      assert.equal(await page.getAttribute('.backdrop', 'aria-hidden'), 'true');
      assert.equal(await page.getAttribute(`${CURRENT} [data-orb]`, 'aria-hidden'), 'true');
    });
  });

  test('everything comes from the page itself', async () => {
    const seen = [];
    const { page, context } = await openPage(shared.browser, {});
    try {
      page.on('request', (request) => seen.push(request.url()));
      const failed = [];
      page.on('response', (response) => {
        if (response.status() !== 200) failed.push(response.url());
      });
      await page.goto(`${shared.server.origin}/index.html?platform=linux`);
      await waitForScreen(page, 'welcome');
      await page.click(`${CURRENT} [data-install]`);
      await waitForScreen(page, 'progress');
      await page.waitForTimeout(500);
      assert.deepEqual(failed, []);
      assert.ok(seen.length > 20);
      for (const url of seen) assert.ok(url.startsWith(`${shared.server.origin}/`), url);
      const fonts = await page.evaluate(() => [...document.fonts].length);
      assert.equal(fonts, 0, 'no web fonts');
    } finally {
      await context.close();
    }
  });

  test('Linux drops backdrop blurs and softens the blobs; elsewhere the title bar is blurred', async () => {
    // The blobs are bitmaps blurred once, reaching three deviations of the
    // blur past their edge; no live filter is left on them.
    const blurs = async (page, reach) => {
      await page.waitForFunction(
        (wanted) => document.querySelector('.aurora--a canvas').style.getPropertyValue('--blob-reach') === wanted,
        reach,
      );
      return page.evaluate(() => ({
        backdrop: [...document.querySelectorAll('*')]
          .map((el) => getComputedStyle(el).backdropFilter)
          .filter((value) => value && value !== 'none'),
        aurora: [...document.querySelectorAll('.aurora')].map((el) => getComputedStyle(el).filter),
      }));
    };
    const still = ['none', 'none', 'none'];
    await withPage({}, '?platform=linux', async (page) => {
      await waitForScreen(page, 'welcome');
      assert.deepEqual(await blurs(page, '120px'), { backdrop: [], aurora: still });
    });
    await withPage({}, '', async (page) => {
      await waitForScreen(page, 'welcome');
      assert.deepEqual(await blurs(page, '210px'), { backdrop: ['blur(12px)'], aurora: still });
    });
  });

  test("the error look's blob and rim colours are what its hue-rotate and saturate filters make of the plain ones", async () => {
    // The browser's own filter, applied to each plain colour on a canvas,
    // against the colours the page draws and writes instead of filtering.
    await withPage({}, '?platform=linux', async (page) => {
      const compared = await page.evaluate(async () => {
        const { errorLookColor } = await import('./js/effects/backdrop.js');
        const filtered = (rgb, filter) => {
          const context = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
          context.filter = filter;
          context.fillStyle = `rgb(${rgb.join(', ')})`;
          context.fillRect(0, 0, 4, 4);
          return [...context.getImageData(1, 1, 1, 1).data.slice(0, 3)];
        };
        const rim = { hueRotateDegrees: -130, saturate: 1 };
        return [
          [errorLookColor([255, 106, 53]), filtered([255, 106, 53], 'hue-rotate(-130deg) saturate(1.3)')],
          [errorLookColor([255, 106, 53], rim), filtered([255, 106, 53], 'hue-rotate(-130deg)')],
          [errorLookColor([255, 190, 150], rim), filtered([255, 190, 150], 'hue-rotate(-130deg)')],
        ];
      });
      for (const [drawn, byFilter] of compared) {
        drawn.forEach((channel, i) => assert.ok(Math.abs(channel - byFilter[i]) <= 2, `${drawn} vs ${byFilter}`));
      }
      // The style sheet's error rim holds those colours, written out.
      const orbCss = await (await fetch(`${shared.server.origin}/css/orb.css`)).text();
      const errorRim = orbCss.match(/\.orb\.is-error \.orb__rim \{[^}]*\}/)[0];
      const stops = [...errorRim.matchAll(/rgba\((\d+), (\d+), (\d+)/g)].map((m) => m.slice(1).map(Number));
      assert.deepEqual(stops, [compared[1][0], compared[1][0], compared[2][0]]);
      assert.ok(!/filter/.test(errorRim.replace(/\/\*[\s\S]*?\*\//g, '')), 'no live filter on the error rim');
    });
  });

  test('with motion the warp field draws', async () => {
    await withPage({}, '', async (page) => {
      await waitForScreen(page, 'welcome');
      await page.waitForTimeout(300);
      assert.ok((await paintedPixels(page)) > 0);
    });
  });

  test('reduced motion: no canvas drawing, no bursts, no visible transitions', async () => {
    await withPage({ reducedMotion: 'reduce' }, '?platform=linux', async (page) => {
      await waitForScreen(page, 'welcome');
      const slow = () =>
        page.evaluate(() =>
          [...document.querySelectorAll('*')].flatMap((el) => {
            const style = getComputedStyle(el);
            const seconds = (list) => list.split(',').map((v) => parseFloat(v) * (v.trim().endsWith('ms') ? 0.001 : 1));
            const long = [...seconds(style.transitionDuration), ...seconds(style.animationDuration)].some(
              (s) => s > 0.00001,
            );
            const repeating = style.animationName !== 'none' && style.animationIterationCount !== '1';
            return long || repeating ? [`${el.tagName}.${el.className.baseVal ?? el.className}`] : [];
          }),
        );
      assert.deepEqual(await slow(), []);
      await page.waitForFunction((c) => getComputedStyle(document.querySelector(c)).opacity === '1', CURRENT);
      await page.click(`${CURRENT} [data-install]`);
      await waitForScreen(page, 'success', 45000);
      await page.waitForTimeout(600); // past the moment of the spark burst
      assert.deepEqual(await slow(), []);
      assert.equal(await paintedPixels(page), 0);
    });
  });
});
