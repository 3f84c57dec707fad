// Short byte sizes in the page's language, and the escaping applied to every
// text before it becomes markup.

const UNITS = {
  ru: ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'],
  en: ['B', 'KB', 'MB', 'GB', 'TB'],
};

export const NO_SIZE = '—';

function pageLanguage() {
  return typeof document !== 'undefined' ? document.documentElement.lang : '';
}

export function formatBytes(bytes) {
  // Sizes must already be numbers: a size that arrived as text is treated as
  // unknown rather than guessed at.
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) {
    return NO_SIZE;
  }
  const units = pageLanguage() === 'ru' ? UNITS.ru : UNITS.en;
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // Decimals are chosen on the unrounded value, so 99.95 KB reads "100.0 KB".
  const decimals = value >= 100 || unit === 0 ? 0 : 1;
  const factor = 10 ** decimals;
  const rounded = Math.round(value * factor) / factor;
  return `${rounded.toFixed(decimals)} ${units[unit]}`;
}

export function escapeHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}
