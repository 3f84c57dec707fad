// The orb's dark core with its shadows, drawn once into a bitmap: the style
// sheet's two gradients, its two inner shadows and its blurred drop shadow,
// as the web view would paint them again on every tick that anything moves
// behind the orb (each blurred shadow is a blur in software).
//
// The core is D CSS pixels across (76 % of the orb); the bitmap reaches
// FACE_REACH beyond it on every side, room for the drop shadow.

export const SHADOW = { offsetY: 12, blur: 40, color: 'rgba(0, 0, 0, 0.55)' };
export const INNER_GLOW = { blur: 38, color: 'rgba(255, 106, 53, 0.2)' };
export const RIM_LIGHT = { offsetY: 1, color: 'rgba(255, 255, 255, 0.06)' };
// Three deviations of the drop shadow's blur (half its blur length), and its
// offset: past that it is nil.
export const FACE_REACH = SHADOW.offsetY + (SHADOW.blur / 2) * 3;

// linear-gradient(160deg, #1d1d1d, #121212) over a square box `size` wide:
// its line runs through the centre at 160 degrees from straight up, as long
// as the box's corners make it.
function faceGradient(context, size) {
  const angle = (160 * Math.PI) / 180;
  const dx = Math.sin(angle);
  const dy = -Math.cos(angle);
  const half = (size * (Math.abs(dx) + Math.abs(dy))) / 2;
  const centre = size / 2;
  const gradient = context.createLinearGradient(
    centre - dx * half,
    centre - dy * half,
    centre + dx * half,
    centre + dy * half,
  );
  gradient.addColorStop(0, '#1d1d1d');
  gradient.addColorStop(1, '#121212');
  return gradient;
}

// radial-gradient(circle at 32% 26%, white at 0.07, transparent 45%): the
// circle reaches the farthest corner, the light fades out at 45 % of it.
function sheen(context, size) {
  const x = size * 0.32;
  const y = size * 0.26;
  const radius = Math.hypot(size - x, size - y);
  const gradient = context.createRadialGradient(x, y, 0, x, y, radius);
  gradient.addColorStop(0, 'rgba(255, 255, 255, 0.07)');
  gradient.addColorStop(0.45, 'rgba(255, 255, 255, 0)');
  return gradient;
}

// Paints the face of a core `size` CSS pixels across into `canvas`, at
// `ratio` device pixels per CSS pixel, with FACE_REACH of room around it.
export function paintCoreFace(canvas, size, ratio) {
  const extent = size + FACE_REACH * 2;
  canvas.width = Math.ceil(extent * ratio);
  canvas.height = Math.ceil(extent * ratio);
  const context = canvas.getContext('2d');
  const radius = size / 2;
  const circle = (x, y) => {
    context.beginPath();
    context.arc(x, y, radius, 0, Math.PI * 2);
  };
  // Shadow lengths are device pixels; a shape drawn off the canvas casts
  // only its shadow onto it.
  const away = canvas.width * 2;
  context.setTransform(ratio, 0, 0, ratio, 0, 0);

  // The drop shadow: a blurred disc, below everything.
  context.save();
  context.shadowColor = SHADOW.color;
  context.shadowBlur = SHADOW.blur * ratio;
  context.shadowOffsetX = away;
  context.shadowOffsetY = SHADOW.offsetY * ratio;
  context.fillStyle = '#000';
  circle(FACE_REACH + radius - away / ratio, FACE_REACH + radius);
  context.fill();
  context.restore();

  // The face, inside the circle only.
  context.save();
  context.translate(FACE_REACH, FACE_REACH);
  circle(radius, radius);
  context.clip();
  context.fillStyle = faceGradient(context, size);
  context.fillRect(0, 0, size, size);
  context.fillStyle = sheen(context, size);
  context.fillRect(0, 0, size, size);

  // Inner shadows, the last listed lowest: the glow from the rim inwards,
  // cast by everything outside the circle, then the thin light along the
  // top edge, cast by it moved down a pixel.
  const outside = (dx, dy) => {
    context.beginPath();
    context.rect(-size + dx, -size + dy, size * 3, size * 3);
    context.arc(radius + dx, radius + dy, radius, 0, Math.PI * 2, true);
  };
  context.save();
  context.shadowColor = INNER_GLOW.color;
  context.shadowBlur = INNER_GLOW.blur * ratio;
  context.shadowOffsetX = away;
  context.fillStyle = '#000';
  outside(-away / ratio, 0);
  context.fill();
  context.restore();
  context.fillStyle = RIM_LIGHT.color;
  outside(0, RIM_LIGHT.offsetY);
  context.fill();
  context.restore();
  return canvas;
}

// Paints `orb`'s (the .orb element's) face canvas for its core's size; the
// style sheet paints the core itself until then, and where it cannot be
// drawn.
export function dressCoreFace(orb) {
  const core = orb.querySelector('.orb__core');
  const face = orb.querySelector('.orb__face');
  const size = core ? core.clientWidth : 0;
  if (!face || size <= 0 || typeof face.getContext !== 'function') return;
  paintCoreFace(face, size, window.devicePixelRatio || 1);
  face.style.setProperty('--face-reach', `${FACE_REACH}px`);
  orb.classList.add('has-face');
}
