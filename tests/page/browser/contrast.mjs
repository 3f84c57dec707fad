// Text contrast measured on what the page really draws: every text of the
// current screen and the title bar against the pixels rendered behind it
// (backdrop glow, aurora blobs, orb halo, pill and field fills), at several
// moments of the backdrop's drift.

// Moments, in milliseconds, at which every running looped animation is
// frozen. They step through the blobs' 16 s, 19 s and 22 s drifts, where
// they glow brightest behind the text late in their first sweep.
export const DRIFT_MOMENTS_MS = [0, 4000, 8000, 12000, 16000, 20000];

// WCAG 2.1: large text is 18pt, or 14pt bold.
const LARGE_PX = 24;
const LARGE_BOLD_PX = 18.66;
export const NORMAL_MINIMUM = 4.5;
export const LARGE_MINIMUM = 3;

// Runs in the page: every visible text node of the current screen and the
// title bar, with its colour and the boxes it occupies. Gradient-filled text
// takes its darkest gradient stop as its colour.
function collectTexts(currentSelector) {
  const parseColor = (text) => {
    const m = text.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const parts = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: parts[0], g: parts[1], b: parts[2], a: parts.length > 3 ? parts[3] : 1 };
  };
  const channel = (v) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const luminance = ({ r, g, b }) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);

  const roots = [document.querySelector(currentSelector), document.querySelector('.titlebar')].filter(Boolean);
  const texts = [];
  for (const root of roots) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      const element = node.parentElement;
      if (element.closest('[aria-hidden="true"], [hidden], .sr-only')) continue;
      if (element.closest('button:disabled')) continue; // inactive controls are exempt
      const style = getComputedStyle(element);
      if (style.visibility !== 'visible') continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      // Only what can be seen: clipped by every scrolling or clipping box.
      let clip = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
      for (let el = element; el; el = el.parentElement) {
        if (getComputedStyle(el).overflow === 'visible') continue;
        const r = el.getBoundingClientRect();
        clip = {
          left: Math.max(clip.left, r.left),
          top: Math.max(clip.top, r.top),
          right: Math.min(clip.right, r.right),
          bottom: Math.min(clip.bottom, r.bottom),
        };
      }
      const boxes = [...range.getClientRects()]
        .map((r) => ({
          x: Math.max(r.left, clip.left),
          y: Math.max(r.top, clip.top),
          width: Math.min(r.right, clip.right) - Math.max(r.left, clip.left),
          height: Math.min(r.bottom, clip.bottom) - Math.max(r.top, clip.top),
        }))
        .filter((r) => r.width > 0 && r.height > 0);
      if (boxes.length === 0) continue;

      let color = parseColor(style.webkitTextFillColor || style.color);
      if (!color || color.a === 0) {
        // Gradient text: judge it by its darkest stop, and keep the gradient
        // out of the picture of what lies behind.
        element.dataset.contrastGradient = '';
        const stops = (style.backgroundImage.match(/rgba?\([^)]+\)/g) || []).map(parseColor);
        if (stops.length === 0) continue;
        color = stops.reduce((darkest, stop) => (luminance(stop) < luminance(darkest) ? stop : darkest));
      }
      let opacity = 1;
      for (let el = element; el; el = el.parentElement) opacity *= Number(getComputedStyle(el).opacity);
      const size = parseFloat(style.fontSize);
      const bold = Number(style.fontWeight) >= 700;
      const owner = element.closest('[class]');
      texts.push({
        text: node.textContent.trim().slice(0, 40),
        where: `${owner.tagName.toLowerCase()}.${String(owner.className).split(' ')[0]}`,
        color: { ...color, a: color.a * opacity },
        large: size >= 24 || (bold && size >= 18.66),
        boxes,
      });
    }
  }
  return texts;
}

