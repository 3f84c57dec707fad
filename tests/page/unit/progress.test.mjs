import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { createProgressTween } from '../../../ui/js/progressTween.js';
import { stepFor, statusFor } from '../../../ui/js/screens/installingScreen.js';
import { strings } from '../../../ui/js/i18n.js';

// A hand-cranked frame clock: ticks happen only when the test says, each
// `stepMs` after the last (one display frame at 60 Hz unless told).
const FRAME_MS = 1000 / 60;
let listeners;
beforeEach(() => {
  listeners = new Set();
});
const clock = {
  subscribe(listener) {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};
const running = () => listeners.size;

function runFrames(count, stepMs = FRAME_MS) {
  for (let i = 0; i < count && listeners.size > 0; i += 1) {
    [...listeners].forEach((listener) => listener(stepMs));
  }
}

function tracked() {
  const frames = [];
  const tween = createProgressTween((value) => frames.push(value), { clock });
  return { tween, frames };
}

// The tween's numbers, written out here rather than taken from the module,
// so that a changed constant shows.
const FOLLOW_RATE = 0.075;
const CREEP_PER_FRAME = 0.00035;
const CREEP_LIMIT = 0.012;
const CREEP_CEILING = 0.985;

// The same arithmetic, written out independently, for frame-by-frame checks.
function expectedNext(value, target) {
  const ceiling = target < 1 ? Math.min(target + CREEP_LIMIT, CREEP_CEILING) : 1;
  const destination = Math.max(target, Math.min(value + CREEP_PER_FRAME, ceiling));
  let next = value + (destination - value) * FOLLOW_RATE;
  if (target >= 1 && 1 - next < 0.002) next = 1;
  return next;
}

describe('progress tween', () => {
  test('does nothing until a fraction arrives, then one value per tick', () => {
    const { tween, frames } = tracked();
    assert.equal(running(), 0);
    tween.set(0.5);
    assert.equal(running(), 1);
    tween.set(0.6); // a running loop is not started twice
    assert.equal(running(), 1);
    runFrames(3);
    assert.equal(frames.length, 3);
  });

  test('each frame follows the easing and creep arithmetic', () => {
    const { tween, frames } = tracked();
    tween.set(0.5);
    runFrames(400);
    let value = 0;
    frames.forEach((actual, index) => {
      value = expectedNext(value, 0.5);
      assert.ok(Math.abs(actual - value) < 1e-12, `frame ${index}: ${actual} vs ${value}`);
    });
    assert.ok(Math.abs(frames[0] - 0.0375) < 1e-12);
  });

  test('moves by the time that passed, not by the number of ticks', () => {
    const valueOneSecondAfterTheFirstTick = (rate) => {
      const { tween, frames } = tracked();
      tween.set(0.6);
      runFrames(1);
      runFrames(rate, 1000 / rate);
      return frames.at(-1);
    };
    let expected = 0;
    for (let i = 0; i < 61; i += 1) expected = expectedNext(expected, 0.6);
    for (const rate of [60, 30, 24]) {
      assert.ok(Math.abs(valueOneSecondAfterTheFirstTick(rate) - expected) < 1e-12, `${rate} fps`);
    }
  });

  test('creeps past the target but never beyond target + 0.012', () => {
    const { tween, frames } = tracked();
    tween.set(0.5);
    runFrames(20000);
    const last = frames.at(-1);
    assert.ok(last > 0.5, 'keeps creeping after catching up');
    assert.ok(last <= 0.512, `stays under the creep limit, got ${last}`);
    assert.equal(Math.round(last * 100), 51);
    assert.equal(running(), 1, 'the loop keeps running below 1');
  });

  test('the creep ceiling never exceeds 0.985 while the target is below 1', () => {
    const { tween, frames } = tracked();
    tween.set(0.98);
    runFrames(30000);
    assert.ok(frames.at(-1) <= 0.985);
    assert.ok(frames.at(-1) > 0.984, `creeps up to the ceiling, got ${frames.at(-1)}`);
  });

  test('never moves backward, whatever fractions arrive', () => {
    const { tween, frames } = tracked();
    tween.set(0.6);
    runFrames(80);
    tween.set(0.2);
    tween.set(-1);
    runFrames(80);
    tween.set(0.7);
    runFrames(80);
    for (let i = 1; i < frames.length; i += 1) {
      assert.ok(frames[i] >= frames[i - 1], `frame ${i} went back`);
    }
  });

  test('lower and unusable fractions do not change the target', () => {
    const { tween, frames } = tracked();
    tween.set(0.4);
    tween.set(0.1);
    tween.set(Number.NaN);
    tween.set(undefined);
    runFrames(2000);
    assert.ok(frames.at(-1) <= 0.412 && frames.at(-1) > 0.39);
  });

  test('reaching 1 snaps to exactly 1 and stops the loop', () => {
    const { tween, frames } = tracked();
    tween.set(0.3);
    runFrames(10);
    tween.set(1.7); // capped at 1
    runFrames(5000);
    assert.equal(frames.at(-1), 1);
    assert.equal(running(), 0);
    const before = frames.at(-2);
    assert.ok(before < 1 && before > 0.99, 'converged before the snap');
    assert.equal(tween.value, 1);
  });

  test('reset reports 0 at once and the running loop climbs again from 0', () => {
    const { tween, frames } = tracked();
    tween.set(0.8);
    runFrames(100);
    const count = frames.length;
    tween.reset();
    assert.equal(frames.length, count + 1);
    assert.equal(frames.at(-1), 0);
    assert.equal(tween.value, 0);
    assert.equal(running(), 1, 'reset does not stop the loop');
    runFrames(1);
    assert.ok(frames.at(-1) > 0 && frames.at(-1) < 0.001, 'creeps from 0 only');
    tween.set(0.3);
    runFrames(1);
    assert.ok(Math.abs(frames.at(-1) - expectedNext(frames.at(-2), 0.3)) < 1e-12);
  });

  test('stop ends the loop and set starts it again', () => {
    const { tween, frames } = tracked();
    tween.set(0.5);
    runFrames(5);
    tween.stop();
    assert.equal(running(), 0);
    tween.set(0.6);
    runFrames(5);
    assert.equal(frames.length, 10);
  });
});

describe('step mapping', () => {
  const linux = [
    ['preparing', 0, -1],
    ['downloading', 0.5, 0],
    ['verifying', 0.78, 1],
    ['elevating', 0.8, 2],
    ['installing', 0.9, 2],
    ['installing', 0.9899, 2],
    ['installing', 0.99, 3],
    ['installing', 1, 3],
    ['downloading', 0.995, 0],
    ['somethingElse', 0.5, -1],
    ['constructor', 0.5, -1],
  ];
  for (const [phase, fraction, step] of linux) {
    test(`linux ${phase} at ${fraction} is step ${step}`, () => {
      assert.equal(stepFor('linux', phase, fraction), step);
    });
  }

  const other = [
    ['preparing', 0.5, -1],
    ['elevating', 0.5, -1],
    ['downloading', 0.5, -1],
    ['installing', 0, 0],
    ['installing', 0.1799, 0],
    ['installing', 0.18, 1],
    ['installing', 0.6199, 1],
    ['installing', 0.62, 2],
    ['installing', 0.9, 3],
    ['installing', 1, 3],
  ];
  for (const [phase, fraction, step] of other) {
    test(`windows ${phase} at ${fraction} is step ${step}`, () => {
      assert.equal(stepFor('windows', phase, fraction), step);
    });
  }
});

describe('progress status texts', () => {
  const t = strings.progress;
  test('linux takes the phase text, nothing for unknown phases', () => {
    assert.equal(statusFor('linux', 'preparing', -1), t.linuxStatuses.preparing);
    assert.equal(statusFor('linux', 'elevating', 2), t.linuxStatuses.elevating);
    assert.equal(statusFor('linux', 'bogus', -1), '');
  });
  test('other platforms: step texts while installing, phase texts otherwise', () => {
    assert.equal(statusFor('windows', 'installing', -1), t.statuses[0]);
    assert.equal(statusFor('windows', 'installing', 2), t.statuses[2]);
    assert.equal(statusFor('windows', 'preparing', -1), t.preparing);
    assert.equal(statusFor('windows', 'elevating', -1), t.elevating);
    assert.equal(statusFor('windows', 'downloading', -1), '');
    assert.equal(statusFor('windows', 'title', -1), '', 'other keys of the group are no phases');
  });
});
