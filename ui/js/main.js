// Boot: ask for the context, dress the page for install or update mode and
// hand over to the matching flow.

import { bridge } from './bridge.js';
import { strings } from './i18n.js';
import { createStage, setMood } from './stage.js';
import { createWarpField } from './effects/warpField.js';
import { createFrameClock } from './effects/frameClock.js';
import { createAttention } from './effects/attention.js';
import { backdrop } from './effects/backdropStart.js';
import { paceEndlessAnimations } from './effects/ambientPacer.js';
import { runInstallFlow, rejectionText } from './flows/installFlow.js';
import { runUpdateFlow } from './flows/updateFlow.js';
import { renderFailureScreen } from './screens/failureScreen.js';

document.addEventListener('contextmenu', (event) => event.preventDefault());

function bindTitleBar() {
  const minimize = document.querySelector('[data-window="minimize"]');
  const close = document.querySelector('[data-window="close"]');
  // The buttons show icons only; their names follow the page's language.
  minimize.setAttribute('aria-label', strings.accessible.minimize);
  close.setAttribute('aria-label', strings.accessible.close);
  // Bound before the context arrives: the window has no native frame, so
  // these buttons are the only way to close it if the context never comes.
  minimize.addEventListener('click', () => bridge.minimize().catch(() => {}));
  close.addEventListener('click', () => bridge.exit().catch(() => {}));
}

function showTitle(kind) {
  const title = kind === 'update' ? strings.updateWindowTitle : strings.windowTitle;
  document.querySelector('[data-title]').textContent = title;
  document.title = title;
}

async function boot() {
  bindTitleBar();
  const stageElement = document.querySelector('[data-stage]');
  const canvas = document.querySelector('[data-warp]');
  // Everything that moves behind the screens moves on one clock, and its
  // ambient motion rests while nobody is at the window.
  const clock = createFrameClock();
  const attention = createAttention();
  clock.setResting(!attention.attended);
  attention.onChange((attended) => clock.setResting(!attended));
  const showing = { onShow: () => attention.noteScreen() };
  const moving = !matchMedia('(prefers-reduced-motion: reduce)').matches;
  if (moving) paceEndlessAnimations(clock);
  backdrop.attachClock(clock, { moving });

  let context;
  try {
    context = await bridge.context();
  } catch (reason) {
    // The native side could not even prepare: say so and offer a fresh start.
    showTitle('install');
    setMood('error');
    renderFailureScreen(createStage(stageElement, showing), {
      kind: 'network',
      message: rejectionText(reason),
      warp: createWarpField(canvas, { clock }),
      onRetry: () => window.location.reload(),
      onClose: () => bridge.exit().catch(() => {}),
    });
    return;
  }

  document.body.dataset.kind = context.kind;
  document.body.dataset.platform = context.platform;
  backdrop.setPlatform(context.platform);
  showTitle(context.kind);
  setMood('idle');

  const warp = createWarpField(canvas, { clock });
  const stage = createStage(stageElement, showing);
  if (context.kind === 'update') {
    await runUpdateFlow({ stage, warp, clock, context });
  } else {
    await runInstallFlow({ stage, warp, clock, context });
  }
}

boot();
