// Update mode: no questions; the run starts at once and the program closes
// itself shortly after success.

import { bridge } from '../bridge.js';
import { setLocked, setMood } from '../stage.js';
import { renderUpdateScreen } from '../screens/updateScreen.js';
import { readRunStatus } from './installFlow.js';

export const CLOSE_AFTER_SUCCESS_MS = 2200;

const ignoreFailure = () => {};

export async function runUpdateFlow({ stage, warp, clock, context }) {
  const screen = renderUpdateScreen(stage, context, { warp, clock });
  const exit = () => bridge.exit().catch(ignoreFailure);

  function fail(kind) {
    setLocked(false);
    setMood('error');
    screen.markError(kind, { onRetry: start, onClose: exit });
  }

  async function start() {
    setLocked(true);
    setMood('working');
    try {
      await bridge.startInstall(null);
    } catch {
      // Update mode shows the failure text of the kind only, never the
      // native message.
      fail('launch');
    }
  }

  await bridge.onProgress((event) => {
    if (!event) return;
    screen.setPhase(event.phase);
    screen.setProgress(event.fraction);
  });

  let finishedSeen = false;
  function finish(event) {
    finishedSeen = true;
    if (!event || event.ok !== true) {
      fail(event?.errorKind);
      return;
    }
    setLocked(false);
    setMood('idle');
    screen.markDone();
    // The run stopped the running client before installing, and the done
    // text promises it comes back: start it, then close.
    setTimeout(async () => {
      await bridge.launchApp().catch(ignoreFailure);
      await exit();
    }, CLOSE_AFTER_SUCCESS_MS);
  }
  await bridge.onFinished(finish);

  // A page that loads again (its web process crashed) carries on with the
  // run it started before instead of starting another.
  const status = await readRunStatus();
  if (status?.finished) {
    if (!finishedSeen) finish(status.finished);
    return;
  }
  if (status?.running) {
    if (finishedSeen) return;
    setLocked(true);
    setMood('working');
    if (status.progress) {
      screen.setPhase(status.progress.phase);
      screen.setProgress(status.progress.fraction);
    }
    return;
  }

  await start();
}
