// The spark bursts of the two result screens, on a clock the test turns by
// hand: each fires once, at its own delay after the screen or state is shown,
// with its own count, from the orb's centre as it stands at that moment.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { useServerAndBrowser, openPage } from './support.mjs';

const shared = useServerAndBrowser();

// A page of the ui/ origin with no app running; the screens are imported and
// shown on a bare stage with a warp field that records what it is asked.
async function openBareStage() {
  const opened = await openPage(shared.browser, { locale: 'en-US' });
  await opened.page.clock.install({ time: 0 });
  const bare = `${shared.server.origin}/bare-stage.html`;
  await opened.page.route(bare, (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!doctype html><main data-stage></main>' }),
  );
  await opened.page.goto(bare);
  await opened.page.clock.pauseAt(60_000);
  await opened.page.evaluate(() => {
    window.__bursts = [];
    window.__warp = {
      setSpeed() {},
      setTint() {},
      burst(point, count) {
        const box = document.querySelector('[data-orb]').getBoundingClientRect();
        window.__bursts.push({
          at: performance.now(),
          point,
          count,
          orbCenter: { x: box.left + box.width / 2, y: box.top + box.height / 2 },
        });
      },
    };
    window.__stage = {
      show(html) {
        const stage = document.querySelector('[data-stage]');
        stage.innerHTML = html;
        return stage.firstElementChild;
      },
    };
  });
  return opened;
}

const bursts = (page) => page.evaluate(() => window.__bursts);

const cases = [
  {
    name: 'success screen: the default count, 380 ms after it is shown',
    delayMs: 380,
    count: undefined,
    show: (origin) =>
      import(`${origin}/js/screens/completeScreen.js`).then(({ renderCompleteScreen }) =>
        renderCompleteScreen(window.__stage, { warp: window.__warp, onLaunch() {}, onClose() {} }),
      ),
  },
  {
    name: 'update done: 90 sparks, 300 ms after the done state',
    delayMs: 300,
    count: 90,
    show: (origin) =>
      import(`${origin}/js/screens/updateScreen.js`).then(({ renderUpdateScreen }) =>
        renderUpdateScreen(window.__stage, { version: '1.3.31' }, { warp: window.__warp }).markDone(),
      ),
  },
];

describe('result bursts', () => {
  for (const { name, delayMs, count, show } of cases) {
    test(name, async () => {
      const { page, errors, context } = await openBareStage();
      try {
        await page.evaluate(`(${show})(${JSON.stringify(shared.server.origin)})`);
        const shownAt = await page.evaluate(() => performance.now());

        await page.clock.runFor(delayMs - 1);
        assert.deepEqual(await bursts(page), [], 'no burst before its delay');

        await page.clock.runFor(1);
        const [burst, ...more] = await bursts(page);
        assert.ok(burst, 'a burst at its delay');
        assert.equal(more.length, 0, 'exactly one burst');
        assert.equal(burst.at - shownAt, delayMs);
        assert.equal(burst.count, count);
        assert.deepEqual(burst.point, burst.orbCenter);

        await page.clock.runFor(2000);
        assert.equal((await bursts(page)).length, 1, 'the burst does not repeat');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }
});
