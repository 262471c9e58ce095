// The page-side bootstrap under node, over a stand-in for the web view's message handler.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(new URL('../../platform/js/bootstrap.js', import.meta.url), 'utf8');

// A window whose handler records each message and answers with reply(message).
function page(reply) {
  const sent = [];
  const window = {
    webkit: { messageHandlers: { zarn: { postMessage: (m) => { sent.push(m); return reply(m); } } } },
  };
  window.window = window;
  vm.runInNewContext(source, window);
  return { ipc: window.__ZARN_IPC__, sent, window };
}

const bin = (s) => Array.from(s, (c) => c.charCodeAt(0));
// Values made inside the page's realm, compared by content.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('a JSON call: the name as a JSON string, a line feed, the argument text', async () => {
  const { ipc, sent } = page(() => Promise.resolve('{"b":[1,"x"],"a":null}'));
  assert.deepEqual(plain(await ipc.invoke('query_server', { ip: '1.2.3.4', port: 27910 })), { b: [1, 'x'], a: null });
  assert.equal(sent[0], '"query_server"\n{"ip":"1.2.3.4","port":27910}');
  await ipc.invoke('fetch_q2servers');
  assert.equal(sent[1], '"fetch_q2servers"\n{}');
  await ipc.invoke('odd\nname "q"', {});
  assert.equal(sent[2], '"odd\\nname \\"q\\""\n{}');
});

test('a bytes call: "#", the name, a line feed, one character per byte', async () => {
  const { ipc, sent } = page(() => Promise.resolve('null'));
  const all = new Uint8Array(256).map((_, i) => i);
  await ipc.invoke('upload', all);
  assert.equal(sent[0].slice(0, 10), '#"upload"\n');
  assert.deepEqual(bin(sent[0].slice(10)), Array.from(all));
  await ipc.invoke('upload', all.buffer.slice(250));
  assert.deepEqual(bin(sent[1].slice(10)), [250, 251, 252, 253, 254, 255]);
  await ipc.invoke('upload', new Uint8Array(all.buffer, 1, 2));  // a view: only its own bytes
  assert.deepEqual(bin(sent[2].slice(10)), [1, 2]);
  const big = new Uint8Array(200000).map((_, i) => (i * 7) & 255);  // longer than one chunk
  await ipc.invoke('upload', big);
  assert.deepEqual(bin(sent[3].slice(10)), Array.from(big));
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
  const none = { window: {} };
  none.window.window = none.window;
  vm.runInNewContext(source, none.window);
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
  vm.runInNewContext(source, window);  // a second injection keeps the first bridge
  assert.equal(window.__ZARN_IPC__, ipc);
  assert.throws(() => { 'use strict'; window.__ZARN_IPC__.invoke = null; });
});
