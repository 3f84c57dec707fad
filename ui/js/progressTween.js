// Smooths the run's coarse progress fractions into a display value that eases
// towards the latest fraction, creeps on slowly between events, never goes
// backwards (except on reset) and lands exactly on 1.

export const FOLLOW_RATE = 0.075;
export const CREEP_PER_FRAME = 0.00035;
export const CREEP_LIMIT = 0.012;
export const CREEP_CEILING = 0.985;
export const SNAP_DISTANCE = 0.002;

export function createProgressTween(onFrame) {
  let target = 0;
  let value = 0;
  let running = false;
  let pendingFrame = null;

  function requestFrame() {
    pendingFrame = globalThis.requestAnimationFrame(frame);
  }

  function frame() {
    pendingFrame = null;
    const ceiling = target < 1 ? Math.min(target + CREEP_LIMIT, CREEP_CEILING) : 1;
    const destination = Math.max(target, Math.min(value + CREEP_PER_FRAME, ceiling));
    value += (destination - value) * FOLLOW_RATE;
    if (target >= 1 && 1 - value < SNAP_DISTANCE) {
      value = 1;
    }
    onFrame(value);
    if (running && value < 1) {
      requestFrame();
    } else {
      running = false;
    }
  }

  return {
    set(fraction) {
      // An event without a usable fraction must not poison the display.
      if (typeof fraction !== 'number' || Number.isNaN(fraction)) return;
      target = Math.max(target, Math.min(1, fraction));
      if (!running) {
        running = true;
        requestFrame();
      }
    },
    reset() {
      target = 0;
      value = 0;
      onFrame(0);
    },
    // Ends the frame loop of a display that is no longer on screen; a later
    // set() starts it again.
    stop() {
      running = false;
      if (pendingFrame !== null) {
        globalThis.cancelAnimationFrame(pendingFrame);
        pendingFrame = null;
      }
    },
    get value() {
      return value;
    },
  };
}
