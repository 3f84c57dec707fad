// One clock for the backdrop's continuous motion. Every redraw of a moving
// layer repaints the whole window when the web view renders in software, so
// the moving layers share one tick, at most FRAME_RATE times a second, and
// stop while nobody can see the page.
//
// Callers get the time that passed since their last tick, so that motion
// follows the clock and not the number of frames drawn.

export const FRAME_RATE = 30;
// At rest only what tells something moves (a progress display, a blinking
// step): small, and smooth enough at half the rate.
export const REST_RATE = 15;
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
    // The time carried to the next tick: less than a step.
    get carried() {
      return Math.max(0, pendingMs);
    },
  };
}

// Resting: the ambient motion (the backdrop's drift and streaks, the orb's
// idling) eases to a stop over EASE_MS and holds still; waking eases it in
// again over the same time from where it stopped. The clock's pace is the
// ambient motion's rate, 1 when moving and 0 at rest; ambient listeners move
// by the elapsed time times the pace.
export const EASE_MS = 1500;

// Slow at both ends, so that neither the stop nor the start jolts.
export const easePace = (level) => level * level * (3 - 2 * level);

export function createFrameClock({
  rate = FRAME_RATE,
  restRate = REST_RATE,
  doc = globalThis.document,
  easeMs = EASE_MS,
} = {}) {
  const interval = 1000 / rate;
  const restInterval = 1000 / restRate;
  // Each listener with whether it is ambient: ambient listeners keep the
  // clock ticking only while the ambient motion moves.
  const listeners = new Map();
  let holds = 0;
  let nudged = false;
  let last = null;
  let timer = null;
  let frame = null;
  // The ease between rest (0) and motion (1), moving linearly with time.
  let level = 1;
  let resting = false;

  const hidden = () => doc !== undefined && doc.visibilityState === 'hidden';

  // Whether anything wants the next tick: motion that has not come to rest,
  // a listener that is not ambient, a hold, or a nudge.
  function wanted() {
    if (listeners.size === 0) return holds > 0 || nudged;
    if (!resting || level > 0 || holds > 0 || nudged) return true;
    for (const ambient of listeners.values()) if (!ambient) return true;
    return false;
  }

  function tick(now) {
    frame = null;
    nudged = false;
    const elapsed = last === null ? 0 : Math.min(now - last, LONGEST_STEP_MS);
    last = now;
    const goal = resting ? 0 : 1;
    if (level !== goal) {
      const move = elapsed / easeMs;
      level = resting ? Math.max(0, level - move) : Math.min(1, level + move);
    }
    for (const listener of [...listeners.keys()]) listener(elapsed, now);
    schedule();
  }

  function schedule() {
    if (hidden() || timer !== null || frame !== null) return;
    if (!wanted()) {
      // Stopped: the time until something wants a tick again is no motion.
      last = null;
      return;
    }
    const every = resting && level === 0 ? restInterval : interval;
    timer = setTimeout(() => {
      timer = null;
      frame = requestAnimationFrame(tick);
    }, Math.max(0, every - WAKE_EARLY_MS));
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
    // Adds a listener(elapsedMs, now) and starts the clock. An ambient
    // listener is called on every tick too, but lets the clock stop once
    // the ambient motion has come to rest.
    subscribe(listener, { ambient = false } = {}) {
      listeners.set(listener, ambient);
      schedule();
      return () => listeners.delete(listener);
    },
    // Keeps the clock ticking, rest or not, until the answer is called.
    hold() {
      holds += 1;
      schedule();
      let released = false;
      return () => {
        if (released) return;
        released = true;
        holds -= 1;
      };
    },
    // One more tick, even at rest: for a listener that has something new to
    // look at (an animation that began, a picture to draw again).
    nudge() {
      nudged = true;
      schedule();
    },
    // Brings the ambient motion to rest (true) or back (false), easing.
    setResting(value) {
      resting = value === true;
      schedule();
    },
    get resting() {
      return resting;
    },
    // The ambient motion's rate at this tick: 0 at rest, 1 in full motion.
    get pace() {
      return easePace(level);
    },
    get running() {
      return (timer !== null || frame !== null) && !hidden();
    },
  };
}
