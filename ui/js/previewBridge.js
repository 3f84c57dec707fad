// A stand-in for the native side so that the page can be opened in an
// ordinary browser: a fixed context chosen by URL parameters and a simulated
// install run.

export const PREVIEW_FIRST_PHASE_MS = 400;
export const PREVIEW_ELEVATION_MS = 1200;
export const PREVIEW_DURATION_MS = 6500;
export const PREVIEW_TICK_MS = 120;

const PREVIEW_VERSION = '1.3.31';
const PREVIEW_REQUIRED_BYTES = 63_200_000;
const PREVIEW_FREE_BYTES = 182_400_000_000;
const PREVIEW_CHOSEN_DIR = 'D:\\Apps\\NimboCrest';

export function previewContext(params) {
  const linux = params.get('platform') === 'linux';
  return {
    kind: params.get('mode') === 'update' ? 'update' : 'install',
    platform: linux ? 'linux' : 'windows',
    version: PREVIEW_VERSION,
    methodLabel: linux ? '.deb · Ubuntu 24.04 LTS' : null,
    directoryLocked: linux,
    failure: null,
    installedVersion: params.has('installed') ? params.get('installed') : null,
    installDir: linux ? '/usr' : 'C:\\Program Files\\NimboCrest',
    requiredBytes: PREVIEW_REQUIRED_BYTES,
    freeBytes: PREVIEW_FREE_BYTES,
  };
}

export function createPreviewBridge(params) {
  const context = previewContext(params);
  const fail = params.get('fail');
  const linux = context.platform === 'linux';
  const handlers = { progress: new Set(), finished: new Set() };

  const emit = (event, payload) => {
    for (const handler of [...handlers[event]]) handler(payload);
  };
  const subscribe = (event, handler) => {
    handlers[event].add(handler);
    return Promise.resolve(() => handlers[event].delete(handler));
  };

  function simulateRun() {
    emit('progress', { phase: 'preparing', fraction: 0 });
    setTimeout(() => {
      emit('progress', { phase: linux ? 'downloading' : 'elevating', fraction: 0 });
    }, PREVIEW_FIRST_PHASE_MS);

    setTimeout(() => {
      if (fail === 'elevation') {
        emit('finished', {
          ok: false,
          errorKind: 'elevation',
          message: 'Administrator permission was declined',
        });
        return;
      }
      const started = Date.now();
      const tick = () => {
        const fraction = Math.min(1, (Date.now() - started) / PREVIEW_DURATION_MS);
        const phase = linux && fraction < 0.75 ? 'downloading' : 'installing';
        emit('progress', { phase, fraction: Math.min(fraction, 0.97) });
        if (fail === 'exit' && fraction > 0.55) {
          emit('finished', { ok: false, errorKind: 'exit', message: 'installer exited with code 2' });
          return;
        }
        if (fraction < 1) {
          setTimeout(tick, PREVIEW_TICK_MS);
          return;
        }
        emit('progress', { phase: 'installing', fraction: 1 });
        emit('finished', { ok: true });
      };
      tick();
    }, PREVIEW_ELEVATION_MS);
  }

  return {
    context: () => Promise.resolve({ ...context }),
    freeSpace: () => Promise.resolve(PREVIEW_FREE_BYTES),
    chooseInstallDir: () => Promise.resolve(PREVIEW_CHOSEN_DIR),
    startInstall: () => {
      simulateRun();
      return Promise.resolve(null);
    },
    launchApp: () => Promise.resolve(null),
    exit: () => Promise.resolve(null),
    runStatus: () => Promise.resolve(null),
    minimize: () => Promise.resolve(),
    onProgress: (handler) => subscribe('progress', handler),
    onFinished: (handler) => subscribe('finished', handler),
  };
}
