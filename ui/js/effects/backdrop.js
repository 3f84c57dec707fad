// The backdrop's still pictures.
//
// A web view that renders in software repaints every layer under anything
// that moves, on every frame. So the blurred blobs, the masked grid, the
// vignette and the grain are drawn once into bitmaps here (blurred and
// masked here, not by style filters that would run again on every frame);
// the style sheet drifts them.

// Blur of the blobs, as a standard deviation in CSS pixels: lighter in the
// Linux web view, where it used to be a live filter that cost the most.
export const BLOB_BLUR = { linux: 40, other: 70 };

export const GRID_CELL = 44;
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

// Paints the backdrop's bitmaps into `root` (the .backdrop element). The
// platform, once known, picks the blobs' blur. The error look's blobs are
// painted after the first frame, so that they do not hold up the page's
// first picture.
export function mountBackdrop(root) {
  let blur = guessedBlur();
  const blobs = BLOBS.map((blob) => {
    const [plain, errorLook] = root.querySelectorAll(`.aurora--${blob.key} > canvas`);
    return { ...blob, plain, errorLook: blob.errorLook ? errorLook : undefined };
  });
  const grid = root.querySelector('.grid-floor');
  const vignette = root.querySelector('.vignette');
  let grainTile = null;
  let errorLookPending = null;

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
    const { ratio } = size();
    for (const blob of blobs) {
      if (!blob.errorLook) continue;
      const color = rgba(errorLookColor(blob.rgb), blob.alpha);
      paintBlob(blob.errorLook, { diameter: blob.diameter, color, blur, ratio });
    }
  }

  function paint() {
    const { ratio, width, height } = size();
    for (const blob of blobs) {
      paintBlob(blob.plain, { diameter: blob.diameter, color: rgba(blob.rgb, blob.alpha), blur, ratio });
    }
    paintGrid(grid, { width: width + GRID_CELL * 2, height: height + GRID_CELL * 2, ratio });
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
  };
}
