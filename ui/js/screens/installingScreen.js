// The progress screen of an installation: percentage, orb ring, status line
// and four step pills, all driven by the smoothed progress value.

import { strings } from '../i18n.js';
import { escapeHtml } from '../format.js';
import { icons } from '../components/icons.js';
import { orbMarkup, bindOrb } from '../components/orb.js';
import { createProgressTween } from '../progressTween.js';
import { announce, uniqueId } from '../a11y.js';

export const STEP_THRESHOLDS = [0, 0.18, 0.62, 0.9];
// A second download after the privileged step (the per-user fallback) starts
// the display over instead of pretending it continues.
export const RESTART_PHASES = ['elevating', 'installing'];

const LINUX_PHASE_STEPS = { preparing: -1, downloading: 0, verifying: 1, elevating: 2, installing: 2 };
const LINUX_SHORTCUTS_FROM = 0.99;
const GENERIC_PHASE_STATUSES = ['preparing', 'elevating'];

const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

export function stepFor(platform, phase, fraction) {
  if (platform === 'linux') {
    if (phase === 'installing' && fraction >= LINUX_SHORTCUTS_FROM) return 3;
    return own(LINUX_PHASE_STEPS, phase) ? LINUX_PHASE_STEPS[phase] : -1;
  }
  if (phase !== 'installing') return -1;
  let step = -1;
  STEP_THRESHOLDS.forEach((threshold, index) => {
    if (threshold <= fraction) step = index;
  });
  return step;
}

export function statusFor(platform, phase, step) {
  const t = strings.progress;
  if (platform === 'linux') {
    return own(t.linuxStatuses, phase) ? t.linuxStatuses[phase] : '';
  }
  if (phase === 'installing') return t.statuses[Math.max(step, 0)];
  return GENERIC_PHASE_STATUSES.includes(phase) ? t[phase] : '';
}

// The status line is spoken through the page-wide live region (it exists
// before the screen does), so the visible line itself is no live region.
// Pills say "current" through aria-current and "done" through hidden text,
// since colour alone tells neither.
function markup(labels) {
  const t = strings.progress;
  const titleId = uniqueId('progress-title');
  const steps = labels
    .map(
      (label, index) => `
        <span class="step reveal" style="--delay: ${3 + index}" data-step="${index}" role="listitem">
          <span class="step__dot"></span>${escapeHtml(label)}<span class="sr-only" data-step-state></span></span>`,
    )
    .join('');
  return `
    <section class="screen screen--progress">
      <div class="progress__orb reveal">${orbMarkup()}</div>
      <div class="percent reveal" style="--delay: 1" data-progressbar role="progressbar" aria-labelledby="${titleId}"
        aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"><span data-percent>0</span><small>%</small></div>
      <h2 class="progress__title reveal" style="--delay: 2" id="${titleId}" tabindex="-1" data-screen-focus>${escapeHtml(t.title)}</h2>
      <p class="status-line reveal" style="--delay: 2" data-status-line data-informative>${icons.lock}<span class="status-line__text" data-status></span></p>
      <div class="steps" role="list" data-informative>${steps}</div>
      <p class="progress__hint reveal" style="--delay: 7">${escapeHtml(t.hint)}</p>
    </section>`;
}

export function renderInstallingScreen(stage, { warp, clock, platform }) {
  const labels = platform === 'linux' ? strings.progress.linuxSteps : strings.progress.steps;
  const root = stage.show(markup(labels));
  const orb = bindOrb(root);
  orb.setState('working');

  const percent = root.querySelector('[data-percent]');
  const progressbar = root.querySelector('[data-progressbar]');
  const statusLine = root.querySelector('[data-status-line]');
  const status = root.querySelector('[data-status]');
  const pills = [...root.querySelectorAll('[data-step]')];

  let phase = 'preparing';
  let shownStatus = '';

  function showStatus(text) {
    if (!text || text === shownStatus) return;
    shownStatus = text;
    status.textContent = text;
    status.classList.remove('is-swapping');
    void status.offsetWidth;
    status.classList.add('is-swapping');
    announce(text);
  }

  function render(fraction) {
    const current = stepFor(platform, phase, fraction);
    pills.forEach((pill, index) => {
      const complete = index < current || fraction >= 1;
      const isCurrent = index === current && fraction < 1;
      if (pill.classList.contains('is-complete') !== complete) {
        pill.classList.toggle('is-complete', complete);
        pill.querySelector('[data-step-state]').textContent = complete ? `, ${strings.accessible.stepDone}` : '';
      }
      pill.classList.toggle('is-current', isCurrent);
      if (isCurrent) pill.setAttribute('aria-current', 'step');
      else pill.removeAttribute('aria-current');
    });
    showStatus(statusFor(platform, phase, current));
  }

  const onScreen = () => root.isConnected && !root.classList.contains('is-leaving');

  const tween = createProgressTween((value) => {
    // Once a result screen has replaced this one, its own warp speed must
    // hold: a replaced screen stops steering and stops animating.
    if (!onScreen()) {
      tween.stop();
      return;
    }
    orb.setProgress(value);
    const shown = String(Math.round(value * 100));
    if (percent.textContent !== shown) {
      percent.textContent = shown;
      progressbar.setAttribute('aria-valuenow', shown);
    }
    warp.setSpeed(2 + value * 5);
    render(value);
  }, { clock });

  render(0);

  return {
    setPhase(next) {
      if (next === 'downloading' && RESTART_PHASES.includes(phase)) {
        tween.reset();
      }
      phase = next;
      statusLine.classList.toggle('is-elevating', next === 'elevating');
      render(tween.value);
    },
    setProgress(fraction) {
      tween.set(fraction);
    },
  };
}
