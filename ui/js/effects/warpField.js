// The canvas of drifting light streaks behind every screen; it speeds up with
// progress and throws sparks on success.
//
// The motion is written per step of 1/60 s (the rates below are per step) and
// the field advances by as many steps as the time that passed, however often
// it is drawn: a slow or capped frame rate never slows the streaks down.
//
// The streaks are ambient motion: they move at the clock's pace and stand
// still, drawn as they were, while the clock rests. Sparks tell that
// something succeeded: a burst, once thrown, flies at full speed and keeps
// the clock ticking until its last spark is gone.

import { createFrameClock, createStepper, STEP_MS } from './frameClock.js';

export const STREAK_COUNT = 90;
export const SPARK_COLORS = ['#ff6a35', '#ffa077', '#ff9a5c', '#ff6a35', '#fff4ee'];
export const SPEED_EASING = 0.04;
export const GRAVITY = 0.16;
export const SPARK_DAMPING = 0.985;
export const DEFAULT_BURST = 140;
const SPARK_FADE_STEPS = 40;
const SPARK_GLOW = 8;

// Tints the flows give the field: the accent while things go well, red on failure.
export const ACCENT_TINT = Object.freeze([255, 106, 53]);
export const DANGER_TINT = Object.freeze([248, 113, 113]);

// Streaks are drawn from one pre-rendered strip (the tint fading to nothing
// from left to right), stretched to each streak's length and width and faded
// by its opacity: one bitmap copy each instead of a new gradient each.
const STRIP_WIDTH = 256;
const STRIP_HEIGHT = 4;

