// The only way the page reaches the native side. The window shell injects its
// bridge object before any page script runs; without it (an ordinary browser)
// the page runs against the simulated preview bridge.

import { createPreviewBridge } from './previewBridge.js';

const PROGRESS_EVENT = 'setup://progress';
const FINISHED_EVENT = 'setup://finished';

function createLiveBridge(shell) {
  const invoke = (command, args) => shell.invoke(command, args ?? {});
  return {
    context: () => invoke('setup_context'),
    freeSpace: (path) => invoke('free_space', { path }),
    chooseInstallDir: (current) => invoke('choose_install_dir', { current }),
    startInstall: (options) => invoke('start_install', { options: options ?? null }),
    launchApp: () => invoke('launch_app'),
    exit: () => invoke('exit_setup'),
    // Where the latest run stands, for a page that loads again while it goes
    // on or after it ended: {running, progress, finished}.
    runStatus: () => invoke('run_status'),
    minimize: () => shell.minimize(),
    onProgress: (handler) => shell.listen(PROGRESS_EVENT, (payload) => handler(payload)),
    onFinished: (handler) => shell.listen(FINISHED_EVENT, (payload) => handler(payload)),
  };
}

const shell = globalThis.__SETUP_SHELL__;

export const bridge = shell
  ? createLiveBridge(shell)
  : createPreviewBridge(new URLSearchParams(globalThis.location ? globalThis.location.search : ''));

export const isPreview = !shell;
