// Paints the backdrop as soon as its own small module has loaded, before the
// rest of the page's modules: the window shows its backdrop instead of a
// plain dark surface while the screens load. The page's boot takes this same
// backdrop by importing it.

import { mountBackdrop } from './backdrop.js';

export const backdrop = mountBackdrop(document.querySelector('.backdrop'));
