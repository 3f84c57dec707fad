// The failure screen: what went wrong, the native error text when there is
// one, and retry or close.

import { strings } from '../i18n.js';
import { escapeHtml } from '../format.js';
import { icons } from '../components/icons.js';
import { orbMarkup, bindOrb } from '../components/orb.js';
import { DANGER_TINT } from '../effects/warpField.js';

const FAILURE_WARP_SPEED = 0.4;
// Only real failure kinds choose a text; any other word (including the names
// of the group's other entries, such as "title") falls back to "exit".
const FAILURE_KINDS = ['elevation', 'aborted', 'payload', 'launch', 'exit', 'network'];

export function failureText(kind) {
  return strings.failure[FAILURE_KINDS.includes(kind) ? kind : 'exit'];
}

export function renderFailureScreen(stage, { kind, message, warp, onRetry, onClose }) {
  const t = strings.failure;
  // The details may be longer than their box; focusable, the keyboard can
  // scroll them (and select them for copying).
  const hasMessage = message !== null && message !== undefined && message !== '';
  const details = hasMessage
    ? `<p class="result__details reveal" style="--delay: 4" tabindex="0">${escapeHtml(message)}</p>`
    : '';
  const root = stage.show(`
    <section class="screen screen--result screen--failure">
      ${orbMarkup()}
      <h2 class="result__title reveal" style="--delay: 2" tabindex="-1" data-screen-focus>${escapeHtml(t.title)}</h2>
      <p class="result__text reveal" style="--delay: 3" data-announce>${escapeHtml(failureText(kind))}</p>
      ${details}
      <div class="result__actions reveal" style="--delay: 5">
        <button type="button" class="button button--ghost button--large" data-close>${escapeHtml(t.close)}</button>
        <button type="button" class="button button--primary button--large" data-retry>
          <span class="button__icon">${icons.retry}</span><span>${escapeHtml(t.retry)}</span>
        </button>
      </div>
    </section>`);

  bindOrb(root).setState('error');
  warp.setTint(DANGER_TINT);
  warp.setSpeed(FAILURE_WARP_SPEED);

  root.querySelector('[data-retry]').addEventListener('click', () => onRetry());
  root.querySelector('[data-close]').addEventListener('click', () => onClose());
}
