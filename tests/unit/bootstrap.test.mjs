// The page-side bootstrap under node, over a stand-in for the web view's message handler.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(new URL('../../platform/js/bootstrap.js', import.meta.url), 'utf8');

const TOKEN = 'f00dfeed'.repeat(8);
// The host calls the script with the page's token.
const injected = `${source}(${JSON.stringify(TOKEN)});`;
const ownPage = { protocol: 'zarn:', host: 'localhost' };

// A window whose handler records each message and answers with reply(message).
function page(reply, location = ownPage) {
  const sent = [];
  const window = {
    location,
    webkit: { messageHandlers: { zarn: { postMessage: (m) => { sent.push(m); return reply(m); } } } },
  };
  window.window = window;
  vm.createContext(window);
  vm.runInContext(injected, window);
  return { ipc: window.__ZARN_IPC__, sent, window };
}

const bin = (s) => Array.from(s, (c) => c.charCodeAt(0));
// Values made inside the page's realm, compared by content.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('a JSON call: the name as a JSON string, a line feed, the token, a line feed, the argument text', async () => {
  const { ipc, sent } = page(() => Promise.resolve('{"b":[1,"x"],"a":null}'));
  assert.deepEqual(plain(await ipc.invoke('query_server', { ip: '1.2.3.4', port: 27910 })), { b: [1, 'x'], a: null });
  assert.equal(sent[0], `"query_server"\n${TOKEN}\n{"ip":"1.2.3.4","port":27910}`);
  await ipc.invoke('fetch_q2servers');
  assert.equal(sent[1], `"fetch_q2servers"\n${TOKEN}\n{}`);
  await ipc.invoke('odd\nname "q"', {});
  assert.equal(sent[2], `"odd\\nname \\"q\\""\n${TOKEN}\n{}`);
});

test('a bytes call: "#", the name, the token, one character per byte', async () => {
  const { ipc, sent } = page(() => Promise.resolve('null'));
  const head = `#"upload"\n${TOKEN}\n`;
  const body = (m) => (assert.equal(m.slice(0, head.length), head), bin(m.slice(head.length)));
  const all = new Uint8Array(256).map((_, i) => i);
  await ipc.invoke('upload', all);
  assert.deepEqual(body(sent[0]), Array.from(all));
  await ipc.invoke('upload', all.buffer.slice(250));
  assert.deepEqual(body(sent[1]), [250, 251, 252, 253, 254, 255]);
  await ipc.invoke('upload', new Uint8Array(all.buffer, 1, 2));  // a view: only its own bytes
  assert.deepEqual(body(sent[2]), [1, 2]);
  const big = new Uint8Array(200000).map((_, i) => (i * 7) & 255);  // longer than one chunk
  await ipc.invoke('upload', big);
  assert.deepEqual(body(sent[3]), Array.from(big));
});

test('a bytes answer arrives as an ArrayBuffer', async () => {
  const { ipc } = page(() => Promise.resolve([String.fromCharCode(0, 1, 127, 128, 255)]));
  const r = await ipc.invoke('read', {});
  assert.ok(r instanceof ArrayBuffer || Object.prototype.toString.call(r) === '[object ArrayBuffer]');
  assert.deepEqual(Array.from(new Uint8Array(r)), [0, 1, 127, 128, 255]);
});

test('a rejection is the plain string, whatever form it takes', async () => {
  const cases = [
    [() => Promise.reject(new Error('"Command nope not found"')), 'Command nope not found'],
    [() => Promise.reject(new Error('not json')), 'not json'],
    [() => Promise.reject('"plain"'), 'plain'],
    [() => { throw new Error('"thrown"'); }, 'thrown'],
  ];
  for (const [reply, text] of cases) {
    const { ipc } = page(reply);
    await assert.rejects(ipc.invoke('x', {}), (e) => e === text);
  }
  const none = { window: { location: ownPage } };
  none.window.window = none.window;
  vm.runInNewContext(injected, none.window);
  await assert.rejects(none.window.__ZARN_IPC__.invoke('x', {}), (e) => typeof e === 'string');
});

test('channels: delivered by id, in order, until closed; the bridge cannot be replaced', () => {
  const { ipc, window } = page(() => Promise.resolve('null'));
  const got = [];
  const a = ipc.channel((m) => got.push(['a', m]));
  const b = ipc.channel((m) => got.push(['b', m]));
  assert.notEqual(a, b);
  ipc.deliver(a, '{"event":"Stdout","payload":"1"}');
  ipc.deliver(b, '2');
  ipc.deliver(a, '"3"');
  ipc.unchannel(a);
  ipc.deliver(a, '4');
  ipc.deliver(999, '5');
  assert.deepEqual(plain(got), [['a', { event: 'Stdout', payload: '1' }], ['b', 2], ['a', '3']]);
  vm.runInContext(injected, window);  // a second injection keeps the first bridge
  assert.equal(window.__ZARN_IPC__, ipc);
  assert.throws(() => { 'use strict'; window.__ZARN_IPC__.invoke = null; });
});

test('no bridge in a document of another origin', () => {
  for (const location of [{ protocol: 'about:', host: '' }, { protocol: 'zarn:', host: 'localhost.evil' },
    { protocol: 'http:', host: 'localhost' }]) {
    assert.equal(page(() => Promise.resolve('null'), location).ipc, undefined, JSON.stringify(location));
  }
});

test('the token reaches the handler and nothing that later page code can patch or read', async () => {
  const { ipc, sent, window } = page(() => Promise.resolve('null'));
  // What a script of the page, or a frame of its origin, can do to this window afterwards.
  vm.runInContext(`
    var seen = new Map();
    var rapply = Reflect.apply, tag = Object.prototype.toString;
    var keep = function (v) { seen.set(seen.size, typeof v === 'string' ? v : rapply(tag, v, [])); };
    var wrap = function (obj, key) {
      var orig = obj[key];
      obj[key] = function () {
        for (var i = 0; i < arguments.length; i++) keep(arguments[i]);
        var r = rapply(orig, this, arguments);
        keep(r);
        return r;
      };
    };
    wrap(JSON, 'stringify'); wrap(JSON, 'parse'); wrap(String, 'fromCharCode'); var fcc = String.fromCharCode;
    wrap(window, 'String'); String.fromCharCode = fcc;
    wrap(Promise, 'resolve'); wrap(Object, 'freeze'); wrap(Reflect, 'apply');
    var fp = Function.prototype, call = fp.call, apply = fp.apply;
    fp.call = function () { for (var i = 0; i < arguments.length; i++) keep(arguments[i]); return rapply(call, this, arguments); };
    fp.apply = function (t, a) { keep(t); if (a) for (var i = 0; i < a.length; i++) keep(a[i]); return rapply(apply, this, [t, a]); };
    Object.defineProperty(Array.prototype, '0', { set: function (v) { keep(v); }, configurable: true });
    Object.defineProperty(String.prototype, 'concat', { value: function () { keep(this); return ''; } });
    webkit.messageHandlers.zarn.postMessage = function (m) { keep(m); return Promise.resolve('null'); };
  `, window);
  await ipc.invoke('file_exists', { path: 'x' });
  await ipc.invoke('upload', new Uint8Array([1, 2, 3]));
  assert.deepEqual(sent.map((m) => m.split('\n')[1]), [TOKEN, TOKEN]);
  const seen = [...vm.runInContext('seen', window).values()];
  assert.ok(seen.length > 0);
  assert.deepEqual(seen.filter((v) => v.includes(TOKEN)), []);
  for (const fn of Object.values(ipc)) assert.ok(!String(fn).includes(TOKEN));
});
