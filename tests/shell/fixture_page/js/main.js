import { marker } from './part.js';

document.querySelector('[data-quit]').addEventListener('click', () => {
    window.__SETUP_SHELL__.invoke('exit_setup');
});
document.body.dataset.ready = marker;
window.__SETUP_SHELL__.invoke('loaded');
