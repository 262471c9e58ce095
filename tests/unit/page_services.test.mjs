// The page side of the window, shell, HTTP, opener and app services against a recording
// stand-in for the host bridge: what each call sends, and how answers come back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const root = new URL('../../', import.meta.url);
const ts = createRequire(new URL('ui/package.json', root))('typescript');

// Transpiled into a scratch folder as ES modules, imports pointing at each other.
const out = mkdtempSync(join(tmpdir(), 'zarn-page-'));
process.on('exit', () => rmSync(out, { recursive: true, force: true }));
for (const name of ['core', 'window', 'shell', 'http', 'opener', 'app']) {
  const src = readFileSync(new URL(`platform/js/${name}.ts`, root), 'utf8');
  const js = ts.transpileModule(src, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } }).outputText;
  writeFileSync(join(out, `${name}.mjs`), js.replace(/from '\.\/(\w+)'/g, "from './$1.mjs'"));
}
const load = (name) => import(pathToFileURL(join(out, `${name}.mjs`)).href);

// The bridge: answers by command name; records every call as the host would receive it.
const calls = [];
const channels = new Map();
let answers = {};
globalThis.window = globalThis;
globalThis.__ZARN_IPC__ = {
  async invoke(cmd, args) {
    const wire = JSON.parse(JSON.stringify(args)); // what crosses to the host
    calls.push([cmd, wire]);
    const a = answers[cmd];
    if (a instanceof Error) throw a.message;
    return typeof a === 'function' ? a(wire) : a;
  },
  channel(fn) {
    const id = channels.size + 1;
    channels.set(id, fn);
    return id;
  },
  unchannel(id) {
    channels.delete(id);
  },
};
function reset(a = {}) {
  calls.length = 0;
  answers = a;
}

test('window handle: the current window carries no label, a named one does', async () => {
  const { getCurrentWindow, AppWindow } = await load('window');
  reset({ 'plugin:window|inner_size': { width: 1000, height: 650 } });
  const w = getCurrentWindow();
  await w.minimize();
  await w.close();
  await w.startDragging();
  await w.toggleMaximize();
  assert.deepEqual(await w.innerSize(), { width: 1000, height: 650 });
  await new AppWindow('main').minimize();
  assert.deepEqual(calls, [
    ['plugin:window|minimize', {}],
    ['plugin:window|close', {}],
    ['plugin:window|start_dragging', {}],
    ['plugin:window|internal_toggle_maximize', {}],
    ['plugin:window|inner_size', {}],
    ['plugin:window|minimize', { label: 'main' }],
  ]);
});

test('Command.create(name, args).spawn() answers a child with its pid; events arrive on the channel', async () => {
  const { Command } = await load('shell');
  reset({ 'plugin:shell|spawn': 4242 });
  const cmd = Command.create('abrir_quake2', ['+set', 'game', 'zarn']);
  const lines = [];
  let closed = null;
  cmd.stdout.on((l) => lines.push(l));
  cmd.onClose.on((p) => (closed = p));
  const child = await cmd.spawn();
  assert.equal(child.pid, 4242);
  const [[name, args]] = calls;
  assert.equal(name, 'plugin:shell|spawn');
  assert.deepEqual({ ...args, onEvent: undefined }, { program: 'abrir_quake2', args: ['+set', 'game', 'zarn'], options: {}, onEvent: undefined });
  const id = Number(/^__CHANNEL__:(\d+)$/.exec(args.onEvent)[1]);
  channels.get(id)({ event: 'Stdout', payload: 'hello' });
  channels.get(id)({ event: 'Terminated', payload: { code: 0, signal: null } });
  assert.deepEqual(lines, ['hello']);
  assert.deepEqual(closed, { code: 0, signal: null });
  assert.equal(channels.has(id), false); // closed with the program's end
});

