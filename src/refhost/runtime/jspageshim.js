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

  // What the host sends comes through the gate's signals, as text: it is parsed, never run.
  // The engine runs a promise's callbacks when the script it entered through ends, and a
  // signal's call into script is no such entry, but an event listener's is: a result settles
  // its promise inside an event dispatch, so that the call's callbacks run at once, before
  // anything the host sends next.
  var relay = document.createElement('span');
  relay.addEventListener('result', function (event) {
    var settle = pending[event.detail.id];
    if (!settle)
      return;
    delete pending[event.detail.id];
    settle(parsePayload(event.detail.text));
  });
  gate.resultSent.connect(function (id, text) {
    relay.dispatchEvent(new CustomEvent('result', { detail: { id: id, text: text } }));
  });
  gate.eventSent.connect(function (name, text) {
    window.dispatchEvent(new CustomEvent(name, { detail: parsePayload(text) }));
  });

  Object.defineProperty(window, 'kpivra', { value: Object.freeze({ call: call, on: on }) });
}(window));
