import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { createWarpField } from '../../../ui/js/effects/warpField.js';

// The field's numbers, written out here rather than taken from the module.
const STREAK_COUNT = 90;
const DEFAULT_BURST = 140;

// A canvas whose 2D context records the drawing calls of each frame, a
// window with a resize listener, and a hand-cranked animation-frame clock.
let frameQueue;
let resizeListeners;
let reduceMotion;

beforeEach(() => {
  frameQueue = [];
  resizeListeners = [];
  reduceMotion = false;
  globalThis.window = {
    devicePixelRatio: 2,
    innerWidth: 880,
    innerHeight: 516,
    addEventListener: (type, listener) => type === 'resize' && resizeListeners.push(listener),
  };
  globalThis.matchMedia = (query) => ({ matches: reduceMotion && query.includes('reduce') });
  globalThis.requestAnimationFrame = (callback) => frameQueue.push(callback);
});

afterEach(() => {
  delete globalThis.window;
  delete globalThis.matchMedia;
  delete globalThis.requestAnimationFrame;
});

function fakeCanvas(width, height) {
  const log = [];
  const context = {
    log,
    setTransform: (...args) => log.push(['setTransform', ...args]),
    clearRect: () => log.push(['clear']),
    createLinearGradient: (x0) => ({ x0, addColorStop() {} }),
    beginPath() {},
    moveTo: (x, y) => log.push(['moveTo', x, y]),
    lineTo() {},
    stroke: () => log.push(['stroke']),
    save() {},
    restore() {},
    translate() {},
    rotate() {},
    fillRect: () => log.push(['fillRect', context.globalAlpha]),
    set globalAlpha(value) {
      this._alpha = value;
    },
    get globalAlpha() {
      return this._alpha;
    },
  };
  return { clientWidth: width, clientHeight: height, width: 0, height: 0, getContext: () => context, context };
}

function runFrame() {
  const callbacks = frameQueue;
  frameQueue = [];
  callbacks.forEach((callback) => callback());
}

function frameLog(canvas) {
  canvas.context.log.length = 0;
  runFrame();
  return canvas.context.log;
}

describe('warp field', () => {
  test('sizes the backing store by the pixel ratio and draws all streaks every frame', () => {
    const canvas = fakeCanvas(880, 516);
    createWarpField(canvas);
    assert.equal(canvas.width, 1760);
    assert.equal(canvas.height, 1032);
    assert.deepEqual(canvas.context.log[0], ['setTransform', 2, 0, 0, 2, 0, 0]);
    for (let i = 0; i < 3; i += 1) {
      const log = frameLog(canvas);
      assert.equal(log[0][0], 'clear');
      assert.equal(log.filter(([op]) => op === 'stroke').length, STREAK_COUNT);
    }
  });

  test('streaks start scattered over the field and drift left', () => {
    const canvas = fakeCanvas(400, 300);
    createWarpField(canvas);
    const starts = frameLog(canvas).filter(([op]) => op === 'moveTo');
    assert.ok(starts.every(([, x, y]) => x < 400 && y >= 0 && y <= 300));
    assert.ok(starts.some(([, x]) => x < 200) && starts.some(([, x]) => x > 200));
  });

  test('a resize re-creates every streak for the new size', () => {
    const canvas = fakeCanvas(880, 516);
    createWarpField(canvas);
    canvas.clientWidth = 540;
    canvas.clientHeight = 316;
    resizeListeners.forEach((listener) => listener());
    assert.equal(canvas.width, 1080);
    const starts = frameLog(canvas).filter(([op]) => op === 'moveTo');
    assert.equal(starts.length, STREAK_COUNT);
    assert.ok(starts.every(([, x, y]) => x < 540 && y <= 316));
  });

  test('a burst of 140 sparks fades over the last 40 frames and is gone when life runs out', () => {
    const canvas = fakeCanvas(880, 516);
    const warp = createWarpField(canvas);
    warp.burst({ x: 440, y: 258 });
    const first = frameLog(canvas).filter(([op]) => op === 'fillRect');
    assert.equal(first.length, DEFAULT_BURST);
    assert.ok(first.every(([, alpha]) => alpha === 1), 'fresh sparks are opaque');
    let fading = false;
    for (let frame = 2; frame <= 140; frame += 1) {
      const sparks = frameLog(canvas).filter(([op]) => op === 'fillRect');
      if (sparks.some(([, alpha]) => alpha < 1)) fading = true;
      for (const [, alpha] of sparks) assert.ok(alpha >= 0 && alpha <= 1);
    }
    assert.ok(fading);
    assert.equal(frameLog(canvas).filter(([op]) => op === 'fillRect').length, 0);
    warp.burst({ x: 1, y: 1 }, 5);
    assert.equal(frameLog(canvas).filter(([op]) => op === 'fillRect').length, 5);
  });

  test('with reduced motion it never draws, not even a burst', () => {
    reduceMotion = true;
    const canvas = fakeCanvas(880, 516);
    const warp = createWarpField(canvas);
    warp.burst({ x: 10, y: 10 });
    warp.setSpeed(5);
    assert.equal(frameQueue.length, 0, 'no frame loop');
    assert.ok(!canvas.context.log.some(([op]) => op === 'stroke' || op === 'fillRect'));
  });
});
