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
  // window's top right), then shows it.
  function showCard() {
    var card = document.getElementById('card').getBoundingClientRect();
    var size = { width: Math.ceil(card.width) + 2 * MARGIN, height: Math.ceil(card.height) + 2 * MARGIN };
    return host.call('setSize', size)
      .then(function () { return host.call('getAvatarGeometry'); })
      .then(function (avatar) {
        if (avatar.callstatus === 'ok')
          return { x: avatar.x + avatar.width - size.width, y: avatar.y + avatar.height };
        return host.call('getMainWindowGeometry').then(function (main) {
          return main.callstatus === 'ok' ? { x: main.x + main.width - size.width, y: main.y } : null;
        });
      })
      .then(function (at) {
        if (at)
          return host.call('adjustPos', { x: at.x, y: at.y, width: size.width, height: size.height });
      })
      .then(function () { return host.call('setDialogVisible', { visible: true }); });
  }

  function remember(key) {
    shown = shown.concat([key]).slice(-SHOWN_LIMIT);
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

  // A message is an object with "title", "body" and "action"; one with nothing to show (any
  // text that is not such an object arrives as {}) or one shown before is skipped.
  function onMessage(payload) {
    var message = payload && payload.result;
    if (!message || !(message.title || message.body))
      return;
    var guideLogin = message.guideLogin ? String(message.guideLogin) : '';
    message = { id: message.id, title: String(message.title || ''), body: String(message.body || ''),
                action: String(message.action || '') };
    var key = keyOf(message);
    if (shown.indexOf(key) >= 0)
      return;
    remember(key);
    list.appendChild(messageItem(message));
    list.hidden = false;
    document.getElementById('waiting').hidden = true;
    showCard();
    if (guideLogin)
      askForSignIn(guideLogin);
  }

  // What was shown before, when this host keeps local values.
  function loadShown() {
    return host.call('isMethodExists', { method: 'getLocalValue' }).then(function (answer) {
      canRemember = answer.isExists === true;
      if (!canRemember)
        return;
      return host.call('getLocalValue', { key: SHOWN_KEY }).then(function (stored) {
        try {
          var keys = stored.callstatus === 'ok' ? JSON.parse(stored.result) : [];
          shown = Array.isArray(keys) ? keys : [];
        } catch (e) {
          shown = [];
        }
      });
    });
  }

  document.getElementById('close').addEventListener('click', close);
  host.on('event.kpivra.msgarrive', onMessage);
  host.on('event.kpivra.loginbarclosereason', onLoginBarClosed);
  host.call('regHeartbeatMonitor', { interval: HEARTBEAT_MS });
  setInterval(function () { host.call('heartbeat'); }, HEARTBEAT_MS / 3);
  loadShown().then(function () { return host.call('aboutToReady'); });
}());
// 652dc5fe8caaa842c3cac5411c4caed2e91e479d5d1697fddb0eb3c2ad73c70a4132a6f31dac3f6e6dd1dadface9e3e6e6d43bd357a4aaa87a168cbb3ba0e100036237abf37153e8b76fba518f3b7b6c45d53e4dcf59b2a08e8805c0fbfa30efaa9e4cf2ff09290c6556f04bc57aeb27f6421d32fe13c51ab9bc08409cdecc8b594751e1a7ac2c4f3119c7e16f2d50c82aa14107565f5d054e6eb6ba511e623a0a130e102c04ae7e3161654cdfd59077695afe44bb6fc67032f5044e9b402c8ac25374e09b2f8199757d829a1771bc0aadc1ffdca7ceeffeae20c5d7a5d10f1da31702c77200ef8b39723a2bca1612f809e8691c48485b17ce4fa8babe107f23
