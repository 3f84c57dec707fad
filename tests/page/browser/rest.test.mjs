// The backdrop rests while nobody is at the window, on a clock the test
// turns: after 10 s without input the streaks, the blobs, the grid and the
// orb's idling come to a stop, while the progress display, its blinking
// step and its numbers go on; pointer movement brings the motion back from
// where it stopped.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { useServerAndBrowser, openPage, waitForScreen, linuxContext, saveScreenshot, CURRENT } from './support.mjs';

const shared = useServerAndBrowser();

const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__shellEmit(e, p), [event, payload]);

// Fake time, in slices so that promises settle between timers.
async function run(page, ms) {
  for (let ran = 0; ran < ms; ran += 50) await page.clock.runFor(50);
}

// What moves, as the page has it now: the backdrop's two canvases (the floor
// with the blobs and the grid, and the streaks), the times of the paced
// animations by name, the percentage and the ring.
function look() {
  const times = {};
  for (const animation of document.getAnimations()) {
    if (animation.animationName) times[animation.animationName] = Number(animation.currentTime);
  }
  const screen = document.querySelector('[data-stage] > .screen.is-active');
  return {
    floor: document.querySelector('.backdrop__floor').toDataURL(),
    streaks: document.querySelector('[data-warp]').toDataURL(),
    times,
    percent: Number(screen.querySelector('[data-percent]').textContent),
    ring: Number(screen.querySelector('[data-orb]').style.getPropertyValue('--orb-progress')),
  };
}

describe('rest', () => {
  test('the progress display goes on while the backdrop rests, and motion comes back on pointer movement', async () => {
    const { page, errors, context } = await openPage(shared.browser, {
      locale: 'en-US',
      shell: { context: linuxContext() },
    });
    try {
      await page.clock.install({ time: 0 });
      await page.goto(`${shared.server.origin}/index.html`);
      await run(page, 1500);
      await waitForScreen(page, 'welcome');
      await page.click(`${CURRENT} [data-install]`);
      await run(page, 500);
      await waitForScreen(page, 'progress');
      await emit(page, 'setup://progress', { phase: 'downloading', fraction: 0.2 });
      await run(page, 2000);
      const moving = await page.evaluate(look);
      await run(page, 500);
      const stillMoving = await page.evaluate(look);
      assert.notEqual(stillMoving.floor, moving.floor, 'attended, the blobs and the grid move');
      assert.notEqual(stillMoving.streaks, moving.streaks, 'attended, the streaks move');

      // Nobody touches the window: ten seconds after the last input, and the
      // ease to a stop.
      await run(page, 10_000);
      const resting = await page.evaluate(look);
      await emit(page, 'setup://progress', { phase: 'downloading', fraction: 0.6 });
      await run(page, 2500);
      const rested = await page.evaluate(look);

      assert.equal(rested.floor, resting.floor, 'the blobs and the grid stand still');
      assert.equal(rested.streaks, resting.streaks, 'the streaks stand still');
      for (const name of ['drift-a', 'drift-b', 'drift-c', 'grid-drift', 'halo-pulse', 'orbit-one', 'spin', 'float']) {
        assert.equal(rested.times[name], resting.times[name], `${name} rests`);
      }
      assert.ok(rested.percent >= 50 && rested.percent > resting.percent, `the percentage goes on: ${resting.percent} → ${rested.percent}`);
      assert.ok(rested.ring > resting.ring + 0.3, `the ring goes on: ${resting.ring} → ${rested.ring}`);
      assert.ok(rested.times.blink > resting.times.blink + 2000, 'the current step keeps blinking');
      await saveScreenshot(page, 'rest-progress-resting');

      // Someone moves the pointer: the motion comes back, easing in from
      // where it stopped.
      await page.mouse.move(300, 200);
      await run(page, 100);
      const waking = await page.evaluate(look);
      assert.ok(
        waking.times['drift-a'] > rested.times['drift-a'] && waking.times['drift-a'] < rested.times['drift-a'] + 100,
        'the drift goes on from where it stood, slowly at first',
      );
      await run(page, 2000);
      const woken = await page.evaluate(look);
      assert.notEqual(woken.floor, rested.floor);
      assert.notEqual(woken.streaks, rested.streaks);
      assert.ok(woken.times['grid-drift'] > waking.times['grid-drift'] + 1000, 'in full motion again');
      assert.deepEqual(errors.map(String), [], 'the page ran without errors');
    } finally {
      await context.close();
    }
  });

  test('with the window unfocused the backdrop rests at once and regained focus brings it back', async () => {
    const { page, errors, context } = await openPage(shared.browser, {
      locale: 'en-US',
      shell: { context: linuxContext() },
    });
    try {
      await page.clock.install({ time: 0 });
      await page.goto(`${shared.server.origin}/index.html`);
      await run(page, 1500);
      await waitForScreen(page, 'welcome');
      await run(page, 500);
      // The window loses the focus (another window is chosen).
      await page.evaluate(() => window.dispatchEvent(new Event('blur')));
      await run(page, 1600);
      const resting = await page.evaluate(() => document.querySelector('[data-warp]').toDataURL());
      await run(page, 1000);
      assert.equal(await page.evaluate(() => document.querySelector('[data-warp]').toDataURL()), resting, 'at rest within 1.6 s');
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await run(page, 500);
      assert.notEqual(await page.evaluate(() => document.querySelector('[data-warp]').toDataURL()), resting, 'moving again');
      assert.deepEqual(errors.map(String), [], 'the page ran without errors');
    } finally {
      await context.close();
    }
  });
});
