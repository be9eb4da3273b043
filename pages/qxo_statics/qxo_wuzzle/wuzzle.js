// A campaign pop-up: shows each message the host sends, under the account avatar, until the
// user dismisses it. Written for the host's Qt WebKit: ES5 with Promise. See docs/page-api.md.
(function () {
  'use strict';

  var host = window.kpivra;
  if (!host)
    return; // opened outside the host: the card just waits

  var MARGIN = 8;                        // the card's margin in wuzzle.css
  var HEARTBEAT_MS = 3000;
  var SHOWN_KEY = 'qxo_wuzzle.shown';    // local value: keys of the messages shown before
  var SHOWN_LIMIT = 50;

  var list = document.getElementById('messages');
  var shown = [];
  var canRemember = false;

  function element(tag, className, text) {
    var node = document.createElement(tag);
    node.className = className;
    if (text)
      node.textContent = text; // text, never markup
    return node;
  }

  function keyOf(message) {
    return message.id !== undefined ? String(message.id) : message.title + '\n' + message.body;
  }

  function close() {
    host.call('closeDialog');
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
      button.addEventListener('click', function () {
        host.call('writeLog', { info: 'qxo_wuzzle action: ' + message.action }).then(close);
      });
      item.appendChild(button);
    }
    return item;
  }

  // Sizes the dialog to the card, puts it under the avatar's right edge (or at the main
  // window's top right), then shows it and calls `shown` (if given). Calls are answered in the
  // order they were made, each answer's callbacks running before the host takes the next call:
  // the calls that need no earlier answer go out together, one round trip to learn where the
  // card goes and one to put it there and show it. Only a call's own callbacks run at once: a
  // callback waiting on other promises (Promise.all, a returned promise) may run only after the
  // host's next answer or event. The page lays out in device pixels and the host's methods take
  // page pixels: the card's size is divided by the scale factor and rounded up, so that the
  // dialog fits it at any scale.
  function showCard(shown) {
    var card = document.getElementById('card').getBoundingClientRect();
    var avatar = null;
    host.call('getAvatarGeometry').then(function (answer) { avatar = answer; });
    host.call('getMainWindowGeometry').then(function (main) {
      var scale = main.callstatus === 'ok' && main.dpi > 0 ? main.dpi : 1;
      var size = { width: Math.ceil((Math.ceil(card.width) + 2 * MARGIN) / scale),
                   height: Math.ceil((Math.ceil(card.height) + 2 * MARGIN) / scale) };
      var at = null;
      if (avatar.callstatus === 'ok')
        at = { x: avatar.x + avatar.width - size.width, y: avatar.y + avatar.height };
      else if (main.callstatus === 'ok')
        at = { x: main.x + main.width - size.width, y: main.y };
      // adjustPos sizes the dialog as it places it.
      if (at)
        host.call('adjustPos', { x: at.x, y: at.y, width: size.width, height: size.height });
      else
        host.call('setSize', size);
      host.call('setDialogVisible', { visible: true }).then(function () {
        if (shown)
          shown();
      });
    });
  }

  function remember(key) {
    shown = shown.concat([key]).slice(-SHOWN_LIMIT);
  }

  function store() {
    if (canRemember)
      host.call('setLocalValue', { key: SHOWN_KEY, value: JSON.stringify(shown) });
  }

  // A message may ask the host to remind a user who is not signed in ("guideLogin": the text of
  // the host's sign-in bar); the card notes how the bar ended.
  function askForSignIn(text) {
    host.call('showGuideLoginPromptBar', { context: JSON.stringify({ text: text }) }).then(function (answer) {
      host.call('writeLog', { info: 'qxo_wuzzle sign-in bar: ' + answer.result });
    });
  }

  function onLoginBarClosed(detail) {
    var note = document.getElementById('signin-note');
    note.textContent = 'Sign-in reminder: ' + detail.action + ' (' + detail.reason + ')';
    note.hidden = false;
    host.call('writeLog', { info: 'qxo_wuzzle sign-in bar ended: ' + detail.action + ' ' + detail.reason });
    showCard();
  }

  // A message is an object with "title", "body" and "action", and may ask for the host's
  // sign-in bar ("guideLogin": its text) or an app-centre bubble ("bubble": an object handed to
  // showBubble as it is). One with nothing to show (any text that is not such an object
  // arrives as {}) or one shown before is skipped.
  function onMessage(payload) {
    var message = payload && payload.result;
    if (!message || !(message.title || message.body))
      return;
    var guideLogin = message.guideLogin ? String(message.guideLogin) : '';
    var bubble = message.bubble && typeof message.bubble === 'object' ? message.bubble : null;
    message = { id: message.id, title: String(message.title || ''), body: String(message.body || ''),
                action: String(message.action || '') };
    var key = keyOf(message);
    if (shown.indexOf(key) >= 0)
      return;
    list.appendChild(messageItem(message));
    list.hidden = false;
    document.getElementById('waiting').hidden = true;
    // Noted as shown at once, stored once the card is up: the store's write need not hold up
    // the card.
    remember(key);
    showCard(store);
    if (guideLogin)
      askForSignIn(guideLogin);
    if (bubble)
      host.call('showBubble', bubble);
  }

  // What was shown before, when this host keeps local values: a host without them answers
  // getLocalValue with "unknown method", while one that has nothing stored under the key yet
  // answers a plain error. The two calls go out together: each answer's callback runs before
  // the host takes the next call, so the list is known before aboutToReady lets the messages
  // come.
  function loadShownThenReady() {
    host.call('getLocalValue', { key: SHOWN_KEY }).then(function (stored) {
      canRemember = stored.errormsg !== 'unknown method';
      try {
        var keys = stored.callstatus === 'ok' ? JSON.parse(stored.result) : [];
        shown = Array.isArray(keys) ? keys : [];
      } catch (e) {
        shown = [];
      }
    });
    host.call('aboutToReady');
  }

  document.getElementById('close').addEventListener('click', close);
  host.on('event.kpivra.msgarrive', onMessage);
  host.on('event.kpivra.loginbarclosereason', onLoginBarClosed);
  loadShownThenReady();
  host.call('regHeartbeatMonitor', { interval: HEARTBEAT_MS });
  setInterval(function () { host.call('heartbeat'); }, HEARTBEAT_MS / 3);
}());
