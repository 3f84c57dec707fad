// What keeps screen changes perceivable without sight or a mouse: one
// page-wide live region for announcements, focus moved only to elements that
// can already be seen, and ids that stay unique while two screens overlap.

// Screen readers announce a live region's change only if the region was
// already in the accessibility tree; emptying it first and filling it a
// moment later also makes a repeated text count as new.
const ANNOUNCE_DELAY_MS = 120;

let idCounter = 0;
let announceTimer = 0;
let holding = null;
let queued = '';

export function uniqueId(prefix) {
  idCounter += 1;
  return `${prefix}-${idCounter}`;
}

function deliver(text) {
  const region = document.querySelector('[data-announcer]');
  if (!region) return;
  region.textContent = '';
  clearTimeout(announceTimer);
  announceTimer = setTimeout(() => {
    region.textContent = text;
  }, ANNOUNCE_DELAY_MS);
}

// While a screen change settles, only the newest text is kept and spoken
// after focus has moved, so that the focus change does not cut it off.
export function announce(text) {
  if (!text) return;
  if (holding) {
    queued = text;
    return;
  }
  deliver(text);
}

export function holdAnnouncements(until) {
  const hold = until.finally(() => {
    if (holding !== hold) return; // a newer screen change holds them now
    holding = null;
    const text = queued;
    queued = '';
    if (text) deliver(text);
  });
  holding = hold;
  return hold;
}

// Resolves once the element's own entrance (its reveal) has run, at once
// when it has none; true when it is then still on a screen that is shown.
export async function whenRevealed(element) {
  const entrances = element
    .getAnimations()
    .filter((animation) => animation.effect.getComputedTiming().endTime !== Infinity);
  await Promise.allSettled(entrances.map((animation) => animation.finished));
  return element.isConnected && !element.closest('.is-leaving, [inert], [hidden]');
}

// Focus is "lost" when it sits on nothing in particular: the body, or an
// element that has left the page or a screen that is leaving. Only then may
// the page move it; a user who already went somewhere keeps their place.
export function focusIsLost() {
  const active = document.activeElement;
  return (
    !active ||
    active === document.body ||
    !active.isConnected ||
    active.closest('[inert], [hidden], .is-leaving') !== null
  );
}

export function focusWithoutScrolling(element) {
  element.focus({ preventScroll: true });
}
