// Whether anybody is at the window. The backdrop's continuous motion is there
// to please someone looking; without a GPU it is most of what the page costs,
// so it rests while nobody is.
//
// Attended: the window has focus, and within the last ATTENTION_MS the
// pointer moved over it, a key was pressed, focus came back, or a screen
// appeared. Unattended otherwise, and at once when the window loses focus.
//
// The page sees its window's focus: WebKitGTK hands the toplevel's focus to
// the web view, which tells the page through the window's focus and blur
// events and document.hasFocus().

export const ATTENTION_MS = 10_000;

// Signs of somebody at the window. Pointer movement without buttons is seen
// as mousemove too; both are listened to, since a window may get either.
export const INPUT_EVENTS = ['pointermove', 'mousemove', 'pointerdown', 'keydown', 'wheel', 'touchstart'];

export function createAttention({
  win = globalThis.window,
  doc = globalThis.document,
  now = () => performance.now(),
  setTimer = (callback, ms) => setTimeout(callback, ms),
  clearTimer = (timer) => clearTimeout(timer),
  attentionMs = ATTENTION_MS,
} = {}) {
  const listeners = new Set();
  let focused = doc && typeof doc.hasFocus === 'function' ? doc.hasFocus() : true;
  // The page coming up is a screen appearing.
  let lastSign = now();
  let attended = false;
  let timer = null;

  function evaluate() {
    if (timer !== null) clearTimer(timer);
    timer = null;
    const left = lastSign + attentionMs - now();
    const next = focused && left > 0;
    // One timer for the moment attention runs out; input in between only
    // moves lastSign, and the timer looks again when it fires.
    if (next) timer = setTimer(evaluate, left);
    if (next === attended) return;
    attended = next;
    for (const listener of [...listeners]) listener(attended);
  }

  function sign() {
    lastSign = now();
    // While attended the running timer finds the new time when it fires.
    if (!attended) evaluate();
  }

  const passive = { capture: true, passive: true };
  if (win && typeof win.addEventListener === 'function') {
    // Focus and blur do not bubble: listened to on the window itself, only
    // the window's own (not its elements' moving focus) arrive here.
    win.addEventListener('focus', () => {
      focused = true;
      sign();
    });
    win.addEventListener('blur', () => {
      focused = false;
      evaluate();
    });
    for (const type of INPUT_EVENTS) win.addEventListener(type, sign, passive);
  }
  evaluate();

  return {
    get attended() {
      return attended;
    },
    get focused() {
      return focused;
    },
    // listener(attended) on every change; returns the way to stop listening.
    onChange(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // A screen appeared: someone may well be reading it.
    noteScreen() {
      sign();
    },
  };
}
