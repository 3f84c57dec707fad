// The compact screen of an unattended update: orb, bar and status, turning
// red with retry and close on failure.

import { strings } from '../i18n.js';
import { escapeHtml } from '../format.js';
import { icons } from '../components/icons.js';
import { orbMarkup, bindOrb } from '../components/orb.js';
import { createProgressTween } from '../progressTween.js';
import { ACCENT_TINT, DANGER_TINT } from '../effects/warpField.js';
import { failureText } from './failureScreen.js';
import { announce, focusUnlessInside, uniqueId, whenRevealed } from '../a11y.js';

export const DONE_BURST_DELAY_MS = 300;
const DONE_BURST_COUNT = 90;
const DONE_WARP_SPEED = 0.8;
const ERROR_WARP_SPEED = 0.4;
const UPDATE_PHASES = ['preparing', 'elevating', 'installing'];

export function updateStatus(phase) {
  return strings.update[UPDATE_PHASES.includes(phase) ? phase : 'installing'];
}

// The bar is named by the eyebrow and the title ("Updating NimboCrest
// 1.3.31"); the status is spoken through the page-wide live region.
export function renderUpdateScreen(stage, context, { warp, clock }) {
  const t = strings.update;
  const eyebrowId = uniqueId('update-eyebrow');
  const titleId = uniqueId('update-title');
  const root = stage.show(`
    <section class="screen screen--update">
      <div class="update__orb reveal">${orbMarkup({ size: 'small' })}</div>
      <span class="update__eyebrow reveal" style="--delay: 1" id="${eyebrowId}" data-eyebrow>${escapeHtml(t.eyebrow)}</span>
      <h2 class="update__title reveal" style="--delay: 2" id="${titleId}" tabindex="-1" data-screen-focus><b>Nimbo</b>Crest <span>${escapeHtml(context.version)}</span></h2>
      <div class="bar reveal" style="--delay: 3" role="progressbar" aria-labelledby="${eyebrowId} ${titleId}"
        aria-valuemin="0" aria-valuemax="100" aria-valuenow="0" data-informative><div class="bar__fill"></div></div>
      <div class="bar__meta reveal" style="--delay: 3">
        <span class="status-line" data-status-line data-informative>${icons.lock}<span class="status-line__text" data-status></span></span>
        <span class="bar__percent" data-percent>0%</span>
      </div>
      <div class="update__actions" data-actions hidden>
        <button type="button" class="button button--ghost button--small" data-close>${escapeHtml(strings.failure.close)}</button>
        <button type="button" class="button button--primary button--small" data-retry>${escapeHtml(strings.failure.retry)}</button>
      </div>
    </section>`);

  const orb = bindOrb(root);
  const eyebrow = root.querySelector('[data-eyebrow]');
  const statusLine = root.querySelector('[data-status-line]');
  const status = root.querySelector('[data-status]');
  const percent = root.querySelector('[data-percent]');
  const actions = root.querySelector('[data-actions]');
  const retryButton = root.querySelector('[data-retry]');
  const closeButton = root.querySelector('[data-close]');
  const title = root.querySelector('[data-screen-focus]');
  const bar = root.querySelector('[role="progressbar"]');

  let shownStatus = '';
  // Only a running update steers the warp field; done and error set their
  // own speeds, which must hold while the bar finishes its run to 100 %.
  let running = true;

  function showStatus(text) {
    if (text === shownStatus) return;
    shownStatus = text;
    status.textContent = text;
    status.classList.remove('is-swapping');
    void status.offsetWidth;
    status.classList.add('is-swapping');
    announce(text);
  }

  const tween = createProgressTween((value) => {
    root.style.setProperty('--progress', value.toFixed(4));
    orb.setProgress(value);
    const shown = String(Math.round(value * 100));
    if (bar.getAttribute('aria-valuenow') !== shown) {
      percent.textContent = `${shown}%`;
      bar.setAttribute('aria-valuenow', shown);
    }
    if (running) warp.setSpeed(2 + value * 4);
  }, { clock });

  orb.setState('working');
  showStatus(t.preparing);

  return {
    setPhase(phase) {
      statusLine.classList.toggle('is-elevating', phase === 'elevating');
      showStatus(updateStatus(phase));
    },
    setProgress(fraction) {
      tween.set(fraction);
    },
    markDone() {
      running = false;
      tween.set(1);
      root.classList.add('is-done');
      orb.setState('done');
      showStatus(t.done);
      warp.setSpeed(DONE_WARP_SPEED);
      setTimeout(() => warp.burst(orb.center(), DONE_BURST_COUNT), DONE_BURST_DELAY_MS);
    },
    markError(kind, { onRetry, onClose }) {
      running = false;
      root.classList.add('is-error');
      orb.setState('error');
      statusLine.classList.remove('is-elevating');
      eyebrow.textContent = strings.failure.updateTitle;
      showStatus(failureText(kind));
      warp.setTint(DANGER_TINT);
      warp.setSpeed(ERROR_WARP_SPEED);
      actions.hidden = false;
      // The run waits for the user now: the keyboard starts on Retry, once
      // it can be seen (an early failure may come while the screen enters).
      whenRevealed(retryButton).then((visible) => {
        if (visible && !actions.hidden) focusUnlessInside(retryButton, actions);
      });
      retryButton.onclick = () => {
        // The buttons vanish; focus must not vanish with them.
        if (actions.contains(document.activeElement)) title.focus({ preventScroll: true });
        actions.hidden = true;
        root.classList.remove('is-error');
        eyebrow.textContent = t.eyebrow;
        orb.setState('working');
        warp.setTint(ACCENT_TINT);
        running = true;
        onRetry();
      };
      closeButton.onclick = () => onClose();
    },
  };
}
