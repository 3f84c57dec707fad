// Paces the style sheets' endless animations (the orb's pulse, orbits, rim
// and float, the button's light band, blinking dots) on the shared frame
// clock. Left alone they would each ask for a repaint on every display
// frame, and keep running while the window is hidden; paced, they advance
// with the clock's ticks, together with the backdrop, and stop with it.
// Animations that run once (entrances, the check badge, the shake) are left
// to run at the display's rate: they are short.

export function paceEndlessAnimations(clock, doc = document) {
  const times = new WeakMap();
  clock.subscribe((elapsed) => {
    for (const animation of doc.getAnimations()) {
      const timing = animation.effect && animation.effect.getTiming();
      if (!timing || timing.iterations !== Infinity) continue;
      let time = times.get(animation);
      if (time === undefined) {
        time = Number(animation.currentTime) || 0;
        animation.pause();
      } else {
        time += elapsed;
      }
      times.set(animation, time);
      animation.currentTime = time;
    }
  });
}
