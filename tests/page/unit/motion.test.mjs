import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { createFrameClock, FRAME_RATE, LONGEST_STEP_MS } from '../../../ui/js/effects/frameClock.js';
import { paceEndlessAnimations } from '../../../ui/js/effects/ambientPacer.js';

// A page whose timers, animation frames and visibility the test turns by
// hand: `advance(ms)` runs due timers, then the animation frame that a timer
// asked for, at the display's 60 Hz.
let now;
let timers;
let frames;
let doc;

beforeEach(() => {
  now = 0;
  timers = [];
  frames = [];
  globalThis.setTimeout = (callback, delay) => {
    const timer = { callback, due: now + delay };
    timers.push(timer);
    return timer;
  };
  globalThis.clearTimeout = (timer) => {
    timers = timers.filter((t) => t !== timer);
  };
  globalThis.requestAnimationFrame = (callback) => {
    frames.push(callback);
    return callback;
  };
  globalThis.cancelAnimationFrame = (callback) => {
    frames = frames.filter((f) => f !== callback);
  };
  const listeners = [];
  doc = {
    visibilityState: 'visible',
    addEventListener: (type, listener) => type === 'visibilitychange' && listeners.push(listener),
    setVisibility(state) {
      this.visibilityState = state;
      listeners.forEach((listener) => listener());
    },
  };
});

afterEach(() => {
  for (const name of ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame']) {
    delete globalThis[name];
  }
});

const VSYNC = 1000 / 60;

// Runs the page for `ms`, one display frame at a time: due timers first,
// then the animation frames asked for so far.
function advance(ms) {
  const end = now + ms;
  let frame = Math.floor(now / VSYNC + 1e-9);
  while ((frame + 1) * VSYNC <= end + 1e-9) {
    frame += 1;
    now = frame * VSYNC;
    const due = timers.filter((timer) => timer.due <= now + 1e-9);
    timers = timers.filter((timer) => !due.includes(timer));
    due.forEach((timer) => timer.callback());
    const ready = frames;
    frames = [];
    ready.forEach((callback) => callback(now));
  }
  now = end;
}

describe('frame clock', () => {
  test('ticks at most 30 times a second and hands over the time that passed', () => {
    const clock = createFrameClock({ doc });
    const ticks = [];
    clock.subscribe((elapsed) => ticks.push(elapsed));
    advance(2000);
    assert.ok(ticks.length >= 2 * FRAME_RATE - 2 && ticks.length <= 2 * FRAME_RATE, `${ticks.length} ticks`);
    const total = ticks.reduce((sum, elapsed) => sum + elapsed, 0);
    // From the first tick (a frame or two in) to the last: all of it.
    assert.ok(total > 2000 - 100 && total <= 2000, `the ticks add up to ${total} ms`);
    assert.ok(ticks.slice(1).every((elapsed) => elapsed >= 1000 / FRAME_RATE - 1), 'no tick comes early');
  });

  test('stops while the page is hidden and goes on from where it was', () => {
    const clock = createFrameClock({ doc });
    const ticks = [];
    clock.subscribe((elapsed) => ticks.push(elapsed));
    advance(500);
    const before = ticks.length;
    doc.setVisibility('hidden');
    advance(5000);
    assert.equal(ticks.length, before, 'nothing ticks while hidden');
    assert.equal(timers.length + frames.length, 0, 'nothing is left waiting to wake the page');
    assert.equal(clock.running, false);
    doc.setVisibility('visible');
    advance(200);
    assert.ok(ticks.length > before);
    assert.equal(ticks[before], 0, 'the hidden time is not motion');
    assert.ok(ticks.slice(before + 1).every((elapsed) => elapsed < 50));
  });

  test('a long stall moves things on by no more than a short step', () => {
    const clock = createFrameClock({ doc });
    const ticks = [];
    clock.subscribe((elapsed) => ticks.push(elapsed));
    advance(100);
    // The machine stalls: the next frame comes three seconds late.
    now += 3000;
    advance(100);
    assert.ok(ticks.length > 3);
    assert.ok(Math.max(...ticks) <= LONGEST_STEP_MS);
  });
});

describe('endless animations on the clock', () => {
  function fakeAnimation(iterations, currentTime = 0) {
    return {
      effect: { getTiming: () => ({ iterations }) },
      currentTime,
      paused: false,
      pause() {
        this.paused = true;
      },
    };
  }

  test('endless ones are paused and moved on by each tick; ones that end are left alone', () => {
    const endless = fakeAnimation(Infinity, 120);
    const once = fakeAnimation(1, 50);
    const listeners = [];
    paceEndlessAnimations({ subscribe: (listener) => listeners.push(listener) }, { getAnimations: () => [endless, once] });
    const tick = (elapsed) => listeners.forEach((listener) => listener(elapsed));
    tick(0);
    assert.equal(endless.paused, true);
    assert.equal(endless.currentTime, 120, 'it goes on from where it was');
    tick(33);
    tick(34);
    assert.equal(endless.currentTime, 187);
    assert.equal(once.paused, false);
    assert.equal(once.currentTime, 50);
  });
});
