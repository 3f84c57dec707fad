import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { createWarpField } from '../../../ui/js/effects/warpField.js';

// The field's numbers, written out here rather than taken from the module.
const STREAK_COUNT = 90;
const DEFAULT_BURST = 140;
// The field's rates are per 1/60 s of elapsed time.
const STEP_MS = 1000 / 60;

// A canvas whose 2D context records what each tick draws, a window with a
// resize listener, and a hand-cranked clock standing in for the page's frame
// clock.
let resizeListeners;
let reduceMotion;

beforeEach(() => {
  resizeListeners = [];
  reduceMotion = false;
  globalThis.window = {
    devicePixelRatio: 2,
    innerWidth: 880,
    innerHeight: 516,
    addEventListener: (type, listener) => type === 'resize' && resizeListeners.push(listener),
  };
  globalThis.matchMedia = (query) => ({ matches: reduceMotion && query.includes('reduce') });
  // The sprites the field draws from: contexts that accept anything.
  globalThis.OffscreenCanvas = class {
    constructor(width, height) {
      Object.assign(this, { width, height, sprite: true });
    }
    getContext() {
      return new Proxy({}, { get: (target, name) => (name in target ? target[name] : () => ({ addColorStop() {} })) });
    }
  };
});

afterEach(() => {
  delete globalThis.window;
  delete globalThis.matchMedia;
  delete globalThis.OffscreenCanvas;
});

function fakeCanvas(width, height) {
  const log = [];
  const context = {
    log,
    globalAlpha: 1,
    setTransform: (...args) => log.push(['setTransform', ...args]),
    clearRect: () => log.push(['clear']),
    drawImage(image, x, y, w, h) {
      log.push([image.height === 4 ? 'streak' : 'spark', x, y, w, h, this.globalAlpha]);
    },
  };
  return { clientWidth: width, clientHeight: height, width: 0, height: 0, getContext: () => context, context };
}

function fakeClock() {
  const listeners = [];
  return {
    subscribe: (listener) => listeners.push(listener),
    tick: (elapsed) => listeners.forEach((listener) => listener(elapsed)),
    listeners,
  };
}

// The same numbers every time, so that two fields can be compared.
function seeded(seed) {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
}

function drawn(canvas, clock, elapsed, kind) {
  canvas.context.log.length = 0;
  clock.tick(elapsed);
  return canvas.context.log.filter(([op]) => !kind || op === kind);
}

