// The stage swaps screens with an overlapping leave/enter transition; the
// mood and the lock are page-wide body state read by the style sheets.

import { announce, focusUnlessInside, holdAnnouncements, whenRevealed } from './a11y.js';

export const LEAVE_DURATION_MS = 450;

// A screen names the element that takes focus when it replaces another one
// (its heading, focusable from script only) and the text that is announced
// when it appears.
const FOCUS_TARGET = '[data-screen-focus]';
const ANNOUNCED_TEXT = '[data-announce]';

// Once the new screen's focus target has come into view, focus moves there
// (unless the user has already moved into the new screen), so that the
// keyboard and a screen reader follow the change instead of falling back to
// the page.
function settleFocus(screen) {
  const target = screen.querySelector(FOCUS_TARGET);
  if (!target) return Promise.resolve();
  return whenRevealed(target).then((visible) => {
    if (visible) focusUnlessInside(target, screen);
  });
}

// `onShow` hears of every screen shown (the page counts a new screen as a
// sign that someone may be reading).
export function createStage(container, { onShow } = {}) {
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

      // The first screen of a page load leaves focus where the page put it.
      if (previous) holdAnnouncements(settleFocus(screen));
      const announced = screen.querySelector(ANNOUNCED_TEXT);
      if (announced) announce(announced.textContent.trim());
      if (onShow) onShow(screen);
      return screen;
    },
  };
}

export function setMood(mood) {
  document.body.dataset.mood = mood;
}

// The locked close button is disabled outright, not only faded: it leaves
// the Tab order, ignores Enter and is announced as unavailable.
export function setLocked(locked) {
  document.body.classList.toggle('is-locked', locked === true);
  const close = document.querySelector('[data-window="close"]');
  if (close) close.disabled = locked === true;
}
