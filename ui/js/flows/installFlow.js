// Install mode: welcome → progress → success or failure, with retry.

import { bridge } from '../bridge.js';
import { setLocked, setMood } from '../stage.js';
import { ACCENT_TINT } from '../effects/warpField.js';
import { renderWelcomeScreen } from '../screens/welcomeScreen.js';
import { renderInstallingScreen } from '../screens/installingScreen.js';
import { renderCompleteScreen } from '../screens/completeScreen.js';
import { renderFailureScreen } from '../screens/failureScreen.js';

export const COMPLETE_DELAY_MS = 650;
const WELCOME_WARP_SPEED = 1;

// The native side rejects with a plain text; anything else is made readable.
export function rejectionText(reason) {
  return reason instanceof Error ? reason.message : String(reason);
}

const ignoreFailure = () => {};

// Where the latest run stands; nothing when the native side cannot say.
export function readRunStatus() {
  return bridge.runStatus().catch(() => null);
}

export async function runInstallFlow({ stage, warp, clock, context }) {
  // The progress screen of the run being shown; progress events count only
  // while there is one.
  let running = null;

  const exit = () => bridge.exit().catch(ignoreFailure);
  let leaving = false;
  const launch = async () => {
    if (leaving) return;
    leaving = true;
    await bridge.launchApp().catch(ignoreFailure);
    await exit();
  };

  function showWelcome() {
    setMood('idle');
    warp.setTint(ACCENT_TINT);
    warp.setSpeed(WELCOME_WARP_SPEED);
    renderWelcomeScreen(stage, context, { onInstall: start });
  }

  function showFailure(kind, message) {
    setLocked(false);
    setMood('error');
    renderFailureScreen(stage, {
      kind,
      message,
      warp,
      onRetry: context.failure ? () => window.location.reload() : showWelcome,
      onClose: exit,
    });
  }

  function showProgress() {
    setLocked(true);
    setMood('working');
    warp.setTint(ACCENT_TINT);
    running = renderInstallingScreen(stage, { warp, clock, platform: context.platform });
    return running;
  }

  async function start(options) {
    if (running) return;
    const screen = showProgress();
    try {
      await bridge.startInstall(options);
    } catch (reason) {
      if (running === screen) running = null;
      showFailure('launch', rejectionText(reason));
    }
  }

  await bridge.onProgress((event) => {
    if (!running || !event) return;
    running.setPhase(event.phase);
    running.setProgress(event.fraction);
  });

  let finishedSeen = false;
  function finish(event) {
    finishedSeen = true;
    const screen = running;
    running = null;
    if (!event || event.ok !== true) {
      showFailure(event?.errorKind, event?.message);
      return;
    }
    if (screen) screen.setProgress(1);
    setTimeout(() => {
      setLocked(false);
      setMood('idle');
      renderCompleteScreen(stage, { warp, notice: event.notice, onLaunch: launch, onClose: exit });
    }, COMPLETE_DELAY_MS);
  }
  await bridge.onFinished(finish);

  // A page that loads again (its web process crashed) shows the run as it
  // stands rather than a fresh welcome.
  const status = await readRunStatus();
  if (status?.finished) {
    if (!finishedSeen) finish(status.finished);
    return;
  }
  if (status?.running) {
    if (finishedSeen) return;
    const screen = showProgress();
    if (status.progress) {
      screen.setPhase(status.progress.phase);
      screen.setProgress(status.progress.fraction);
    }
    return;
  }

  if (context.failure) {
    showFailure('network', context.failure);
    return;
  }
  showWelcome();
}
