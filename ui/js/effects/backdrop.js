// The backdrop's still pictures, and the floor they are laid on.
//
// A web view that renders in software repaints every layer under anything
// that moves, on every frame. So the blurred blobs, the masked grid, the
// vignette and the grain are drawn once into bitmaps here (blurred and
// masked here, not by style filters that would run again on every frame);
// the style sheet drifts them.
//
// The glow behind everything, the blobs and the grid are laid together onto
// one canvas, the floor, at one pixel per CSS pixel whatever the display's
// density: they are blurred or faint enough that twice the pixels show
// nothing more, and at 200 % the web view would otherwise paint each of them
// (and the blobs' transparency) over four times the pixels on every tick.
// The style sheet still says where they are: their elements stay in the
// page, unpainted, with their drift and their cross-fades, and the floor
// copies what the style sheet makes of them each time it is drawn. The
// streaks, sharp lines, and the grain above them keep the display's density.

// Blur of the blobs, as a standard deviation in CSS pixels: lighter in the
// Linux web view, where it used to be a live filter that cost the most.
export const BLOB_BLUR = { linux: 40, other: 70 };

export const GRID_CELL = 44;
// The floor's pixels per CSS pixel.
export const FLOOR_RATIO = 1;
const GRID_LINE = 'rgba(255, 255, 255, 0.035)';

function sizeCanvas(canvas, width, height, ratio) {
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const context = canvas.getContext('2d');
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.clearRect(0, 0, width, height);
  return context;
}

// A round blob of `diameter` blurred by `blur`, centred in a canvas that
// reaches three deviations past its edge, where the blur has faded out.
export function paintBlob(canvas, { diameter, color, blur, ratio }) {
  const reach = blur * 3;
  const extent = diameter + reach * 2;
  const context = sizeCanvas(canvas, extent, extent, ratio);
  // Only the shadow of a disc drawn off the canvas lands on it: the shadow
  // is the blurred disc. Shadow offsets and blur are in device pixels.
  const away = Math.ceil(extent * ratio) * 2;
  context.shadowColor = color;
  context.shadowBlur = blur * 2 * ratio;
  context.shadowOffsetX = away;
  context.fillStyle = '#000';
  context.beginPath();
  context.arc(extent / 2 - away / ratio, extent / 2, diameter / 2, 0, Math.PI * 2);
  context.fill();
  canvas.style.setProperty('--blob-reach', `${reach}px`);
}

// The grid of faint lines, masked to an ellipse around the upper right.
export function paintGrid(canvas, { width, height, ratio }) {
  const context = sizeCanvas(canvas, width, height, ratio);
  context.fillStyle = GRID_LINE;
  for (let x = 0; x < width; x += GRID_CELL) context.fillRect(x, 0, 1, height);
  for (let y = 0; y < height; y += GRID_CELL) context.fillRect(0, y, width, 1);
  // The ellipse is 70 % by 60 % of the box around (78 %, 18 %); the lines
  // stay whole inside 20 % of the way out and are gone at 75 %.
  const radiusX = width * 0.7;
  const radiusY = height * 0.6;
  context.globalCompositeOperation = 'destination-in';
  context.translate(width * 0.78, height * 0.18);
  context.scale(1, radiusY / radiusX);
  const mask = context.createRadialGradient(0, 0, 0, 0, 0, radiusX);
  mask.addColorStop(0.2, '#000');
  mask.addColorStop(0.75, 'rgba(0, 0, 0, 0)');
  context.fillStyle = mask;
  context.fillRect(-width, -height * (radiusX / radiusY), width * 2, height * 2 * (radiusX / radiusY));
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.globalCompositeOperation = 'source-over';
}

// The backdrop's own glow rising from below the bottom edge over the page's
// dark: radial-gradient(ellipse 80% 60% at 50% 120%, accent at 0.12,
// transparent at 70 %) over --bg, as the style sheet paints it before the
// floor is drawn.
export const FLOOR_COLOR = '#101010';
export function paintGlow(canvas, { width, height, ratio }) {
  const context = sizeCanvas(canvas, width, height, ratio);
  context.fillStyle = FLOOR_COLOR;
  context.fillRect(0, 0, width, height);
  const radiusX = width * 0.8;
  const radiusY = height * 0.6;
  context.translate(width * 0.5, height * 1.2);
  context.scale(1, radiusY / radiusX);
  const glow = context.createRadialGradient(0, 0, 0, 0, 0, radiusX);
  // The accent fading to itself at no opacity: the same in premultiplied
  // and in plain interpolation.
  glow.addColorStop(0, 'rgba(255, 106, 53, 0.12)');
  glow.addColorStop(0.7, 'rgba(255, 106, 53, 0)');
  context.fillStyle = glow;
  const reach = radiusX * 2;
  context.fillRect(-reach, -reach * (radiusX / radiusY), reach * 2, reach * 2 * (radiusX / radiusY));
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
}

