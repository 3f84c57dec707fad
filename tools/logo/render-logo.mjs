// Renders the brand mark into the 512 x 512 RGBA PNG that the per-user
// installation writes as the client's icon. Run from anywhere:
//   node tools/logo/render-logo.mjs [chromium executable]
// It uses the system's Chromium through playwright-core (no browser
// download) and writes ui/assets/logo.png next to ui/assets/mark.svg.

import { readFile, writeFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const SIZE = 512;
const root = fileURLToPath(new URL('../../', import.meta.url));
const markPath = `${root}ui/assets/mark.svg`;
const logoPath = `${root}ui/assets/logo.png`;
const executablePath = process.argv[2] || process.env.CHROMIUM || '/usr/bin/chromium';

const svg = (await readFile(markPath, 'utf8'))
  .replace(/width="36"/, `width="${SIZE}"`)
  .replace(/height="36"/, `height="${SIZE}"`);

const browser = await chromium.launch({
  executablePath,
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
try {
  const page = await browser.newPage({ viewport: { width: SIZE, height: SIZE }, deviceScaleFactor: 1 });
  await page.setContent(
    `<!doctype html><html><head><style>html,body{margin:0;background:transparent}svg{display:block}</style></head><body>${svg}</body></html>`,
  );
  const png = await page.locator('svg').screenshot({ omitBackground: true });
  await writeFile(logoPath, png);
  console.log(`wrote ${logoPath}`);
} finally {
  await browser.close();
}
