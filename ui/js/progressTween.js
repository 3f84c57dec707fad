// Smooths the run's coarse progress fractions into a display value that eases
// towards the latest fraction, creeps on slowly between events, never goes
// backwards (except on reset) and lands exactly on 1.
//
// The rates are per step of 1/60 s. The tween moves on the page's shared
// frame clock, by as many steps as the time that passed, so the bar and the
// ring repaint together with the backdrop and at its pace, and keep the same
// speed whatever the frame rate.

import { createFrameClock, createStepper } from './effects/frameClock.js';

export const FOLLOW_RATE = 0.075;
export const CREEP_PER_FRAME = 0.00035;
export const CREEP_LIMIT = 0.012;
export const CREEP_CEILING = 0.985;
export const SNAP_DISTANCE = 0.002;

export function createProgressTween(onValue, { clock } = {}) {
  let target = 0;
  let value = 0;
  const stepper = createStepper();
  let unsubscribe = null;
  let fresh = false;

  function step() {
    const ceiling = target < 1 ? Math.min(target + CREEP_LIMIT, CREEP_CEILING) : 1;
    const destination = Math.max(target, Math.min(value + CREEP_PER_FRAME, ceiling));
    value += (destination - value) * FOLLOW_RATE;
    if (target >= 1 && 1 - value < SNAP_DISTANCE) value = 1;
  }

  function stop() {
    if (unsubscribe !== null) unsubscribe();
    unsubscribe = null;
  }

  function advance(elapsedMs) {
    // The first tick after a start moves one step, however little time the
    // shared clock has seen since its last tick.
    let count = 1;
    if (fresh) stepper.reset();
    else count = stepper.steps(elapsedMs);
    fresh = false;
    let moved = false;
    for (; count > 0 && value < 1; count -= 1) {
      step();
      moved = true;
    }
    if (moved) onValue(value);
    if (value >= 1) stop();
  }

  function start() {
    if (unsubscribe !== null) return;
    clock ||= createFrameClock();
    fresh = true;
    unsubscribe = clock.subscribe(advance);
  }

  return {
    set(fraction) {
      // An event without a usable fraction must not poison the display.
      if (typeof fraction !== 'number' || Number.isNaN(fraction)) return;
      target = Math.max(target, Math.min(1, fraction));
      if (value < 1) start();
    },
    reset() {
      target = 0;
      value = 0;
      onValue(0);
    },
    // Ends the motion of a display that is no longer on screen; a later set()
    // starts it again.
    stop,
    get value() {
      return value;
    },
  };
}
