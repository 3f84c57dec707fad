// The stage swaps screens with an overlapping leave/enter transition; the
// mood and the lock are page-wide body state read by the style sheets.

export const LEAVE_DURATION_MS = 450;

export function createStage(container) {
  let current = null;

  return {
    show(markup) {
      const template = document.createElement('template');
      template.innerHTML = String(markup).trim();
      const screen = template.content.firstElementChild;
      container.appendChild(screen);

      const previous = current;
      current = screen;
      if (previous) {
        previous.classList.remove('is-active');
        previous.classList.add('is-leaving');
        // The leaving screen stays visible while it fades, but neither the
        // keyboard nor assistive technology may reach it any more.
        previous.inert = true;
        previous.setAttribute('aria-hidden', 'true');
        setTimeout(() => previous.remove(), LEAVE_DURATION_MS);
      }

      // Flush style and layout first so the entering transition starts from
      // the hidden state instead of being skipped.
      void screen.offsetWidth;
      screen.classList.add('is-active');
      return screen;
    },
  };
}

export function setMood(mood) {
  document.body.dataset.mood = mood;
}

export function setLocked(locked) {
  document.body.classList.toggle('is-locked', locked === true);
}