// A computed transform ("none", "matrix(a, b, c, d, e, f)") as its six
// numbers.
export function matrixOf(transform) {
  const match = /^matrix\(([^)]+)\)$/.exec(transform || '');
  if (!match) return [1, 0, 0, 1, 0, 0];
  const values = match[1].split(',').map(Number);
  return values.length === 6 && values.every(Number.isFinite) ? values : [1, 0, 0, 1, 0, 0];
}

// The edges darkened to 0.65 black, from 55 % of the way out of the
// ellipse that reaches the corners.
export function paintVignette(canvas, { width, height, ratio }) {
  const context = sizeCanvas(canvas, width, height, ratio);
  const radiusX = (width / 2) * Math.SQRT2;
  const radiusY = (height / 2) * Math.SQRT2;
  context.translate(width / 2, height / 2);
  context.scale(1, radiusY / radiusX);
  const shade = context.createRadialGradient(0, 0, 0, 0, 0, radiusX);
  shade.addColorStop(0.55, 'rgba(0, 0, 0, 0)');
  shade.addColorStop(1, 'rgba(0, 0, 0, 0.65)');
  context.fillStyle = shade;
  const reach = radiusX * 2;
  context.fillRect(-reach, -reach * (radiusX / radiusY), reach * 2, reach * 2 * (radiusX / radiusY));
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
}

// The grain tile, at its faint opacity, repeated over what the canvas holds
// (the vignette: the two top layers are one bitmap).
export function paintGrain(canvas, { width, height, tile, opacity }) {
  const context = canvas.getContext('2d');
  context.globalAlpha = opacity;
  for (let y = 0; y < height; y += tile.size) {
    for (let x = 0; x < width; x += tile.size) context.drawImage(tile.image, x, y, tile.size, tile.size);
  }
  context.globalAlpha = 1;
}

const GRAIN_OPACITY = 0.06;
const GRAIN_TILE_SIZE = 160;
const GRAIN_TILE =
  "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='160' height='160'%3E%3Cfilter id='n'%3E%3CfeTurbulence type='fractalNoise' baseFrequency='0.9' numOctaves='3' stitchTiles='stitch'/%3E%3C/filter%3E%3Crect width='100%25' height='100%25' filter='url(%23n)'/%3E%3C/svg%3E";

// The error look turns blobs a and b by hue-rotate(-130deg) saturate(1.3).
// Both are colour matrices, and a blob is one colour under a blurred alpha,
// so the filtered blob is the same blob painted in the filtered colour: it
// is drawn once, beside the plain one, instead of filtering every frame.
export const ERROR_LOOK = { hueRotateDegrees: -130, saturate: 1.3 };

// The colour matrices of CSS's hue-rotate() and saturate(), applied to an
// sRGB colour in turn, each result kept within 0-255 as a filter step keeps
// it.
export function errorLookColor([red, green, blue], { hueRotateDegrees, saturate } = ERROR_LOOK) {
  const angle = (hueRotateDegrees * Math.PI) / 180;
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  const hueRotate = [
    [0.213 + cos * 0.787 - sin * 0.213, 0.715 - cos * 0.715 - sin * 0.715, 0.072 - cos * 0.072 + sin * 0.928],
    [0.213 - cos * 0.213 + sin * 0.143, 0.715 + cos * 0.285 + sin * 0.14, 0.072 - cos * 0.072 - sin * 0.283],
    [0.213 - cos * 0.213 - sin * 0.787, 0.715 - cos * 0.715 + sin * 0.715, 0.072 + cos * 0.928 + sin * 0.072],
  ];
  const s = saturate;
  const saturation = [
    [0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s],
    [0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s],
    [0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s],
  ];
  const apply = (matrix, rgb) =>
    matrix.map((row) => Math.min(255, Math.max(0, row[0] * rgb[0] + row[1] * rgb[1] + row[2] * rgb[2])));
  return apply(saturation, apply(hueRotate, [red, green, blue])).map(Math.round);
}

