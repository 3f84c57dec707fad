import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { createFrameClock, FRAME_RATE, LONGEST_STEP_MS } from '../../../ui/js/effects/frameClock.js';
import { paceEndlessAnimations } from '../../../ui/js/effects/ambientPacer.js';
import { blobPose, gridOffset, BLOB_DRIFT, GRID_PERIOD, GRID_CELL } from '../../../ui/js/effects/backdrop.js';
import { cubicBezier } from '../../../ui/js/effects/easing.js';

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

describe('backdrop drift', () => {
  test('blobs ease out and back like an alternating ease-in-out animation', () => {
    const a = BLOB_DRIFT.a;
    const cases = [
      [0, a.from],
      [a.period, a.to],
      [a.period * 2, a.from],
      [a.period / 2, a.from.map((v, i) => (v + a.to[i]) / 2)],
      [a.period * 1.5, a.from.map((v, i) => (v + a.to[i]) / 2)],
    ];
    for (const [elapsed, expected] of cases) {
      blobPose(a, elapsed).forEach((value, i) => assert.ok(Math.abs(value - expected[i]) < 1e-6, `${elapsed} ms`));
    }
    // The curve is ease-in-out: slow at the ends, a quarter of the way in
    // it has covered much less than a quarter of the distance.
    const [x] = blobPose(a, a.period / 4);
    assert.ok(x > 0 && x < a.to[0] * 0.2);
  });

  test('the grid drifts one cell per period, faster while working', () => {
    assert.equal(gridOffset(GRID_PERIOD.idle, 0), 0);
    assert.equal(gridOffset(GRID_PERIOD.idle, 12000), GRID_CELL / 2);
    assert.equal(gridOffset(GRID_PERIOD.working, 3000), GRID_CELL / 2);
    assert.equal(gridOffset(GRID_PERIOD.idle, 24000 + 6000), GRID_CELL / 4);
  });

  test('cubic-bezier matches the named curves at known points', () => {
    const linear = cubicBezier(0, 0, 1, 1);
    const easeInOut = cubicBezier(0.42, 0, 0.58, 1);
    for (const t of [0, 0.1, 0.5, 0.9, 1]) assert.ok(Math.abs(linear(t) - t) < 1e-6);
    assert.ok(Math.abs(easeInOut(0.5) - 0.5) < 1e-6);
    assert.ok(Math.abs(easeInOut(0.25) + easeInOut(0.75) - 1) < 1e-6, 'symmetric');
    assert.ok(Math.abs(easeInOut(0.25) - 0.1291) < 1e-3);
  });
});
