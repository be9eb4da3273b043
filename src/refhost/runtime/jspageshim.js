// Client side of the host's bridge, put into the main frame of a page before the page's own
// scripts run:
//   kpivra.call(name, args) -> Promise of the method's result object
//   kpivra.on(eventName, listener) -> function that removes the listener again
// Events are CustomEvents on window, so window.addEventListener(eventName, ...) works as well,
// with the payload as the event's detail. Plain ES5 apart from Promise and CustomEvent.
(function (window) {
  'use strict';

  // Keep in sync with jspageprotocol.h.
  var GATE = '__kpivraGate';
  var RECEIVER = '__kpivraReceive';
  var RESULT = 'result';
  var EVENT = 'event';

  var gate = window[GATE];
  if (!gate || window.kpivra)
    return;

  var pending = {};
  var nextId = 1;

  function parsePayload(text) {
    try {
      return JSON.parse(text);
    } catch (e) {
      return text;
    }
  }

  function call(name, args) {
    return new Promise(function (resolve) {
      var text = args === undefined || args === null ? '{}' : JSON.stringify(args);
      var id = nextId++;
      pending[id] = resolve;
      // Anything that is not an object reaches the host as it is, which answers it with an
      // error result.
      gate.call(String(name), typeof text === 'string' ? text : '', id);
    });
  }

  function on(eventName, listener) {
    var wrapped = function (event) { listener(event.detail); };
    window.addEventListener(String(eventName), wrapped);
    return function () { window.removeEventListener(String(eventName), wrapped); };
  }

  function receive(kind, key, text) {
    if (kind === RESULT) {
      var settle = pending[key];
      if (!settle)
        return;
      delete pending[key];
      settle(parsePayload(text));
    } else if (kind === EVENT) {
      window.dispatchEvent(new CustomEvent(key, { detail: parsePayload(text) }));
    }
  }

  Object.defineProperty(window, RECEIVER, { value: receive });
  Object.defineProperty(window, 'kpivra', { value: Object.freeze({ call: call, on: on }) });
}(window));