describe('warp field', () => {
  test('sizes the backing store by the pixel ratio and draws all streaks every tick', () => {
    const canvas = fakeCanvas(880, 516);
    const clock = fakeClock();
    createWarpField(canvas, { clock });
    assert.equal(canvas.width, 1760);
    assert.equal(canvas.height, 1032);
    assert.deepEqual(canvas.context.log[0], ['setTransform', 2, 0, 0, 2, 0, 0]);
    for (let i = 0; i < 3; i += 1) {
      const log = drawn(canvas, clock, STEP_MS);
      assert.equal(log[0][0], 'clear');
      assert.equal(log.filter(([op]) => op === 'streak').length, STREAK_COUNT);
    }
  });

  test('streaks start scattered over the field and drift left', () => {
    const canvas = fakeCanvas(400, 300);
    const clock = fakeClock();
    createWarpField(canvas, { clock });
    const starts = drawn(canvas, clock, 0, 'streak');
    assert.ok(starts.every(([, x, y]) => x < 400 && y >= -1 && y <= 300));
    assert.ok(starts.some(([, x]) => x < 200) && starts.some(([, x]) => x > 200));
    const later = drawn(canvas, clock, STEP_MS, 'streak');
    assert.ok(later.every(([, x], i) => x < starts[i][1] || x >= 400), 'each streak moved left or was replaced');
  });

  test('a resize re-creates every streak for the new size', () => {
    const canvas = fakeCanvas(880, 516);
    const clock = fakeClock();
    createWarpField(canvas, { clock });
    canvas.clientWidth = 540;
    canvas.clientHeight = 316;
    resizeListeners.forEach((listener) => listener());
    assert.equal(canvas.width, 1080);
    const starts = drawn(canvas, clock, 0, 'streak');
    assert.equal(starts.length, STREAK_COUNT);
    assert.ok(starts.every(([, x, y]) => x < 540 && y <= 316));
  });

  test('motion follows the time that passed, not how many frames showed it', () => {
    // One field drawn 60 times a second, one 30 times, one 20 times: after
    // the same second (and a burst of sparks) they show the same picture.
    const pictures = [60, 30, 20].map((rate) => {
      const canvas = fakeCanvas(880, 516);
      const clock = fakeClock();
      const warp = createWarpField(canvas, { clock, random: seeded(7) });
      warp.setSpeed(4);
      warp.burst({ x: 440, y: 258 });
      for (let i = 1; i < rate; i += 1) clock.tick(1000 / rate);
      return drawn(canvas, clock, 1000 / rate);
    });
    const rounded = (log) => log.map((entry) => entry.map((v) => (typeof v === 'number' ? v.toFixed(6) : v)));
    assert.deepEqual(rounded(pictures[1]), rounded(pictures[0]));
    assert.deepEqual(rounded(pictures[2]), rounded(pictures[0]));
    assert.ok(pictures[0].some(([op]) => op === 'spark'));
  });

  test('a streak covers its speed in pixels per second at any frame rate', () => {
    // Depth 1 moves (1.2 + 5) px per 1/60 s at speed 1: 372 px a second.
    for (const rate of [60, 30, 24]) {
      const canvas = fakeCanvas(2000, 100);
      const clock = fakeClock();
      let call = 0;
      // x at 1900, y, depth 1, length 30 for every streak.
      const values = [0.95, 0.5, 1, 0];
      createWarpField(canvas, { clock, random: () => values[call++ % 4] });
      const start = drawn(canvas, clock, 0, 'streak')[0][1];
      for (let i = 0; i < rate; i += 1) clock.tick(1000 / rate);
      const end = drawn(canvas, clock, 0, 'streak')[0][1];
      assert.ok(Math.abs(start - end - 372) < 1e-6, `at ${rate} frames a second: ${start - end}`);
    }
  });

  test('a burst of 140 sparks fades over its last 40 steps and is gone when life runs out', () => {
    const canvas = fakeCanvas(880, 516);
    const clock = fakeClock();
    const warp = createWarpField(canvas, { clock });
    warp.burst({ x: 440, y: 258 });
    const first = drawn(canvas, clock, STEP_MS, 'spark');
    assert.equal(first.length, DEFAULT_BURST);
    assert.ok(first.every((entry) => entry[5] === 1), 'fresh sparks are opaque');
    let fading = false;
    for (let step = 2; step <= 140; step += 1) {
      const sparks = drawn(canvas, clock, STEP_MS, 'spark');
      if (sparks.some((entry) => entry[5] < 1)) fading = true;
      for (const entry of sparks) assert.ok(entry[5] > 0 && entry[5] <= 1);
    }
    assert.ok(fading);
    assert.equal(drawn(canvas, clock, STEP_MS, 'spark').length, 0);
    warp.burst({ x: 1, y: 1 }, 5);
    assert.equal(drawn(canvas, clock, STEP_MS, 'spark').length, 5);
  });

  // A clock with a pace the test sets and holds it counts.
  function pacedClock() {
    const clock = fakeClock();
    clock.pace = 1;
    clock.holds = 0;
    clock.hold = () => {
      clock.holds += 1;
      let released = false;
      return () => {
        if (!released) clock.holds -= 1;
        released = true;
      };
    };
    return clock;
  }

  test('at rest the streaks stand still and are not drawn again; waking moves them on from there', () => {
    const canvas = fakeCanvas(880, 516);
    const clock = pacedClock();
    createWarpField(canvas, { clock, random: seeded(3) });
    drawn(canvas, clock, STEP_MS);
    clock.pace = 0;
    const still = drawn(canvas, clock, STEP_MS, 'streak');
    assert.equal(still.length, STREAK_COUNT, 'the still picture is drawn once');
    for (let i = 0; i < 10; i += 1) assert.deepEqual(drawn(canvas, clock, STEP_MS), [], 'and left alone');
    clock.pace = 1;
    const moved = drawn(canvas, clock, STEP_MS, 'streak');
    const distances = moved.map(([, x], i) => still[i][1] - x);
    assert.ok(
      distances.every((d) => (d > 1 && d < 7) || d < -100),
      'one step on from where they stood, or a streak replaced at the right edge',
    );
  });

  test('while the pace eases, the streaks glide: no tick moves them more than a full-pace tick', () => {
    const canvas = fakeCanvas(880, 516);
    const clock = pacedClock();
    createWarpField(canvas, { clock, random: seeded(5) });
    const tick = 1000 / 30;
    let previous = drawn(canvas, clock, tick, 'streak');
    for (let i = 0; i <= 45; i += 1) {
      clock.pace = Math.max(0, 1 - i / 45);
      const now = drawn(canvas, clock, tick, 'streak');
      if (now.length === 0) break;
      const moves = now.map(([, x], k) => previous[k][1] - x).filter((d) => d > -100);
      const expected = clock.pace * 2;
      // A depth-1 streak moves 6.2 px a step; at a pace under one half a
      // tick is less than a step, and the drawing still moves each tick.
      for (const move of moves) assert.ok(move >= 0 && move <= 6.2 * 2 + 1e-6, `moved ${move}`);
      if (clock.pace > 0 && expected < 1) assert.ok(moves.some((d) => d > 0), `pace ${clock.pace}: still moving`);
      previous = now;
    }
  });

  test('a burst flies on at full speed at rest and holds the clock until its last spark is gone', () => {
    const canvas = fakeCanvas(880, 516);
    const clock = pacedClock();
    const warp = createWarpField(canvas, { clock });
    clock.pace = 0;
    drawn(canvas, clock, STEP_MS);
    assert.equal(clock.holds, 0);
    warp.burst({ x: 440, y: 258 });
    assert.equal(clock.holds, 1);
    const first = drawn(canvas, clock, STEP_MS);
    assert.equal(first.filter(([op]) => op === 'spark').length, DEFAULT_BURST);
    const streaks = first.filter(([op]) => op === 'streak');
    const later = drawn(canvas, clock, STEP_MS * 10);
    assert.deepEqual(later.filter(([op]) => op === 'streak'), streaks, 'the streaks stay where they rest');
    for (let step = 0; step < 140 && clock.holds > 0; step += 1) drawn(canvas, clock, STEP_MS);
    assert.equal(clock.holds, 0, 'the clock is let go');
    assert.deepEqual(drawn(canvas, clock, STEP_MS), [], 'the picture without sparks was drawn on the last tick');
  });

  test('a new tint at rest is drawn at once, as the clock may not tick again', () => {
    const canvas = fakeCanvas(880, 516);
    const clock = pacedClock();
    const warp = createWarpField(canvas, { clock });
    clock.pace = 0;
    drawn(canvas, clock, STEP_MS);
    canvas.context.log.length = 0;
    warp.setTint([248, 113, 113]);
    assert.equal(canvas.context.log.filter(([op]) => op === 'streak').length, STREAK_COUNT);
  });

  test('with reduced motion it never draws, not even a burst', () => {
    reduceMotion = true;
    const canvas = fakeCanvas(880, 516);
    const clock = fakeClock();
    const warp = createWarpField(canvas, { clock });
    warp.burst({ x: 10, y: 10 });
    warp.setSpeed(5);
    assert.equal(clock.listeners.length, 0, 'not on the clock');
    assert.equal(clock.holds, undefined);
    assert.ok(!canvas.context.log.some(([op]) => op === 'streak' || op === 'spark'));
  });
});
