// Injected by the host at document start, before any page script: the one bridge that
// core.ts and the services' page scripts share.
(function () {
  'use strict';
  if (window.__ZARN_IPC__) return;
  var mh = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zarn;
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

  function answer(r) {
    if (typeof r === 'string') return JSON.parse(r);
    if (r instanceof ArrayBuffer) return r;
    if (ArrayBuffer.isView(r)) return r.buffer.slice(r.byteOffset, r.byteOffset + r.byteLength);
    return r;
  }

  function invoke(cmd, args) {
    if (!mh) return Promise.reject('the host bridge is not available');
    var name = JSON.stringify(String(cmd));
    var msg;
    if (args instanceof ArrayBuffer) {
      msg = [name, new Uint8Array(args)];
    } else if (ArrayBuffer.isView(args)) {
      msg = [name, new Uint8Array(args.buffer, args.byteOffset, args.byteLength)];
    } else {
      var text = args === undefined ? '{}' : JSON.stringify(args);
      msg = name + '\n' + (text === undefined ? '{}' : text);
    }
    var p;
    try {
      p = mh.postMessage(msg);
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
})();
