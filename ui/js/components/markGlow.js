// The accent glow around the orb's brand mark, drawn once into a bitmap: the
// mark's own outline blurred by 14px, as the drop-shadow filter drew it on
// every frame.

export const GLOW_BLUR = 14;
export const GLOW_COLOR = 'rgba(255, 106, 53, 0.6)';
// Three deviations of the blur (half the blur length): past that it is nil.
export const GLOW_REACH = 21;
const MARK_URL = 'assets/mark.svg';

function loadMark() {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = reject;
    image.src = MARK_URL;
  });
}

// A data URL of the glow alone for a mark `size` CSS pixels wide, with
// GLOW_REACH of room on every side, at the display's pixel ratio.
export async function markGlowUrl(size, ratio) {
  const mark = await loadMark();
  const extent = size + GLOW_REACH * 2;
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil(extent * ratio);
  canvas.height = Math.ceil(extent * ratio);
  const context = canvas.getContext('2d');
  // Only the shadow lands on the canvas; shadow lengths are device pixels.
  const away = canvas.width * 2;
  context.shadowColor = GLOW_COLOR;
  context.shadowBlur = GLOW_BLUR * ratio;
  context.shadowOffsetX = away;
  context.drawImage(mark, GLOW_REACH * ratio - away, GLOW_REACH * ratio, size * ratio, size * ratio);
  return canvas.toDataURL('image/png');
}

// Gives `orb` (the .orb element) its glow bitmap; the style sheet keeps the
// filter until it is there, and where it cannot be drawn.
export function dressMarkGlow(orb) {
  const mark = orb.querySelector('.orb__mark');
  const size = mark ? mark.clientWidth - GLOW_REACH * 2 : 0;
  if (size <= 0) return Promise.resolve();
  return markGlowUrl(size, window.devicePixelRatio || 1)
    .then((url) => orb.style.setProperty('--mark-glow', `url("${url}")`))
    .catch(() => {});
}
