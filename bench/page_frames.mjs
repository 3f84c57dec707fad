// Pictures of every screen of two versions of the page, side by side, at the
// same moments: the page's clock, timers and animation frames run on
// Playwright's fake clock, its random numbers come from a fixed seed, and the
// style sheets' endless animations are stopped at the same time. Nothing in
// the page itself changes for this; everything is arranged from outside, in
// Chromium.
//
//   node bench/page_frames.mjs --before DIR --after DIR [--out DIR] [--scale N]
//   node bench/page_frames.mjs --rest [--after DIR] [--out DIR] [--scale N]
//
// DIR is a page tree (ui/ of some revision, e.g. exported with
// `mkdir -p build/before && git archive main ui | tar -x -C build/before`). It writes
// <out>/<screen>-before.png, <out>/<screen>-after.png and
// <out>/<screen>-side-by-side.png, and prints their paths.
//
// With --rest it shows one page tree (--after): each screen that stays put
// (welcome, success, failure) as someone at the window sees it, then after
// REST_MS more of the fake clock without any input, when the backdrop has
// come to rest: <out>/<screen>-attended.png, <out>/<screen>-resting.png and
// <out>/<screen>-rest-side-by-side.png.

import http from 'node:http';
import { readFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const repoRoot = fileURLToPath(new URL('../', import.meta.url));
const { values: options } = parseArgs({
  options: {
    before: { type: 'string' },
    after: { type: 'string', default: path.join(repoRoot, 'ui') },
    out: { type: 'string', default: path.join(repoRoot, 'build', 'page-frames') },
    scale: { type: 'string', default: '1' },
    rest: { type: 'boolean', default: false },
  },
});
if (!options.before && !options.rest) {
  console.error('page_frames: --before DIR (or --rest) is required');
  process.exit(2);
}
// Past the page's 10 s of attention and its 1.5 s ease to a stop.
const REST_MS = 12000;
// The screens that stay as they are while nobody touches them.
const STAYING = ['welcome', 'success', 'failure'];

const TYPES = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.svg': 'image/svg+xml', '.png': 'image/png' };

async function serve(root) {
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const file = path.normalize(path.join(root, decodeURIComponent(url.pathname)));
    if (!file.startsWith(path.resolve(root) + path.sep) || !TYPES[path.extname(file)]) {
      response.writeHead(404).end();
      return;
    }
    try {
      response.writeHead(200, { 'content-type': TYPES[path.extname(file)] }).end(await readFile(file));
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// A small seeded generator in place of Math.random, so both versions draw
// the same streaks and sparks.
const SEEDED_RANDOM = `(() => {
  let state = 0x2f6b1a35;
  Math.random = () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
})();`;

const LARGE = { width: 880, height: 560 };
const SMALL = { width: 540, height: 360 };
const CURRENT = '[data-stage] > .screen.is-active';

// Each screen: the page's address, its window size, and how to get there on
// the fake clock. The times are fake milliseconds since the page loaded.
const SCREENS = [
  { name: 'welcome', query: '?platform=linux', size: LARGE, steps: [['run', 4000]] },
  {
    name: 'progress',
    query: '?platform=linux',
    size: LARGE,
    steps: [['run', 2000], ['click', '[data-install]'], ['run', 4400]],
  },
  {
    name: 'success',
    query: '?platform=linux',
    size: LARGE,
    steps: [['run', 2000], ['click', '[data-install]'], ['run', 10000], ['wait', '.screen--success'], ['run', 1000]],
  },
  {
    name: 'failure',
    query: '?platform=linux&fail=exit',
    size: LARGE,
    steps: [['run', 2000], ['click', '[data-install]'], ['run', 6000], ['wait', '.screen--failure'], ['run', 1500]],
  },
  { name: 'update', query: '?platform=linux&mode=update', size: SMALL, steps: [['run', 3500]] },
];

async function capture(browser, origin, screen, file, restFile) {
  const context = await browser.newContext({
    viewport: screen.size,
    deviceScaleFactor: Number(options.scale),
    locale: 'en-US',
  });
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error(`${screen.name}: ${error}`));
  page.on('crash', () => console.error(`${screen.name}: the page crashed`));
  await page.addInitScript(SEEDED_RANDOM);
  await page.clock.install({ time: 0 });
  // Time moves only when told to.
  await page.clock.pauseAt(60000);
  await page.goto(`${origin}/index.html${screen.query}`);
  for (const [kind, value] of screen.steps) {
    if (kind === 'run') {
      // In short slices, so that promises settle between timers.
      for (let ran = 0; ran < value; ran += 50) await page.clock.runFor(50);
    } else if (kind === 'click') {
      await page.click(`${CURRENT} ${value}`);
    } else if (kind === 'wait') {
      await page.waitForSelector(`${CURRENT}${value}`);
    }
  }
  if (restFile) {
    // The entrances finish on the real timeline; the endless animations
    // stay where the clock moved them.
    await new Promise((resolve) => setTimeout(resolve, 1800));
    await page.screenshot({ path: file });
    for (let ran = 0; ran < REST_MS; ran += 50) await page.clock.runFor(50);
    await new Promise((resolve) => setTimeout(resolve, 500));
    await page.screenshot({ path: restFile });
    await context.close();
    return;
  }
  // Entrances and transitions run on the real timeline: let them finish,
  // then stop every animation. The endless ones stay where the page's frame
  // clock moved them on the fake clock, the same moment in both versions;
  // the backdrop's floor was drawn from them on the clock's last tick.
  await new Promise((resolve) => setTimeout(resolve, 1800));
  await page.evaluate(() => {
    for (const animation of document.getAnimations()) animation.pause();
  });
  await page.screenshot({ path: file });
  await context.close();
}

async function sideBySide(browser, before, after, file, size, labels = ['before', 'after']) {
  const context = await browser.newContext({ viewport: { width: size.width * 2 + 12, height: size.height + 28 } });
  const page = await context.newPage();
  const image = async (p) => `data:image/png;base64,${(await readFile(p)).toString('base64')}`;
  await page.setContent(`<body style="margin:0;background:#333;font:12px sans-serif;color:#eee;display:flex;gap:12px">
    <figure style="margin:0"><figcaption>${labels[0]}</figcaption><img style="width:${size.width}px" src="${await image(before)}"></figure>
    <figure style="margin:0"><figcaption>${labels[1]}</figcaption><img style="width:${size.width}px" src="${await image(after)}"></figure></body>`);
  await page.screenshot({ path: file });
  await context.close();
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
await mkdir(options.out, { recursive: true });
const servers = { after: await serve(path.resolve(options.after)) };
servers.before = options.rest ? servers.after : await serve(path.resolve(options.before));
try {
  for (const screen of options.rest ? SCREENS.filter(({ name }) => STAYING.includes(name)) : []) {
    const attended = path.join(options.out, `${screen.name}-attended.png`);
    const resting = path.join(options.out, `${screen.name}-resting.png`);
    await capture(browser, servers.after.origin, screen, attended, resting);
    const joined = path.join(options.out, `${screen.name}-rest-side-by-side.png`);
    await sideBySide(browser, attended, resting, joined, screen.size, ['attended', `resting (${REST_MS / 1000} s later, no input)`]);
    console.log(joined);
  }
  for (const screen of options.rest ? [] : SCREENS) {
    const files = {};
    for (const side of ['before', 'after']) {
      files[side] = path.join(options.out, `${screen.name}-${side}.png`);
      await capture(browser, servers[side].origin, screen, files[side]);
    }
    const joined = path.join(options.out, `${screen.name}-side-by-side.png`);
    await sideBySide(browser, files.before, files.after, joined, screen.size);
    console.log(joined);
  }
} finally {
  servers.after.close();
  if (servers.before !== servers.after) servers.before.close();
  await browser.close();
}
