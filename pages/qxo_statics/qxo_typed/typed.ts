/// <reference path="../../../docs/kpivra.d.ts" />
// A pop-up written in TypeScript against docs/kpivra.d.ts: shows the newest message that has a
// title or a body at the top right of the main window, and closes on its button.

interface Offer {
    title?: string;
    body?: string;
}

function element(id: string): HTMLElement {
    const found = document.getElementById(id);
    if (!found)
        throw new Error('missing #' + id);
    return found;
}

function show(offer: Offer): void {
    element('title').textContent = offer.title || '';
    element('body').textContent = offer.body || '';
    const card = element('card');
    card.hidden = false;
    // Measured in device pixels; the host takes page pixels.
    const deviceWidth = card.offsetWidth + 16;
    const deviceHeight = card.offsetHeight + 16;
    kpivra.call('getMainWindowGeometry').then(function (main) {
        if (!('callstatus' in main))
            return kpivra.call('setSize', { width: deviceWidth, height: deviceHeight });
        const width = Math.ceil(deviceWidth / main.dpi);
        const height = Math.ceil(deviceHeight / main.dpi);
        return kpivra.call('adjustPos', { x: main.x + main.width - width, y: main.y + 48, width: width, height: height });
    }).then(function () {
        return kpivra.call('setDialogVisible', { visible: true });
    }).then(function (reply) {
        if (reply.callstatus !== 'ok')
            console.error('the dialog cannot show: ' + reply.callstatus);
    });
}

function start(): void {
    element('close').addEventListener('click', function () {
        kpivra.call('writeLog', { info: 'qxo_typed: closed by the user' });
        kpivra.call('closeDialog');
    });
    kpivra.on('event.kpivra.msgarrive', function (payload) {
        const offer = payload.result as Offer;
        if (typeof offer.title === 'string' || typeof offer.body === 'string')
            show(offer);
    });
    kpivra.call('aboutToReady');
}

document.addEventListener('DOMContentLoaded', start);