// Runs in the page: freezes every animation at one moment of the drift (the
// screen's own reveals finished), hides all text and the warp streaks, and
// marks the page so that the screenshot shows only what lies behind the text.
function freezeAt(moment) {
  let style = document.getElementById('contrast-measure');
  if (!style) {
    style = document.createElement('style');
    style.id = 'contrast-measure';
    style.textContent = `
      .titlebar, .titlebar *, [data-stage], [data-stage] * {
        color: transparent !important;
        -webkit-text-fill-color: transparent !important;
        text-shadow: none !important;
        caret-color: transparent !important;
      }
      .warp-canvas { visibility: hidden !important; }
      [data-contrast-gradient] { background: none !important; }`;
    document.head.appendChild(style);
  }
  for (const animation of document.getAnimations()) {
    animation.pause();
    const timing = animation.effect.getComputedTiming();
    animation.currentTime = timing.endTime === Infinity ? moment : timing.endTime;
  }
}

function unfreeze() {
  document.getElementById('contrast-measure')?.remove();
  for (const el of document.querySelectorAll('[data-contrast-gradient]')) delete el.dataset.contrastGradient;
  // Looped animations run on; finished ones stay finished (playing them
  // again would restart them from the beginning).
  for (const animation of document.getAnimations()) {
    if (animation.effect.getComputedTiming().endTime === Infinity) animation.play();
    else animation.finish();
  }
}

// Runs in the page: decodes a screenshot and, for every text, finds the
// contrast that 98 % of the pixels behind its boxes reach (the grain's
// noise makes the very worst single pixel meaningless).
async function contrastOnShot({ png, texts }) {
  const channel = (v) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const luminance = (r, g, b) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d');
  context.drawImage(bitmap, 0, 0);
  const { data, width, height } = context.getImageData(0, 0, bitmap.width, bitmap.height);

  return texts.map(({ color, boxes }) => {
    const ratios = [];
    for (const box of boxes) {
      const x0 = Math.max(0, Math.floor(box.x));
      const y0 = Math.max(0, Math.floor(box.y));
      const x1 = Math.min(width, Math.ceil(box.x + box.width));
      const y1 = Math.min(height, Math.ceil(box.y + box.height));
      for (let y = y0; y < y1; y += 1) {
        for (let x = x0; x < x1; x += 1) {
          const i = (y * width + x) * 4;
          const [br, bg, bb] = [data[i], data[i + 1], data[i + 2]];
          // The text colour as drawn: blended over this pixel by its alpha.
          const mix = (fore, back) => fore * color.a + back * (1 - color.a);
          const text = luminance(mix(color.r, br), mix(color.g, bg), mix(color.b, bb));
          const back = luminance(br, bg, bb);
          const [hi, lo] = text > back ? [text, back] : [back, text];
          ratios.push((hi + 0.05) / (lo + 0.05));
        }
      }
    }
    ratios.sort((a, b) => a - b);
    return ratios.length ? ratios[Math.floor(ratios.length * 0.02)] : Infinity;
  });
}

// The lowest contrast of every text of the current screen over all moments,
// each with the minimum it has to reach.
export async function measureTextContrast(page, currentSelector, moments = DRIFT_MOMENTS_MS) {
  // Entrances first run to their end, so that texts are found where they
  // come to rest and with their final opacity.
  await page.evaluate(() => {
    for (const animation of document.getAnimations()) {
      if (animation.effect.getComputedTiming().endTime !== Infinity) animation.finish();
    }
  });
  const texts = await page.evaluate(collectTexts, currentSelector);
  const worst = texts.map(() => Infinity);
  for (const moment of moments) {
    await page.evaluate(freezeAt, moment);
    const png = (await page.screenshot({ animations: 'allow' })).toString('base64');
    const ratios = await page.evaluate(contrastOnShot, { png, texts });
    ratios.forEach((ratio, i) => {
      worst[i] = Math.min(worst[i], ratio);
    });
  }
  await page.evaluate(unfreeze);
  return texts.map((text, i) => ({
    text: text.text,
    where: text.where,
    ratio: Math.round(worst[i] * 100) / 100,
    minimum: text.large ? LARGE_MINIMUM : NORMAL_MINIMUM,
  }));
}

export { LARGE_PX, LARGE_BOLD_PX };
