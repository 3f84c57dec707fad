// Injected by the window shell into the page's main frame before any page
// script runs. It is the page's only way to the native side.
(() => {
    'use strict';
    const channel = window.webkit.messageHandlers.setupShell;

    // Every answer arrives as JSON text {ok, value} or {ok, error}, so that a
    // failed command rejects with exactly the native error text.
    const post = (message) =>
        channel.postMessage(JSON.stringify(message)).then((text) => {
            const answer = JSON.parse(text);
            if (answer.ok) return answer.value;
            throw String(answer.error);
        });

    const listeners = new Map();

    const deliver = (event, payloadText) => {
        const subscriptions = listeners.get(event);
        if (!subscriptions || subscriptions.size === 0) return;
        const payload = JSON.parse(payloadText);
        for (const subscription of [...subscriptions]) {
            if (!subscriptions.has(subscription)) continue;
            try {
                subscription.handler(payload);
            } catch (error) {
                // One failing handler must not keep the event from the others.
                setTimeout(() => { throw error; });
            }
        }
    };

    const shell = Object.freeze({
        invoke(command, args = {}) {
            return post({ op: 'invoke', command: String(command), args });
        },
        listen(event, handler) {
            const name = String(event);
            if (!listeners.has(name)) listeners.set(name, new Set());
            const subscription = { handler };
            listeners.get(name).add(subscription);
            return Promise.resolve(() => {
                listeners.get(name).delete(subscription);
            });
        },
        minimize() {
            return post({ op: 'minimize' }).then(() => undefined);
        },
        startDragging() {
            return post({ op: 'startDragging' }).then(() => undefined);
        },
    });

    Object.defineProperty(window, '__SETUP_SHELL__', { value: shell, enumerable: true });
    Object.defineProperty(window, '__setupShellDeliver', { value: deliver });

    // A primary press on a drag region (but not on a button inside it) moves
    // the frameless window. The native side pairs this with the real press.
    document.addEventListener('mousedown', (event) => {
        if (event.button !== 0 || !(event.target instanceof Element)) return;
        const region = event.target.closest('[data-drag-region]');
        if (!region) return;
        if (event.target.closest('button')) return;
        event.preventDefault();
        shell.startDragging();
    }, true);
})();
