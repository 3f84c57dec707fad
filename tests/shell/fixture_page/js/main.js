import { marker } from './part.js';

document.querySelector('[data-quit]').addEventListener('click', () => {
    window.__SETUP_SHELL__.invoke('exit_setup');
});
document.body.dataset.ready = marker;
// The load is reported once a first command has come back, with the answer
// and the page's own view of its size and pixel density, so that a test can
// tell the bridge works both ways and what the page was given.
const echo = await window.__SETUP_SHELL__.invoke('echo', { probe: 1 });
window.__SETUP_SHELL__.invoke('loaded', {
    echo,
    width: window.innerWidth,
    height: window.innerHeight,
    devicePixelRatio: window.devicePixelRatio,
});
