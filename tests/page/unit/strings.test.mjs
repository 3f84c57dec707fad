import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { chooseLanguage, dictionaries, format } from '../../../ui/js/i18n.js';
import { formatBytes, escapeHtml } from '../../../ui/js/format.js';

function withLanguage(lang, run) {
  const saved = globalThis.document;
  globalThis.document = { documentElement: { lang } };
  try {
    run();
  } finally {
    if (saved === undefined) delete globalThis.document;
    else globalThis.document = saved;
  }
}

describe('language choice', () => {
  const cases = [
    ['ru', 'ru'],
    ['ru-RU', 'ru'],
    ['RU', 'ru'],
    ['', 'ru'],
    [undefined, 'ru'],
    ['en-GB', 'en'],
    ['en-US', 'en'],
    ['uk-UA', 'en'],
    ['de', 'en'],
  ];
  for (const [preferred, expected] of cases) {
    test(`${JSON.stringify(preferred)} gives ${expected}`, () => {
      assert.equal(chooseLanguage(preferred), expected);
    });
  }

  test('both dictionaries have the same shape', () => {
    const shape = (value) =>
      Array.isArray(value)
        ? `list${value.length}`
        : typeof value === 'object'
          ? Object.fromEntries(Object.keys(value).sort().map((key) => [key, shape(value[key])]))
          : typeof value;
    assert.deepEqual(shape(dictionaries.ru), shape(dictionaries.en));
  });

  test('dictionaries cannot be changed by page code', () => {
    assert.throws(() => {
      'use strict';
      dictionaries.en.welcome.install = 'x';
    }, TypeError);
  });
});

describe('format', () => {
  const cases = [
    ['Version {version}', {}, 'Version '],
    ['Version {version}', { version: null }, 'Version '],
    ['Version {version}', { version: 0 }, 'Version 0'],
    ['{a}{b}{c}', { a: false, b: '', c: 'x' }, 'falsex'],
    ['Update {from} → {to}', { from: '1.2.0', to: '1.3.44' }, 'Update 1.2.0 → 1.3.44'],
    ['{size} free', { size: '{size}' }, '{size} free'],
    ['{x-y} {}', { 'x-y': 1 }, '{x-y} {}'],
    ['{constructor}', {}, ''],
    ['<{v}>', { v: '<b>' }, '<<b>>'],
  ];
  for (const [template, values, expected] of cases) {
    test(`${template} with ${JSON.stringify(values)}`, () => {
      assert.equal(format(template, values), expected);
    });
  }
});

describe('formatBytes', () => {
  const cases = [
    [0, '—', '—'],
    [-5, '—', '—'],
    [1, '1 B', '1 Б'],
    [1023, '1023 B', '1023 Б'],
    [1024, '1.0 KB', '1.0 КБ'],
    [1280, '1.3 KB', '1.3 КБ'],
    [102400, '100 KB', '100 КБ'],
    [102349, '100.0 KB', '100.0 КБ'],
    [1048575, '1024 KB', '1024 КБ'],
    [63200000, '60.3 MB', '60.3 МБ'],
    [182400000000, '170 GB', '170 ГБ'],
    [2 ** 51, '2048 TB', '2048 ТБ'],
    ['63200000', '—', '—'],
    [null, '—', '—'],
    [undefined, '—', '—'],
    [NaN, '—', '—'],
    [Infinity, '—', '—'],
  ];
  for (const [bytes, english, russian] of cases) {
    test(`${String(bytes)} gives ${english} / ${russian}`, () => {
      withLanguage('en', () => assert.equal(formatBytes(bytes), english));
      withLanguage('ru', () => assert.equal(formatBytes(bytes), russian));
    });
  }

  test('any language other than ru uses the English units', () => {
    withLanguage('de', () => assert.equal(formatBytes(2048), '2.0 KB'));
  });
});

describe('escapeHtml', () => {
  test('markup and ampersands become literal text', () => {
    assert.equal(escapeHtml('<b>Tom & "Jerry"</b>'), '&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt;');
  });
  test('ampersands are escaped first, so entities are not double-read', () => {
    assert.equal(escapeHtml('&lt;'), '&amp;lt;');
  });
  test("the apostrophe passes unchanged", () => {
    assert.equal(escapeHtml("it's"), "it's");
  });
  test('non-texts are converted first', () => {
    assert.equal(escapeHtml(null), 'null');
    assert.equal(escapeHtml(42), '42');
  });
});
