// The success screen: launch the installed client or close.

import { strings } from '../i18n.js';
import { escapeHtml } from '../format.js';
import { icons } from '../components/icons.js';
import { orbMarkup, bindOrb } from '../components/orb.js';

export const BURST_DELAY_MS = 380;
const SUCCESS_WARP_SPEED = 0.6;
const NOTICES = ['userInstall'];

export function completeText(notice) {
  return NOTICES.includes(notice) ? strings.complete[notice] : strings.complete.text;
}

export function renderCompleteScreen(stage, { warp, notice, onLaunch, onClose }) {
  const t = strings.complete;
  const root = stage.show(`
    <section class="screen screen--result screen--success">
      ${orbMarkup()}
      <h2 class="result__title result__title--success reveal" style="--delay: 2" tabindex="-1" data-screen-focus>${escapeHtml(t.title)}</h2>
      <p class="result__text reveal" style="--delay: 3" data-announce>${escapeHtml(completeText(notice))}</p>
      <div class="result__actions reveal" style="--delay: 4">
        <button type="button" class="button button--ghost button--large" data-close>${escapeHtml(t.close)}</button>
        <button type="button" class="button button--primary button--large" data-launch>
          <span class="button__icon">${icons.play}</span><span>${escapeHtml(t.launch)}</span>
        </button>
      </div>
    </section>`);

  const orb = bindOrb(root);
  orb.setProgress(1);
  orb.setState('done');
  warp.setSpeed(SUCCESS_WARP_SPEED);

  // Measured when the burst fires, while the screen is still settling in.
  setTimeout(() => warp.burst(orb.center()), BURST_DELAY_MS);

  root.querySelector('[data-launch]').addEventListener('click', () => onLaunch());
  root.querySelector('[data-close]').addEventListener('click', () => onClose());
}
