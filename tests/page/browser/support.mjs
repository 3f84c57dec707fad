// Shared pieces of the browser tests: a loopback HTTP server for ui/, the
// system Chromium driven through playwright-core, a stand-in window shell,
// and the screenshot folder.

import http from 'node:http';
import { readFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { before, after } from 'node:test';

const repoRoot = fileURLToPath(new URL('../../../', import.meta.url));
export const uiRoot = path.join(repoRoot, 'ui');
export const screenshotDir =
  process.env.PAGE_SCREENSHOT_DIR || path.join(repoRoot, 'build', 'page-screenshots');

export const INSTALL_WINDOW = { width: 880, height: 560 };
export const UPDATE_WINDOW = { width: 540, height: 360 };
export const WINDOW_SIZES = { large: INSTALL_WINDOW, small: UPDATE_WINDOW };

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// Serves ui/ only; every request that leaves it, or asks for anything else,
// is refused, and every request is recorded so tests can see what the page
// loaded.
export async function startServer() {
  const requests = [];
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    requests.push(url.pathname);
    const relative = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
    const file = path.normalize(path.join(uiRoot, relative));
    const type = CONTENT_TYPES[path.extname(file)];
    if (!file.startsWith(uiRoot + path.sep) || !type) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Opens a fresh context and page. Page errors are collected so a test can
// insist that the page ran clean.
export async function openPage(browser, { locale = 'ru-RU', size = INSTALL_WINDOW, reducedMotion = 'no-preference', shell } = {}) {
  const context = await browser.newContext({ locale, viewport: size, reducedMotion });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  if (shell) await page.addInitScript(installFakeShell, shell);
  return { context, page, errors };
}

// A stand-in for the native window shell, injected before any page script
// runs, exactly where the real one lives. `config.context` answers
// setup_context (`config.contextError` makes it reject); `config.answers[command]` is a list of {value} or {error}
// answers used in turn (the last one repeats). Every call is recorded in
// window.__shellCalls, and window.__shellEmit(event, payload) delivers an
// event to the page.
function installFakeShell(config) {
  const listeners = new Map();
  const queues = JSON.parse(JSON.stringify(config.answers || {}));
  const calls = [];
  window.__shellCalls = calls;
  window.__shellEmit = (event, payload) => {
    for (const handler of [...(listeners.get(event) || [])]) handler(payload);
  };
  window.__SETUP_SHELL__ = {
    invoke(command, args = {}) {
      calls.push({ command, args });
      if (command === 'setup_context') {
        return 'contextError' in config ? Promise.reject(config.contextError) : Promise.resolve(config.context);
      }
      const queue = queues[command];
      if (!queue || queue.length === 0) return Promise.resolve(null);
      const answer = queue.length > 1 ? queue.shift() : queue[0];
      return 'error' in answer ? Promise.reject(answer.error) : Promise.resolve(answer.value);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    minimize() {
      calls.push({ command: '#minimize' });
      return Promise.resolve();
    },
    startDragging() {
      return Promise.resolve();
    },
  };
}

export function linuxContext(overrides = {}) {
  return {
    kind: 'install',
    platform: 'linux',
    version: '1.3.44',
    methodLabel: '.deb · Ubuntu 24.04 LTS',
    directoryLocked: true,
    failure: null,
    installedVersion: null,
    installDir: '/usr',
    requiredBytes: 63200000,
    freeBytes: 182400000000,
    ...overrides,
  };
}

export async function saveScreenshot(page, name) {
  await mkdir(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

// The screen that is current on the stage (the newest active one).
export const CURRENT = '[data-stage] > .screen.is-active';

export async function waitForScreen(page, modifier, timeout = 45000) {
  await page.waitForSelector(`${CURRENT}.screen--${modifier}`, { timeout });
}

export function shellCalls(page) {
  return page.evaluate(() => window.__shellCalls.map((call) => call.command));
}

// Records every distinct state of the current progress screen (status text,
// elevation mark, percentage, pill classes) as it happens, so tests can check
// what a real-time run showed without racing it.
function recordProgress() {
  const history = [];
  window.__progressHistory = history;
  const snapshot = () => {
    const screen = document.querySelector('[data-stage] > .screen--progress.is-active');
    if (!screen) return;
    const state = {
      status: screen.querySelector('[data-status]').textContent,
      elevating: screen.querySelector('[data-status-line]').classList.contains('is-elevating'),
      percent: Number(screen.querySelector('[data-percent]').textContent),
      pills: [...screen.querySelectorAll('[data-step]')].map((pill) =>
        pill.classList.contains('is-current') ? 'current' : pill.classList.contains('is-complete') ? 'complete' : '',
      ),
    };
    const last = history[history.length - 1];
    if (!last || JSON.stringify(last) !== JSON.stringify(state)) history.push(state);
  };
  new MutationObserver(snapshot).observe(document, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: ['class'],
  });
}

export async function recordProgressHistory(page) {
  await page.addInitScript(recordProgress);
}

export function progressHistory(page) {
  return page.evaluate(() => window.__progressHistory);
}

// Starts the page's server and one browser for a test file, and stops both
// after its last test.
export function useServerAndBrowser() {
  const shared = { server: null, browser: null };
  before(async () => {
    shared.server = await startServer();
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}
