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

describe('the clock at rest', () => {
  // The ease's length and the rate at rest, written out here rather than
  // taken from the module.
  const EASE_MS = 1500;
  const REST_RATE = 15;

  // The pace each ambient listener saw, tick by tick, with the time.
  function paces(clock) {
    const seen = [];
    clock.subscribe((elapsed, at) => seen.push({ at, elapsed, pace: clock.pace }), { ambient: true });
    return seen;
  }

  test('ambient motion eases to a stop over about 1.5 s, then the clock stops', () => {
    const clock = createFrameClock({ doc });
    const seen = paces(clock);
    advance(500);
    assert.equal(clock.pace, 1);
    clock.setResting(true);
    const from = now;
    advance(EASE_MS + 200);
    const easing = seen.filter(({ at }) => at > from);
    const last = easing.findIndex(({ pace }) => pace === 0);
    assert.ok(last > 0, 'it comes to rest');
    const restedAt = easing[last].at - from;
    assert.ok(restedAt >= EASE_MS - 50 && restedAt <= EASE_MS + 100, `at rest after ${restedAt} ms`);
    for (let i = 1; i <= last; i += 1) {
      assert.ok(easing[i].pace <= easing[i - 1].pace, 'the pace only falls');
      assert.ok(easing[i - 1].pace - easing[i].pace < 0.1, 'and never drops by a jolt');
    }
    assert.ok(easing[0].pace > 0.99 && easing[last - 1].pace < 0.01, 'slow at both ends');
    const ticks = seen.length;
    advance(5000);
    assert.equal(seen.length, ticks, 'no tick at rest');
    assert.equal(timers.length + frames.length, 0, 'nothing is left waiting to wake the page');
    assert.equal(clock.running, false);
  });

  test('waking eases back in from where it stopped, without a jump in time', () => {
    const clock = createFrameClock({ doc });
    const seen = paces(clock);
    clock.setResting(true);
    advance(4000);
    const ticks = seen.length;
    clock.setResting(false);
    advance(EASE_MS + 200);
    const waking = seen.slice(ticks);
    assert.equal(waking[0].elapsed, 0, 'the time at rest is not motion');
    assert.equal(waking[0].pace, 0);
    for (let i = 1; i < waking.length; i += 1) {
      assert.ok(waking[i].pace >= waking[i - 1].pace);
      assert.ok(waking[i].pace - waking[i - 1].pace < 0.1);
    }
    assert.equal(waking[waking.length - 1].pace, 1);
    const lastHalfSecond = waking.filter(({ at }) => at > now - 500);
    assert.ok(lastHalfSecond.length >= FRAME_RATE / 2 - 1, `at the full rate again: ${lastHalfSecond.length} ticks in 0.5 s`);
  });

  test('resting half way and waking again turns the ease around where it is', () => {
    const clock = createFrameClock({ doc });
    const seen = paces(clock);
    advance(100);
    clock.setResting(true);
    advance(EASE_MS / 2);
    const midway = clock.pace;
    assert.ok(midway > 0.3 && midway < 0.7, `half way: ${midway}`);
    clock.setResting(false);
    advance(100);
    const after = seen.filter(({ at }) => at > now - 100);
    assert.ok(after.every(({ pace }) => Math.abs(pace - midway) < 0.15), 'no jump');
    assert.ok(after[after.length - 1].pace > midway);
  });

  test('a listener that is not ambient, a hold or a nudge keeps ticks coming at rest', () => {
    const clock = createFrameClock({ doc });
    const seen = paces(clock);
    clock.setResting(true);
    advance(EASE_MS + 500);
    assert.equal(clock.running, false);

    const ticks = [];
    const stop = clock.subscribe((elapsed) => ticks.push(elapsed));
    advance(1000);
    // At half the rate: only small things move at rest.
    assert.ok(ticks.length >= REST_RATE - 1 && ticks.length <= REST_RATE, `a progress display moves on: ${ticks.length} ticks`);
    assert.ok(ticks.slice(1).every((elapsed) => elapsed >= 1000 / REST_RATE - 1), 'no tick comes early');
    assert.equal(clock.pace, 0, 'while the ambient motion stays at rest');
    stop();
    advance(200);
    assert.equal(clock.running, false);

    const release = clock.hold();
    const beforeHold = seen.length;
    advance(1000);
    assert.ok(seen.length - beforeHold >= REST_RATE - 1, 'held, it ticks');
    release();
    release();
    advance(200);
    assert.equal(clock.running, false);

    const beforeNudge = seen.length;
    clock.nudge();
    advance(1000);
    assert.equal(seen.length - beforeNudge, 1, 'a nudge is one tick');
  });

  test('at rest and hidden, nothing ticks; shown again it stays at rest', () => {
    const clock = createFrameClock({ doc });
    const seen = paces(clock);
    clock.setResting(true);
    doc.setVisibility('hidden');
    advance(3000);
    doc.setVisibility('visible');
    advance(EASE_MS + 500);
    const ticks = seen.length;
    advance(2000);
    assert.equal(seen.length, ticks);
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

  function pacedClock() {
    const listeners = [];
    let holds = 0;
    return {
      pace: 1,
      subscribe: (listener, options) => listeners.push({ listener, options }),
      hold() {
        holds += 1;
        return () => (holds -= 1);
      },
      tick: (elapsed) => listeners.forEach(({ listener }) => listener(elapsed)),
      listeners,
      get holds() {
        return holds;
      },
    };
  }

  function targeted(iterations, informative) {
    const animation = fakeAnimation(iterations);
    animation.effect.target = { closest: (selector) => (informative && selector === '[data-informative]' ? {} : null) };
    return animation;
  }

  test('ambient ones move at the clock pace and stand still at rest; informative ones keep moving', () => {
    const drift = targeted(Infinity, false);
    const blink = targeted(Infinity, true);
    const clock = pacedClock();
    paceEndlessAnimations(clock, { getAnimations: () => [drift, blink] });
    assert.equal(clock.listeners[0].options.ambient, true, 'the pacer alone lets the clock rest');
    clock.tick(0);
    clock.tick(100);
    assert.deepEqual([drift.currentTime, blink.currentTime], [100, 100]);
    clock.pace = 0.5;
    clock.tick(100);
    assert.deepEqual([drift.currentTime, blink.currentTime], [150, 200]);
    clock.pace = 0;
    drift.currentTime = 'untouched';
    clock.tick(100);
    assert.equal(drift.currentTime, 'untouched', 'a resting animation is not set again');
    assert.equal(blink.currentTime, 300);
  });

  test('while an informative one is on the page the clock is held', () => {
    let animations = [targeted(Infinity, false)];
    const clock = pacedClock();
    paceEndlessAnimations(clock, { getAnimations: () => animations });
    clock.tick(0);
    assert.equal(clock.holds, 0);
    animations = [...animations, targeted(Infinity, true)];
    clock.tick(33);
    clock.tick(33);
    assert.equal(clock.holds, 1);
    animations = animations.slice(0, 1);
    clock.tick(33);
    assert.equal(clock.holds, 0);
  });
});