function makeCanvas(width, height) {
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function streakStrip(tint) {
  const strip = makeCanvas(STRIP_WIDTH, STRIP_HEIGHT);
  const context = strip.getContext('2d');
  const gradient = context.createLinearGradient(0, 0, STRIP_WIDTH, 0);
  gradient.addColorStop(0, `rgba(${tint[0]}, ${tint[1]}, ${tint[2]}, 1)`);
  gradient.addColorStop(1, `rgba(${tint[0]}, ${tint[1]}, ${tint[2]}, 0)`);
  context.fillStyle = gradient;
  context.fillRect(0, 0, STRIP_WIDTH, STRIP_HEIGHT);
  return strip;
}

// A spark with its glow, drawn once per colour and whole size in device
// pixels, then rotated (and scaled by less than a pixel) for each spark.
function sparkSprite(color, size, ratio) {
  const extent = size + SPARK_GLOW * 4;
  const sprite = makeCanvas(Math.ceil(extent * ratio), Math.ceil(extent * ratio));
  const context = sprite.getContext('2d');
  context.setTransform(ratio, 0, 0, ratio, (extent * ratio) / 2, (extent * ratio) / 2);
  context.fillStyle = color;
  context.shadowColor = color;
  // Like the rectangle's own glow: in device pixels, whatever the scale.
  context.shadowBlur = SPARK_GLOW;
  context.fillRect(-size / 2, -size / 4, size, size / 2);
  return { sprite, extent, size };
}

export function createWarpField(canvas, { clock, random = Math.random } = {}) {
  const reducedMotion =
    typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  const context = canvas.getContext('2d');
  let width = 0;
  let height = 0;
  let speed = 1;
  let targetSpeed = 1;
  let tint = [...ACCENT_TINT];
  let strip = null;
  let sparkSprites = new Map();
  let streaks = [];
  let sparks = [];
  // Streaks step on the clock's paced time, sparks on the time that passed.
  const streakStepper = createStepper();
  const sparkStepper = createStepper();
  const frameClock = reducedMotion ? null : clock || createFrameClock();
  let releaseClock = null;
  // Whether the canvas holds the still picture of resting streaks, which
  // needs no drawing again until something changes.
  let stillShown = false;

  function makeStreak(scattered) {
    return {
      x: scattered ? random() * width : width + random() * 0.4 * width,
      y: random() * height,
      depth: 0.25 + random() * 0.75,
      length: 30 + random() * 120,
    };
  }

  function resize() {
    const ratio = window.devicePixelRatio || 1;
    width = canvas.clientWidth || window.innerWidth;
    height = canvas.clientHeight || window.innerHeight;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    sparkSprites = new Map();
    streaks = Array.from({ length: STREAK_COUNT }, () => makeStreak(true));
    redrawIfResting();
  }

  function stepStreaks() {
    for (let i = 0; i < streaks.length; i += 1) {
      const streak = streaks[i];
      streak.x -= (1.2 + streak.depth * 5) * speed;
      if (streak.x + streak.length * speed < 0) streaks[i] = makeStreak(false);
    }
  }

  function stepSparks() {
    sparks = sparks.filter((spark) => spark.life > 0);
    for (const spark of sparks) {
      spark.vx *= SPARK_DAMPING;
      spark.vy = spark.vy * SPARK_DAMPING + GRAVITY;
      spark.x += spark.vx;
      spark.y += spark.vy;
      spark.rotation += spark.spin;
      spark.life -= 1;
    }
  }

  function stepStreakMotion() {
    speed += (targetSpeed - speed) * SPEED_EASING;
    stepStreaks();
  }

  // `ahead` is the part of a step that the streak stepper carries to its
  // next tick: drawn that far along, the streaks glide even when the paced
  // time gives less than a step per tick, as it does while motion eases.
  function drawStreaks(ahead) {
    if (strip === null) strip = streakStrip(tint);
    for (const streak of streaks) {
      const drawn = streak.length * (0.6 + speed * 0.4);
      const lineWidth = streak.depth * 1.6;
      const x = streak.x - (1.2 + streak.depth * 5) * speed * ahead;
      context.globalAlpha = Math.min(1, 0.05 + streak.depth * 0.22 * Math.min(speed, 2.5));
      context.drawImage(strip, x, streak.y - lineWidth / 2, drawn, lineWidth);
    }
    context.globalAlpha = 1;
  }

  function spriteFor(spark, ratio) {
    const size = Math.round(spark.size);
    const key = `${spark.color} ${size}`;
    if (!sparkSprites.has(key)) sparkSprites.set(key, sparkSprite(spark.color, size, ratio));
    return sparkSprites.get(key);
  }

  function drawSparks() {
    if (sparks.length === 0) return;
    const ratio = window.devicePixelRatio || 1;
    for (const spark of sparks) {
      if (spark.life <= 0) continue;
      const { sprite, extent, size } = spriteFor(spark, ratio);
      const scale = (spark.size / size) * ratio;
      const cos = Math.cos(spark.rotation) * scale;
      const sin = Math.sin(spark.rotation) * scale;
      context.setTransform(cos, sin, -sin, cos, spark.x * ratio, spark.y * ratio);
      context.globalAlpha = Math.max(0, Math.min(1, spark.life / SPARK_FADE_STEPS));
      context.drawImage(sprite, -extent / 2, -extent / 2, extent, extent);
    }
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.globalAlpha = 1;
  }

  function draw() {
    context.clearRect(0, 0, width, height);
    drawStreaks(streakStepper.carried / STEP_MS);
    drawSparks();
  }

  function advance(elapsedMs) {
    const pace = frameClock.pace ?? 1;
    const streakSteps = streakStepper.steps(elapsedMs * pace);
    for (let count = streakSteps; count > 0; count -= 1) stepStreakMotion();
    const hadSparks = sparks.length > 0;
    for (let count = sparkStepper.steps(elapsedMs); count > 0; count -= 1) stepSparks();
    if (sparks.length === 0 && releaseClock !== null) {
      releaseClock();
      releaseClock = null;
    }
    // At rest, with no spark in flight or just gone, the canvas already
    // shows what there is to show.
    const still = pace === 0 && sparks.length === 0;
    if (still && stillShown && !hadSparks) return;
    draw();
    stillShown = still;
  }

  // A change while the clock may be stopped is drawn at once.
  function redrawIfResting() {
    stillShown = false;
    if (frameClock !== null && frameClock.pace === 0) draw();
  }

  resize();
  window.addEventListener('resize', resize);
  if (frameClock !== null) frameClock.subscribe(advance, { ambient: true });

  return {
    setSpeed(value) {
      targetSpeed = value;
    },
    setTint(rgb) {
      tint = [...rgb];
      strip = null;
      redrawIfResting();
    },
    burst({ x, y }, count = DEFAULT_BURST) {
      // Nothing would ever draw them, so there is no point in keeping them.
      if (reducedMotion) return;
      for (let i = 0; i < count; i += 1) {
        const angle = random() * Math.PI * 2;
        const force = 3 + random() * 9;
        sparks.push({
          x,
          y,
          vx: Math.cos(angle) * force,
          vy: Math.sin(angle) * force - 4,
          size: 4 + random() * 6,
          rotation: random() * Math.PI,
          spin: (random() - 0.5) * 0.3,
          life: 70 + random() * 70,
          color: SPARK_COLORS[i % SPARK_COLORS.length],
        });
      }
      if (releaseClock === null && typeof frameClock.hold === 'function') releaseClock = frameClock.hold();
    },
  };
}