const rgba = ([red, green, blue], alpha) => `rgba(${red}, ${green}, ${blue}, ${alpha})`;

const ACCENT_RGB = [255, 106, 53];
const BLOBS = [
  { key: 'a', diameter: 460, rgb: ACCENT_RGB, alpha: 0.55, errorLook: true },
  { key: 'b', diameter: 520, rgb: ACCENT_RGB, alpha: 0.4, errorLook: true },
  { key: 'c', diameter: 380, rgb: [255, 154, 92], alpha: 0.35, errorLook: false },
];

function makeCanvas(width, height) {
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function loadGrainTile() {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve({ image, size: GRAIN_TILE_SIZE });
    image.onerror = () => resolve(null);
    image.src = GRAIN_TILE;
  });
}

// The blobs' first blur before the page knows its platform: the platform the
// browser runs on, which is the page's own in the setup program.
function guessedBlur() {
  const linux = typeof navigator !== 'undefined' && /Linux/.test(navigator.userAgent || '');
  return linux ? BLOB_BLUR.linux : BLOB_BLUR.other;
}

// Paints the backdrop's bitmaps into `root` (the .backdrop element) and
// lays the floor. The platform, once known, picks the blobs' blur. The error
// look's blobs are painted after the first frame, so that they do not hold
// up the page's first picture.
//
// drawFloor() lays the floor again when what the style sheet makes of its
// layers has changed since it was last laid; attachClock(clock) has the
// page's frame clock call it on each tick, and keeps the clock ticking while
// one of the floor's cross-fades runs.
export function mountBackdrop(root) {
  let blur = guessedBlur();
  const blobs = BLOBS.map((blob) => {
    const element = root.querySelector(`.aurora--${blob.key}`);
    const [plain, errorLook] = element.querySelectorAll(':scope > canvas');
    return { ...blob, element, plain, errorLook: blob.errorLook ? errorLook : undefined };
  });
  const grid = root.querySelector('.grid-floor');
  const vignette = root.querySelector('.vignette');
  const floor = root.querySelector('.backdrop__floor');
  const floorContext = floor.getContext('2d');
  let glow = null;
  let grainTile = null;
  let errorLookPending = null;
  // Where each layer's box lies (before its transform), once laid out.
  let boxes = null;
  let laid = '';

  const size = () => ({
    ratio: window.devicePixelRatio || 1,
    width: root.clientWidth || window.innerWidth,
    height: root.clientHeight || window.innerHeight,
  });

  function paintShade() {
    const { ratio, width, height } = size();
    paintVignette(vignette, { width, height, ratio });
    if (grainTile) paintGrain(vignette, { width, height, tile: grainTile, opacity: GRAIN_OPACITY });
  }

  function paintErrorLook() {
    errorLookPending = null;
    for (const blob of blobs) {
      if (!blob.errorLook) continue;
      const color = rgba(errorLookColor(blob.rgb), blob.alpha);
      paintBlob(blob.errorLook, { diameter: blob.diameter, color, blur, ratio: FLOOR_RATIO });
    }
    drawFloor({ force: true });
  }

  const box = (element) => ({
    left: element.offsetLeft,
    top: element.offsetTop,
    width: element.offsetWidth,
    height: element.offsetHeight,
  });

  // What the style sheet makes of the floor's layers now: each blob's
  // transform and opacity (its element's times each of its bitmaps'), and
  // the grid's transform.
  function styles() {
    const layers = [];
    for (const blob of blobs) {
      const style = getComputedStyle(blob.element);
      const opacity = Number(style.opacity);
      const transform = style.transform;
      for (const bitmap of [blob.plain, blob.errorLook]) {
        if (!bitmap) continue;
        layers.push({ blob, bitmap, transform, alpha: opacity * Number(getComputedStyle(bitmap).opacity) });
      }
    }
    return { layers, grid: getComputedStyle(grid).transform };
  }

  function drawFloor({ force = false } = {}) {
    if (glow === null) return;
    const now = styles();
    const key = JSON.stringify([now.grid, now.layers.map(({ transform, alpha }) => [transform, alpha])]);
    if (!force && key === laid) return;
    laid = key;
    if (boxes === null) boxes = { blobs: blobs.map((blob) => box(blob.element)), grid: box(grid) };
    const { width, height } = size();
    const context = floorContext;
    context.setTransform(FLOOR_RATIO, 0, 0, FLOOR_RATIO, 0, 0);
    context.globalAlpha = 1;
    context.drawImage(glow, 0, 0, width, height);
    for (const { blob, bitmap, transform, alpha } of now.layers) {
      if (!(alpha > 0)) continue;
      const at = boxes.blobs[blobs.indexOf(blob)];
      const reach = parseFloat(bitmap.style.getPropertyValue('--blob-reach')) || 0;
      const [a, b, c, d, e, f] = matrixOf(transform);
      // About the box's centre, as the style sheet turns it.
      context.setTransform(FLOOR_RATIO, 0, 0, FLOOR_RATIO, 0, 0);
      context.translate(at.left + at.width / 2, at.top + at.height / 2);
      context.transform(a, b, c, d, e, f);
      context.globalAlpha = Math.min(1, alpha);
      const [w, h] = [at.width + reach * 2, at.height + reach * 2];
      context.drawImage(bitmap, -w / 2, -h / 2, w, h);
    }
    const [, , , , gx, gy] = matrixOf(now.grid);
    context.setTransform(FLOOR_RATIO, 0, 0, FLOOR_RATIO, 0, 0);
    context.globalAlpha = 1;
    context.drawImage(grid, boxes.grid.left + gx, boxes.grid.top + gy, boxes.grid.width, boxes.grid.height);
  }

  function paint() {
    const { width, height } = size();
    for (const blob of blobs) {
      const color = rgba(blob.rgb, blob.alpha);
      paintBlob(blob.plain, { diameter: blob.diameter, color, blur, ratio: FLOOR_RATIO });
    }
    paintGrid(grid, { width: width + GRID_CELL * 2, height: height + GRID_CELL * 2, ratio: FLOOR_RATIO });
    floor.width = Math.round(width * FLOOR_RATIO);
    floor.height = Math.round(height * FLOOR_RATIO);
    glow ||= makeCanvas(1, 1);
    paintGlow(glow, { width, height, ratio: FLOOR_RATIO });
    boxes = null;
    drawFloor({ force: true });
    root.classList.add('has-floor');
    paintShade();
    if (errorLookPending === null) {
      errorLookPending = requestAnimationFrame(() => setTimeout(paintErrorLook, 0));
    }
  }

  paint();
  window.addEventListener('resize', paint);
  loadGrainTile().then((tile) => {
    grainTile = tile;
    paintShade();
  });

  return {
    setPlatform(platform) {
      const wanted = platform === 'linux' ? BLOB_BLUR.linux : BLOB_BLUR.other;
      if (wanted === blur) return;
      blur = wanted;
      paint();
    },
    drawFloor,
    // Lays the floor on the clock's ticks. With `moving` false (reduced
    // motion: nothing drifts) the floor is laid only when a cross-fade or
    // an animation begins or ends, on the next frame.
    attachClock(clock, { moving = true } = {}) {
      if (moving) clock.subscribe(() => drawFloor(), { ambient: true });
      let frame = null;
      const soon = () => {
        if (frame === null) {
          frame = requestAnimationFrame(() => {
            frame = null;
            drawFloor();
          });
        }
      };
      // A cross-fade (a mood's blobs coming in) runs as a transition; while
      // one runs the clock is held, so that the floor follows it at rest too.
      const running = new Set();
      let release = null;
      const settle = () => {
        soon();
        if (!moving) return;
        if (running.size > 0 && release === null) release = clock.hold();
        if (running.size === 0 && release !== null) {
          release();
          release = null;
        }
      };
      root.addEventListener('transitionrun', (event) => {
        running.add(event.target);
        settle();
      });
      for (const type of ['transitionend', 'transitioncancel']) {
        root.addEventListener(type, (event) => {
          running.delete(event.target);
          settle();
        });
      }
      for (const type of ['animationstart', 'animationend']) root.addEventListener(type, soon);
      // What changed before the page got here (with reduced motion, the
      // drift is over before it began).
      soon();
    },
  };
}
