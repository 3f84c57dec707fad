// Line icons drawn in the current text colour; all are decorative, the text
// beside them carries the meaning.

function icon(paths, extraClass = '') {
  const className = extraClass ? `icon ${extraClass}` : 'icon';
  return (
    `<svg class="${className}" viewBox="0 0 24 24" fill="none" stroke="currentColor" ` +
    `stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round" ` +
    `aria-hidden="true" focusable="false">${paths}</svg>`
  );
}

const path = (d) => `<path d="${d}"/>`;
const SHIELD = 'M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z';

export const icons = Object.freeze({
  route: icon(
    '<circle cx="6" cy="19" r="2.5"/><circle cx="18" cy="5" r="2.5"/>' +
      path('M8.5 19H15a3.5 3.5 0 0 0 0-7H9a3.5 3.5 0 0 1 0-7h6.5'),
  ),
  split: icon(
    path('M16 3h5v5') + path('M8 3H3v5') + path('M12 22v-8.3a4 4 0 0 0-1.2-2.9L3 3') + path('M15 9l6-6'),
  ),
  shield: icon(path(SHIELD) + path('M9 12l2 2 4-4')),
  folder: icon(path('M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z')),
  package: icon(path('M21 8l-9-5-9 5v8l9 5 9-5z') + path('M3 8l9 5 9-5') + path('M12 13v8')),
  arrow: icon(path('M5 12h14') + path('M13 6l6 6-6 6')),
  play: icon(path('M7 5v14l11-7z')),
  retry: icon(path('M3 12a9 9 0 1 0 3-6.7') + path('M3 4v5h5')),
  lock: icon(path(SHIELD), 'status-line__shield'),
});
