// The pop-up card. The host hands it messages through window.kpivraShowMessages(list); until
// then it shows that it is waiting. Written for the Qt WebKit of the host: plain ES5.
(function () {
  'use strict';

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  // A message is JSON text (or an object) with "title", "body" and "action"; any other text
  // is shown as it is.
  function readMessage(message) {
    var value = message;
    if (typeof message === 'string') {
      try {
        value = JSON.parse(message);
      } catch (e) {
        value = null;
      }
    }
    if (value && typeof value === 'object' && !Array.isArray(value))
      return { title: text(value.title), body: text(value.body), action: text(value.action) };
    return { title: '', body: text(message), action: '' };
  }

  // Text goes in as text, never as markup.
  function element(tag, className, content) {
    var node = document.createElement(tag);
    node.className = className;
    if (content)
      node.textContent = content;
    return node;
  }

  // Whoever embeds the card learns of a chosen action from a "kpivra-action" event on window.
  function announceAction(action) {
    var event = document.createEvent('CustomEvent');
    event.initCustomEvent('kpivra-action', false, false, { action: action });
    window.dispatchEvent(event);
  }

  function messageItem(message) {
    var item = element('li', 'message');
    if (message.title)
      item.appendChild(element('h2', 'message-title', message.title));
    if (message.body)
      item.appendChild(element('p', 'message-body', message.body));
    if (message.action) {
      var button = element('button', 'message-action', message.action);
      button.type = 'button';
      button.addEventListener('click', function () { announceAction(message.action); });
      item.appendChild(button);
    }
    return item;
  }

  // Shows exactly these messages, in this order, in place of those shown before; an empty
  // list brings the waiting state back. Returns how many are shown.
  window.kpivraShowMessages = function (list) {
    var messages = Array.prototype.slice.call(list || []);
    var container = document.getElementById('messages');
    while (container.firstChild)
      container.removeChild(container.firstChild);
    messages.forEach(function (message) {
      container.appendChild(messageItem(readMessage(message)));
    });
    container.hidden = messages.length === 0;
    document.getElementById('waiting').hidden = messages.length !== 0;
    return messages.length;
  };
}());
