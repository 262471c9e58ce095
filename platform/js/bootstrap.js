// The one bridge that core.ts and the services' page scripts share. The host calls this
// function with the page's token and injects it at document start into the top document of
// the application's origin only, before any page script.
//
// The host answers only messages that carry the token. It lives in this closure and goes
// into nothing that page code can reach or replace: what handles it is taken here, before
// any page script runs, and a frame of the same origin that patches this window's built-ins
// later never sees it.
(function (token) {
  'use strict';
  if (window.__ZARN_IPC__) return;
  if (window.location.protocol !== 'zarn:' || window.location.host !== 'localhost') return;
  var mh = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zarn;
  var post = mh && mh.postMessage;
  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var toText = String;
  var channels = new Map();
  var nextChannel = 1;

  // The host rejects with the JSON text of a string; the page gets the plain string back.
  function plain(e) {
    var m = e && typeof e === 'object' && 'message' in e ? e.message : e;
    if (typeof m === 'string') {
      try {
        var v = JSON.parse(m);
        if (typeof v === 'string') return v;
      } catch (_) { /* not ours: keep the text */ }
      return m;
    }
    return String(m);
  }

  // Typed arrays do not cross the message channel: bytes travel as a string of
  // byte-valued characters, and a bytes answer comes as [that string].
  function toBinary(u8) {
    var s = '';
    for (var i = 0; i < u8.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    }
    return s;
  }

  function fromBinary(s) {
    var u8 = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) u8[i] = s.charCodeAt(i);
    return u8.buffer;
  }

  function answer(r) {
    if (typeof r === 'string') return JSON.parse(r);
    if (Array.isArray(r) && r.length === 1 && typeof r[0] === 'string') return fromBinary(r[0]);
    return r;
  }

  function invoke(cmd, args) {
    if (typeof post !== 'function') return Promise.reject('the host bridge is not available');
    var name = stringify(toText(cmd));
    var head, body;
    // By tag, not instanceof: a buffer from another frame is still a buffer.
    if (Object.prototype.toString.call(args) === '[object ArrayBuffer]') {
      head = '#' + name;
      body = toBinary(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      head = '#' + name;
      body = toBinary(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      var text = args === undefined ? '{}' : stringify(args);
      head = name;
      body = text === undefined ? '{}' : text;
    }
    var p;
    try {
      p = apply(post, mh, [head + '\n' + token + '\n' + body]);
    } catch (e) {
      return Promise.reject(plain(e));
    }
    return Promise.resolve(p).then(answer, function (e) { throw plain(e); });
  }

  Object.defineProperty(window, '__ZARN_IPC__', {
    value: Object.freeze({
      invoke: invoke,
      // A channel: the host sends it messages by id; its reference travels as a string.
      channel: function (onmessage) {
        var id = nextChannel++;
        channels.set(id, onmessage);
        return id;
      },
      unchannel: function (id) { channels.delete(id); },
      deliver: function (id, text) {
        var cb = channels.get(id);
        if (cb) cb(JSON.parse(text));
      },
    }),
  });
})
