// The canvas of drifting light streaks behind every screen; it speeds up with
// progress and throws sparks on success.

export const STREAK_COUNT = 90;
export const SPARK_COLORS = ['#ff6a35', '#ffa077', '#ff9a5c', '#ff6a35', '#fff4ee'];
export const SPEED_EASING = 0.04;
export const GRAVITY = 0.16;
export const SPARK_DAMPING = 0.985;
export const DEFAULT_BURST = 140;
const SPARK_FADE_FRAMES = 40;

// Tints the flows give the field: the accent while things go well, red on failure.
export const ACCENT_TINT = Object.freeze([255, 106, 53]);
export const DANGER_TINT = Object.freeze([248, 113, 113]);

export function createWarpField(canvas) {
  const reducedMotion =
    typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  const context = canvas.getContext('2d');
  let width = 0;
  let height = 0;
  let speed = 1;
  let targetSpeed = 1;
  let tint = [...ACCENT_TINT];
  let streaks = [];
  let sparks = [];

  function makeStreak(scattered) {
    return {
      x: scattered ? Math.random() * width : width + Math.random() * 0.4 * width,
      y: Math.random() * height,
      depth: 0.25 + Math.random() * 0.75,
      length: 30 + Math.random() * 120,
    };
  }

  function resize() {
    const ratio = window.devicePixelRatio || 1;
    width = canvas.clientWidth || window.innerWidth;
    height = canvas.clientHeight || window.innerHeight;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    streaks = Array.from({ length: STREAK_COUNT }, () => makeStreak(true));
  }

  function rgba(alpha) {
    return `rgba(${tint[0]}, ${tint[1]}, ${tint[2]}, ${alpha})`;
  }

  function drawStreaks() {
    for (let i = 0; i < streaks.length; i += 1) {
      const streak = streaks[i];
      streak.x -= (1.2 + streak.depth * 5) * speed;
      if (streak.x + streak.length * speed < 0) {
        streaks[i] = makeStreak(false);
        continue;
      }
      const drawn = streak.length * (0.6 + speed * 0.4);
      const alpha = 0.05 + streak.depth * 0.22 * Math.min(speed, 2.5);
      const gradient = context.createLinearGradient(streak.x, streak.y, streak.x + drawn, streak.y);
      gradient.addColorStop(0, rgba(alpha));
      gradient.addColorStop(1, rgba(0));
      context.strokeStyle = gradient;
      context.lineWidth = streak.depth * 1.6;
      context.beginPath();
      context.moveTo(streak.x, streak.y);
      context.lineTo(streak.x + drawn, streak.y);
      context.stroke();
    }
  }

  function drawSparks() {
    sparks = sparks.filter((spark) => spark.life > 0);
    for (const spark of sparks) {
      spark.vx *= SPARK_DAMPING;
      spark.vy = spark.vy * SPARK_DAMPING + GRAVITY;
      spark.x += spark.vx;
      spark.y += spark.vy;
      spark.rotation += spark.spin;
      spark.life -= 1;
      context.save();
      context.globalAlpha = Math.max(0, Math.min(1, spark.life / SPARK_FADE_FRAMES));
      context.translate(spark.x, spark.y);
      context.rotate(spark.rotation);
      context.fillStyle = spark.color;
      context.shadowColor = spark.color;
      context.shadowBlur = 8;
      context.fillRect(-spark.size / 2, -spark.size / 4, spark.size, spark.size / 2);
      context.restore();
    }
  }

  function frame() {
    speed += (targetSpeed - speed) * SPEED_EASING;
    context.clearRect(0, 0, width, height);
    drawStreaks();
    drawSparks();
    requestAnimationFrame(frame);
  }

  resize();
  window.addEventListener('resize', resize);
  if (!reducedMotion) {
    requestAnimationFrame(frame);
  }

  return {
    setSpeed(value) {
      targetSpeed = value;
    },
    setTint(rgb) {
      tint = [...rgb];
    },
    burst({ x, y }, count = DEFAULT_BURST) {
      // Nothing would ever draw them, so there is no point in keeping them.
      if (reducedMotion) return;
      for (let i = 0; i < count; i += 1) {
        const angle = Math.random() * Math.PI * 2;
        const force = 3 + Math.random() * 9;
        sparks.push({
          x,
          y,
          vx: Math.cos(angle) * force,
          vy: Math.sin(angle) * force - 4,
          size: 4 + Math.random() * 6,
          rotation: Math.random() * Math.PI,
          spin: (Math.random() - 0.5) * 0.3,
          life: 70 + Math.random() * 70,
          color: SPARK_COLORS[i % SPARK_COLORS.length],
        });
      }
    },
  };
}