test('a refused spawn rejects with the plain text and frees its channel', async () => {
  const { Command } = await load('shell');
  reset({ 'plugin:shell|spawn': new Error('program not allowed on the configured shell scope: quake2.exe') });
  const before = channels.size;
  await assert.rejects(Command.create('quake2.exe').spawn(), (e) => e === 'program not allowed on the configured shell scope: quake2.exe');
  assert.equal(channels.size, before);
});

test('fetch: request built by the page, response with status, ok, headers, text and json', async () => {
  const { fetch } = await load('http');
  const body = Buffer.from('{"version":"1.0.1","motd":"Modo CTB activado ñ"}').toString('base64');
  reset({
    'plugin:http|fetch': 7,
    'plugin:http|fetch_send': { status: 200, statusText: 'OK', headers: [['content-type', 'application/json']], url: 'https://x.example/v.json', rid: 7 },
    'plugin:http|fetch_read_body': body,
  });
  const res = await fetch('https://x.example/v.json', { cache: 'no-cache' });
  assert.equal(res.status, 200);
  assert.equal(res.ok, true);
  assert.equal(res.headers.get('Content-Type'), 'application/json');
  assert.equal(res.url, 'https://x.example/v.json');
  assert.deepEqual(await res.json(), { version: '1.0.1', motd: 'Modo CTB activado ñ' });
  assert.deepEqual(calls, [
    ['plugin:http|fetch', { method: 'GET', url: 'https://x.example/v.json', headers: [], data: null }], // no cache mode
    ['plugin:http|fetch_send', { rid: 7 }],
    ['plugin:http|fetch_read_body', { rid: 7 }],
  ]);

  reset({
    'plugin:http|fetch': 8,
    'plugin:http|fetch_send': { status: 404, statusText: 'Not Found', headers: [], url: 'http://y.example/', rid: 8 },
    'plugin:http|fetch_read_body': Buffer.from('nope').toString('base64'),
  });
  const missing = await fetch('http://y.example/', { method: 'POST', body: 'a=1', headers: { 'X-Zarn': '1' } });
  assert.equal(missing.ok, false);
  assert.equal(missing.statusText, 'Not Found');
  assert.equal(await missing.text(), 'nope');
  const [, sent] = calls[0];
  assert.equal(sent.method, 'POST');
  assert.equal(Buffer.from(sent.data, 'base64').toString(), 'a=1');
  assert.deepEqual(sent.headers.find(([k]) => k === 'x-zarn'), ['x-zarn', '1']);
});

test('fetch: a refused address rejects; an abort cancels the request', async () => {
  const { fetch } = await load('http');
  reset({ 'plugin:http|fetch': new Error('url not allowed on the configured scope: ftp://x/') });
  await assert.rejects(fetch('ftp://x/'), (e) => e === 'url not allowed on the configured scope: ftp://x/');

  const ctl = new AbortController();
  reset({
    'plugin:http|fetch': 9,
    'plugin:http|fetch_send': () => new Promise((_, reject) => setTimeout(() => reject('the request was cancelled'), 50)),
    'plugin:http|fetch_cancel': null,
  });
  const pending = fetch('https://slow.example/', { signal: ctl.signal });
  await new Promise((r) => setTimeout(r, 10));
  ctl.abort();
  await assert.rejects(pending, (e) => e.name === 'AbortError');
  assert.deepEqual(calls.map(([c]) => c), ['plugin:http|fetch', 'plugin:http|fetch_send', 'plugin:http|fetch_cancel']);
});

test('openUrl and app information', async () => {
  const { openUrl } = await load('opener');
  const app = await load('app');
  reset({ 'plugin:app|runtime_version': '2.50.6' });
  await openUrl('mailto:zarn@example.org');
  await openUrl(new URL('https://example.org/a b'));
  assert.equal(await app.getRuntimeVersion(), '2.50.6');
  assert.deepEqual(calls, [
    ['plugin:opener|open_url', { url: 'mailto:zarn@example.org' }],
    ['plugin:opener|open_url', { url: 'https://example.org/a%20b' }],
    ['plugin:app|runtime_version', {}],
  ]);
});
