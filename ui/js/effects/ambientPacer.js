// Paces the style sheets' endless animations (the orb's pulse, orbits, rim
// and float, the button's light band, blinking dots) on the shared frame
// clock. Left alone they would each ask for a repaint on every display
// frame, and keep running while the window is hidden; paced, they advance
// with the clock's ticks, together with the backdrop, and stop with it.
// Animations that run once (entrances, the check badge, the shake) are left
// to run at the display's rate: they are short.
//
// Most of them are ambient: they move at the clock's pace and rest with the
// backdrop when nobody is at the window. Those that tell something (the
// current step's blinking dot, the shield bobbing while the system asks for
// permission, the update bar's stripes) sit on or in an element marked
// data-informative and keep moving at rest; while one is on the page the
// clock is held ticking.

export const INFORMATIVE = '[data-informative]';

function informative(animation) {
  const target = animation.effect && animation.effect.target;
  return Boolean(target && typeof target.closest === 'function' && target.closest(INFORMATIVE));
}

export function paceEndlessAnimations(clock, doc = document) {
  const times = new WeakMap();
  let release = null;
  clock.subscribe(
    (elapsed) => {
      const pace = clock.pace ?? 1;
      let telling = false;
      for (const animation of doc.getAnimations()) {
        const timing = animation.effect && animation.effect.getTiming();
        if (!timing || timing.iterations !== Infinity) continue;
        const moves = informative(animation);
        telling ||= moves;
        let time = times.get(animation);
        if (time === undefined) {
          time = Number(animation.currentTime) || 0;
          animation.pause();
        } else {
          const step = moves ? elapsed : elapsed * pace;
          // Still: setting the same time again would only cost a style pass.
          if (step === 0) continue;
          time += step;
        }
        times.set(animation, time);
        animation.currentTime = time;
      }
      if (telling && release === null) release = clock.hold?.() ?? null;
      if (!telling && release !== null) {
        release();
        release = null;
      }
    },
    { ambient: true },
  );
  // An animation that begins while the clock is stopped (a screen shown with
  // nobody at the window) is caught on a tick of its own.
  if (typeof doc.addEventListener === 'function' && typeof clock.nudge === 'function') {
    doc.addEventListener('animationstart', () => clock.nudge());
  }
}
