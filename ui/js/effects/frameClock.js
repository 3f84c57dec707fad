// One clock for the backdrop's continuous motion. Every redraw of a moving
// layer repaints the whole window when the web view renders in software, so
// the moving layers share one tick, at most FRAME_RATE times a second, and
// stop while nobody can see the page.
//
// Callers get the time that passed since their last tick, so that motion
// follows the clock and not the number of frames drawn.

export const FRAME_RATE = 30;
// A timer wakes the page a little before the frame is due; the animation
// frame that follows lines the drawing up with the display.
const WAKE_EARLY_MS = 10;
// After a long stall (a busy machine, a suspended laptop) motion goes on
// from where it was instead of leaping ahead.
export const LONGEST_STEP_MS = 100;

// The page's motion is written per step of 1/60 s. A stepper turns the time
// each tick reports into whole steps and carries the rest to the next tick.
export const STEP_MS = 1000 / 60;

export function createStepper() {
  let pendingMs = 0;
  return {
    // The whole steps in the time that passed. A hair of slack, so that
    // rounding in the sum of frame times never loses a whole step.
    steps(elapsedMs) {
      pendingMs += elapsedMs;
      let count = 0;
      while (pendingMs >= STEP_MS - 1e-6) {
        pendingMs -= STEP_MS;
        count += 1;
      }
      return count;
    },
    // Forgets the time carried so far.
    reset() {
      pendingMs = 0;
    },
  };
}

export function createFrameClock({ rate = FRAME_RATE, doc = globalThis.document } = {}) {
  const interval = 1000 / rate;
  const listeners = new Set();
  let last = null;
  let timer = null;
  let frame = null;
  let running = false;

  const hidden = () => doc !== undefined && doc.visibilityState === 'hidden';

  function tick(now) {
    frame = null;
    const elapsed = last === null ? 0 : Math.min(now - last, LONGEST_STEP_MS);
    last = now;
    for (const listener of [...listeners]) listener(elapsed, now);
    schedule();
  }

  function schedule() {
    if (!running || hidden() || timer !== null || frame !== null) return;
    timer = setTimeout(() => {
      timer = null;
      frame = requestAnimationFrame(tick);
    }, Math.max(0, interval - WAKE_EARLY_MS));
  }

  function halt() {
    if (timer !== null) clearTimeout(timer);
    if (frame !== null) cancelAnimationFrame(frame);
    timer = null;
    frame = null;
    // The time spent hidden is not motion: the next tick starts afresh.
    last = null;
  }

  if (doc !== undefined && typeof doc.addEventListener === 'function') {
    doc.addEventListener('visibilitychange', () => (hidden() ? halt() : schedule()));
  }

  return {
    // Adds a listener(elapsedMs, now) and starts the clock.
    subscribe(listener) {
      listeners.add(listener);
      running = true;
      schedule();
      return () => listeners.delete(listener);
    },
    get running() {
      return running && !hidden();
    },
  };
}
