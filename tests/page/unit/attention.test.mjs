import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { createAttention } from '../../../ui/js/effects/attention.js';

// The module's number, written out here rather than taken from the module.
const ATTENTION_MS = 10_000;

// A fake clock with timers the test turns by hand, and a fake window whose
// focus and input events the test sends.
let now;
let timers;
let win;
let doc;

beforeEach(() => {
  now = 0;
  timers = [];
  const listeners = new Map();
  win = {
    addEventListener(type, listener) {
      if (!listeners.has(type)) listeners.set(type, []);
      listeners.get(type).push(listener);
    },
    send(type) {
      if (type === 'focus') doc.focused = true;
      if (type === 'blur') doc.focused = false;
      for (const listener of listeners.get(type) || []) listener({ type });
    },
    listening: (type) => (listeners.get(type) || []).length > 0,
  };
  doc = { focused: true, hasFocus: () => doc.focused };
});

function attention(options = {}) {
  return createAttention({
    win,
    doc,
    now: () => now,
    setTimer(callback, ms) {
      const timer = { callback, due: now + ms };
      timers.push(timer);
      return timer;
    },
    clearTimer(timer) {
      timers = timers.filter((t) => t !== timer);
    },
    ...options,
  });
}

// Moves the fake time on by `ms`, firing the timers that fall due on the way.
function pass(ms) {
  const end = now + ms;
  for (;;) {
    const due = timers.filter((timer) => timer.due <= end).sort((a, b) => a.due - b.due)[0];
    if (!due) break;
    now = Math.max(now, due.due);
    timers = timers.filter((timer) => timer !== due);
    due.callback();
  }
  now = end;
}

function changes(watched) {
  const seen = [];
  watched.onChange((attended) => seen.push({ at: now, attended }));
  return seen;
}

describe('attention', () => {
  test('a focused window that just came up is attended, and unattended 10 s after the last sign', () => {
    const watched = attention();
    const seen = changes(watched);
    assert.equal(watched.attended, true);
    pass(ATTENTION_MS - 1);
    assert.equal(watched.attended, true);
    pass(1);
    assert.equal(watched.attended, false);
    assert.deepEqual(seen, [{ at: ATTENTION_MS, attended: false }]);
    assert.equal(timers.length, 0, 'nothing is left waiting once unattended');
  });

  test('pointer movement and key presses keep it attended for 10 s from the latest one', () => {
    const watched = attention();
    const seen = changes(watched);
    pass(6000);
    win.send('pointermove');
    pass(6000);
    win.send('keydown');
    pass(ATTENTION_MS - 1);
    assert.equal(watched.attended, true);
    assert.deepEqual(seen, [], 'no change while signs keep coming');
    pass(1);
    assert.equal(watched.attended, false);
    assert.deepEqual(seen, [{ at: 12000 + ATTENTION_MS, attended: false }]);
  });

  test('many pointer moves keep one timer, not one each', () => {
    attention();
    for (let i = 0; i < 100; i += 1) {
      pass(16);
      win.send('pointermove');
      win.send('mousemove');
    }
    assert.equal(timers.length, 1);
  });

  test('losing focus makes it unattended at once, even right after input', () => {
    const watched = attention();
    const seen = changes(watched);
    pass(500);
    win.send('pointermove');
    pass(100);
    win.send('blur');
    assert.equal(watched.attended, false);
    assert.deepEqual(seen, [{ at: 600, attended: false }]);
    assert.equal(timers.length, 0);
  });

  test('input resumes it; so does regained focus, for 10 s', () => {
    const watched = attention();
    const seen = changes(watched);
    pass(ATTENTION_MS + 5000);
    assert.equal(watched.attended, false);
    win.send('pointermove');
    assert.equal(watched.attended, true, 'pointer movement resumes at once');
    pass(ATTENTION_MS);
    assert.equal(watched.attended, false);
    win.send('keydown');
    assert.equal(watched.attended, true, 'a key press resumes at once');
    win.send('blur');
    pass(60_000);
    win.send('focus');
    assert.equal(watched.attended, true, 'regained focus resumes at once');
    pass(ATTENTION_MS);
    assert.equal(watched.attended, false);
    assert.deepEqual(
      seen.map(({ attended }) => attended),
      [false, true, false, true, false, true, false],
    );
  });

  test('input without focus is not attention: the window must have focus', () => {
    doc.focused = false;
    const watched = attention();
    assert.equal(watched.attended, false, 'an unfocused window is unattended from the start');
    win.send('pointermove');
    win.send('keydown');
    assert.equal(watched.attended, false);
    win.send('focus');
    assert.equal(watched.attended, true);
  });

  test('a screen appearing counts as attention for 10 s, but only with focus', () => {
    const watched = attention();
    const seen = changes(watched);
    pass(ATTENTION_MS + 1000);
    assert.equal(watched.attended, false);
    watched.noteScreen();
    assert.equal(watched.attended, true);
    pass(ATTENTION_MS - 1);
    assert.equal(watched.attended, true);
    pass(1);
    assert.equal(watched.attended, false);
    win.send('blur');
    watched.noteScreen();
    assert.equal(watched.attended, false, 'a screen behind another window has nobody to please');
    assert.deepEqual(
      seen.map(({ attended }) => attended),
      [false, true, false],
    );
  });

  test('listens to the window for focus, blur, pointer, keys, wheel and touch', () => {
    attention();
    for (const type of ['focus', 'blur', 'pointermove', 'mousemove', 'pointerdown', 'keydown', 'wheel', 'touchstart']) {
      assert.ok(win.listening(type), type);
    }
  });

  test('a listener can stop listening', () => {
    const watched = attention();
    const seen = [];
    const stop = watched.onChange((attended) => seen.push(attended));
    stop();
    win.send('blur');
    assert.deepEqual(seen, []);
  });
});
