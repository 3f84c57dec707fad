// The glowing disc with the brand mark, orbits and a progress ring.

import { dressMarkGlow } from './markGlow.js';
import { dressCoreFace } from './coreFace.js';

const ORB_STATES = ['working', 'done', 'error'];

// Page-wide so that two orbs on the page at once (one leaving, one entering)
// never share a gradient id; a shared id would paint one ring with the
// other's gradient or with none once the first is removed.
let orbCounter = 0;

export function orbMarkup({ size } = {}) {
  orbCounter += 1;
  const gradientId = `orb-gradient-${orbCounter}`;
  const sizeClass = size === 'small' ? ' orb--small' : '';
  return `
    <div class="orb${sizeClass}" data-orb aria-hidden="true">
      <div class="orb__halo"></div>
      <div class="orb__orbit orb__orbit--two"><span class="orb__satellite"></span></div>
      <div class="orb__rim"></div>
      <div class="orb__core"></div>
      <canvas class="orb__face"></canvas>
      <svg class="orb__ring" viewBox="0 0 200 200" focusable="false">
        <defs>
          <linearGradient id="${gradientId}" x1="0" y1="0" x2="1" y2="1">
            <stop offset="0%" stop-color="#ffd2bd"/>
            <stop offset="50%" stop-color="#ff6a35"/>
            <stop offset="100%" stop-color="#ff9a5c"/>
          </linearGradient>
        </defs>
        <circle class="orb__track" cx="100" cy="100" r="96" pathLength="100"/>
        <circle class="orb__arc" cx="100" cy="100" r="96" pathLength="100" stroke="url(#${gradientId})"/>
      </svg>
      <img class="orb__mark" src="assets/mark.svg" alt="">
      <div class="orb__orbit orb__orbit--one"><span class="orb__satellite"></span></div>
      <span class="orb__ripple"></span>
      <span class="orb__ripple orb__ripple--late"></span>
      <span class="orb__badge">
        <svg viewBox="0 0 24 24" focusable="false"><path class="orb__tick" d="M6.5 12.5l3.8 3.8 7.2-8" pathLength="1"/></svg>
      </span>
    </div>`;
}

export function bindOrb(root) {
  const element = root.matches('[data-orb]') ? root : root.querySelector('[data-orb]');
  dressCoreFace(element);
  dressMarkGlow(element);

  return {
    element,
    setProgress(fraction) {
      const clamped = Number.isFinite(fraction) ? Math.min(1, Math.max(0, fraction)) : 0;
      element.style.setProperty('--orb-progress', clamped.toFixed(4));
    },
    setState(state) {
      element.classList.remove(...ORB_STATES.map((name) => `is-${name}`));
      // Reflow so the new state's animations start again from their beginning.
      void element.offsetWidth;
      element.classList.add(`is-${state}`);
    },
    center() {
      const box = element.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    },
  };
}
