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

// Resolves once the element's own entrance (its reveal) and that of its
// screen have run, at once when there are none (reduced motion); true when
// it is then still on a screen that is shown.
export async function whenRevealed(element) {
  const screen = element.closest('.screen');
  const entrances = [element, ...(screen && screen !== element ? [screen] : [])]
    .flatMap((node) => node.getAnimations())
    .filter((animation) => animation.effect.getComputedTiming().endTime !== Infinity);
  await Promise.allSettled(entrances.map((animation) => animation.finished));
  return element.isConnected && !element.closest('.is-leaving, [inert], [hidden]');
}

// Moves focus to the element unless it already is somewhere inside `within`
// (a user who has already moved on into the new part keeps their place).
export function focusUnlessInside(element, within) {
  if (!within.contains(document.activeElement)) element.focus({ preventScroll: true });
}
