// The page on its own in a real browser: preview mode's simulated runs from
// welcome to the result screens, in both languages and on both platforms,
// with screenshots of every screen in both window sizes.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  useServerAndBrowser,
  openPage,
  saveScreenshot,
  waitForScreen,
  CURRENT,
  WINDOW_SIZES,
  recordProgressHistory,
  progressHistory,
} from './support.mjs';

const shared = useServerAndBrowser();

const text = (page, selector) => page.textContent(`${CURRENT} ${selector}`).then((t) => t.trim());

// Takes the current screen in both window sizes, once it has settled in.
async function shootBothSizes(page, name) {
  await page.waitForTimeout(1300);
  for (const [label, size] of Object.entries(WINDOW_SIZES)) {
    await page.setViewportSize(size);
    await page.waitForTimeout(150);
    await saveScreenshot(page, `${name}-${label}`);
  }
  await page.setViewportSize(WINDOW_SIZES.large);
}

async function open(query, options = {}) {
  const opened = await openPage(shared.browser, options);
  await recordProgressHistory(opened.page);
  await opened.page.goto(`${shared.server.origin}/index.html${query}`);
  return opened;
}

describe('preview mode', { concurrency: 3 }, () => {
  test('Linux update of an installed client: welcome → progress → success (English)', async () => {
    const { page, errors, context } = await open('?platform=linux&installed=1.2.0', { locale: 'en-US' });
    try {
      await waitForScreen(page, 'welcome');
      assert.equal(await page.getAttribute('html', 'lang'), 'en');
      assert.equal(await page.title(), 'NimboCrest Setup');
      assert.equal(await page.textContent('[data-title]'), 'NimboCrest Setup');
      assert.equal(await text(page, '.chip'), 'Update 1.2.0 → 1.3.31');
      assert.equal(await text(page, '[data-install]'), 'Update');
      assert.equal(await page.locator(`${CURRENT} [data-change]`).count(), 0);
      assert.equal(await text(page, '[data-dir]'), '/usr');
      assert.equal(await text(page, '[data-disk]'), 'Requires 60.3 MB · 170 GB free');
      assert.equal(await text(page, '.method__value'), '.deb · Ubuntu 24.04 LTS');
      assert.equal(await page.getAttribute('body', 'data-platform'), 'linux');
      assert.equal(await page.getAttribute('body', 'data-mood'), 'idle');
      await shootBothSizes(page, 'en-linux-welcome');

      await page.click(`${CURRENT} [data-install]`);
      await waitForScreen(page, 'progress');
      assert.equal(await page.getAttribute('body', 'data-mood'), 'working');
      assert.ok(await page.$eval('body', (b) => b.classList.contains('is-locked')));
      await page.waitForFunction(
        (current) => document.querySelector(`${current} [data-step="0"]`)?.classList.contains('is-current'),
        CURRENT,
      );
      assert.equal(await text(page, '[data-status]'), 'Downloading package…');
      await shootBothSizes(page, 'en-linux-progress');

      await waitForScreen(page, 'success', 45000);
      assert.equal(await text(page, '.result__title'), 'All set!');
      assert.equal(await text(page, '.result__text'), 'NimboCrest is installed and ready to go.');
      assert.equal(await page.getAttribute('body', 'data-mood'), 'idle');
      assert.ok(!(await page.$eval('body', (b) => b.classList.contains('is-locked'))));
      await shootBothSizes(page, 'en-linux-success');

      const history = await progressHistory(page);
      const seen = (status, pills) =>
        history.some((state) => state.status === status && pills.every((pill, i) => state.pills[i] === pill));
      assert.ok(seen('Detecting your system…', ['', '', '', '']), 'preparing: no step');
      assert.ok(seen('Downloading package…', ['current', '', '', '']), 'downloading');
      assert.ok(seen('Installing package…', ['complete', 'complete', 'current', '']), 'installing');
      assert.ok(!history.some((state) => state.status === 'Verifying checksum…'), 'preview never verifies');
      for (let i = 1; i < history.length; i += 1) {
        assert.ok(history[i].percent >= history[i - 1].percent, 'the percentage never drops');
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('other platform: welcome with Change button → progress steps → success (Russian)', async () => {
    const { page, errors, context } = await open('', { locale: 'ru-RU' });
    try {
      await waitForScreen(page, 'welcome');
      assert.equal(await page.getAttribute('html', 'lang'), 'ru');
      assert.equal(await page.title(), 'Установка NimboCrest');
      assert.equal(await text(page, '.chip'), 'Версия 1.3.31');
      assert.equal(await text(page, '[data-install]'), 'Установить');
      assert.equal(await text(page, '[data-disk]'), 'Нужно 60.3 МБ · свободно 170 ГБ');
      assert.equal(await page.locator(`${CURRENT} .method`).count(), 0);
      await shootBothSizes(page, 'ru-windows-welcome');

      await page.click(`${CURRENT} [data-change]`);
      await page.waitForFunction(
        (current) => document.querySelector(`${current} [data-dir]`).textContent === 'D:\\Apps\\NimboCrest',
        CURRENT,
      );
      assert.equal(await page.getAttribute(`${CURRENT} [data-dir]`, 'title'), 'D:\\Apps\\NimboCrest');

      await page.click(`${CURRENT} [data-install]`);
      await waitForScreen(page, 'progress');
      await page.waitForFunction(
        (current) => document.querySelector(`${current} [data-step="1"]`)?.classList.contains('is-current'),
        CURRENT,
        { timeout: 45000 },
      );
      await shootBothSizes(page, 'ru-windows-progress');

      await waitForScreen(page, 'success', 45000);
      assert.equal(await text(page, '.result__title'), 'Готово!');
      await shootBothSizes(page, 'ru-windows-success');

      const history = await progressHistory(page);
      const states = (status) => history.filter((state) => state.status === status);
      assert.equal(history[0].status, 'Подготовка пакета…');
      assert.ok(states('Подтвердите запрос прав администратора').every((s) => s.elevating && !s.pills.includes('current')));
      assert.ok(states('Подтвердите запрос прав администратора').length > 0);
      const steps = ['Распаковка файлов…', 'Копирование компонентов…', 'Настройка сетевого ядра…', 'Создание ярлыков и протокола…'];
      // How far the display gets before the success screen replaces it
      // follows the frame rate; the first two steps are always reached.
      const reached = Math.max(...history.map((state) => state.percent));
      steps.slice(0, reached >= 63 ? 3 : 2).forEach((status, index) => {
        assert.ok(
          states(status).some((s) => s.pills[index] === 'current' && !s.elevating),
          `step ${index} was current with its status`,
        );
      });
      // Wherever the display stood, pills and status agree.
      for (const state of history.filter((s) => !s.elevating && s.status !== 'Подготовка пакета…')) {
        const current = state.pills.indexOf('current');
        if (current >= 0) assert.equal(state.status, steps[current]);
        if (state.percent >= 91 && state.percent < 100) assert.equal(current, 3);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('fail=exit ends on the failure screen with the installer text, retry returns to welcome', async () => {
    const { page, errors, context } = await open('?platform=linux&fail=exit', { locale: 'ru-RU' });
    try {
      await waitForScreen(page, 'welcome');
      await page.click(`${CURRENT} [data-install]`);
      await waitForScreen(page, 'failure', 45000);
      assert.equal(await text(page, '.result__title'), 'Установка не завершена');
      assert.equal(
        await text(page, '.result__text'),
        'Установщик завершился с ошибкой. Закройте NimboCrest и повторите.',
      );
      assert.equal(await text(page, '.result__details'), 'installer exited with code 2');
      assert.equal(await page.getAttribute('body', 'data-mood'), 'error');
      assert.ok(!(await page.$eval('body', (b) => b.classList.contains('is-locked'))));
      await shootBothSizes(page, 'ru-linux-failure-exit');

      await page.click(`${CURRENT} [data-retry]`);
      await waitForScreen(page, 'welcome');
      assert.equal(await text(page, '[data-dir]'), '/usr');
      assert.equal(await page.getAttribute('body', 'data-mood'), 'idle');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('fail=elevation ends on the elevation failure with the declined message', async () => {
    const { page, errors, context } = await open('?fail=elevation', { locale: 'en-GB' });
    try {
      await waitForScreen(page, 'welcome');
      await page.click(`${CURRENT} [data-install]`);
      await waitForScreen(page, 'failure', 45000);
      assert.equal(
        await text(page, '.result__text'),
        'Administrator permission is required to install the app.',
      );
      assert.equal(await text(page, '.result__details'), 'Administrator permission was declined');
      await shootBothSizes(page, 'en-windows-failure-elevation');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('mode=update runs at once in the compact screen and ends done', async () => {
    const { page, errors, context } = await open('?mode=update&platform=linux', {
      locale: 'en-US',
      size: WINDOW_SIZES.small,
    });
    try {
      await waitForScreen(page, 'update');
      assert.equal(await page.title(), 'NimboCrest Update');
      assert.equal(await page.getAttribute('body', 'data-kind'), 'update');
      assert.ok(!(await page.isVisible('[data-window="minimize"]')));
      assert.ok(await page.isVisible('[data-window="close"]'));
      assert.equal(await text(page, '.update__title'), 'NimboCrest 1.3.31');
      assert.equal(await text(page, '[data-eyebrow]'), 'Updating');
      assert.ok(await page.isHidden(`${CURRENT} [data-actions]`));
      await page.waitForFunction(
        (current) => document.querySelector(`${current} [data-status]`).textContent === 'Installing the new version…',
        CURRENT,
      );
      await page.waitForFunction(() => parseFloat(
        document.querySelector('.screen--update').style.getPropertyValue('--progress')) > 0.2);
      assert.match(
        await page.$eval('.screen--update', (s) => s.style.getPropertyValue('--progress')),
        /^0\.\d{4}$/,
      );
      await shootBothSizes(page, 'en-update-running');

      await page.waitForSelector(`${CURRENT}.is-done`, { timeout: 45000 });
      assert.equal(await text(page, '[data-status]'), 'Done. Launching NimboCrest…');
      // The bar runs on to exactly 100 % after the done state.
      await page.waitForFunction(
        (current) => document.querySelector(current).style.getPropertyValue('--progress') === '1.0000',
        CURRENT,
      );
      assert.equal(await text(page, '[data-percent]'), '100%');
      await shootBothSizes(page, 'en-update-done');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('mode=update with a failure shows the red error state; retry restores it', async () => {
    const { page, errors, context } = await open('?mode=update&fail=elevation', {
      locale: 'ru-RU',
      size: WINDOW_SIZES.small,
    });
    try {
      await waitForScreen(page, 'update');
      await page.waitForSelector(`${CURRENT}.is-error`, { timeout: 45000 });
      assert.equal(await text(page, '[data-eyebrow]'), 'Обновление не установлено');
      assert.equal(
        await text(page, '[data-status]'),
        'Без прав администратора установить приложение не получится.',
      );
      // Hidden through visibility, which may take one frame to settle.
      await page.waitForFunction(
        (c) => getComputedStyle(document.querySelector(`${c} [data-percent]`)).visibility === 'hidden',
        CURRENT,
      );
      assert.ok(await page.isVisible(`${CURRENT} [data-retry]`));
      assert.equal(await text(page, '[data-close]'), 'Закрыть');
      assert.equal(await text(page, '[data-retry]'), 'Повторить');
      await shootBothSizes(page, 'ru-update-error');

      // Read back in the same task as the click, before the rerun can fail.
      const afterRetry = await page.evaluate((current) => {
        const screen = document.querySelector(current);
        screen.querySelector('[data-retry]').click();
        return {
          actionsHidden: screen.querySelector('[data-actions]').hidden,
          eyebrow: screen.querySelector('[data-eyebrow]').textContent,
          error: screen.classList.contains('is-error'),
          orbWorking: screen.querySelector('[data-orb]').classList.contains('is-working'),
          mood: document.body.dataset.mood,
        };
      }, CURRENT);
      assert.deepEqual(afterRetry, {
        actionsHidden: true,
        eyebrow: 'Обновление',
        error: false,
        orbWorking: true,
        mood: 'working',
      });
      await page.waitForSelector(`${CURRENT}.is-error`, { timeout: 45000 });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
