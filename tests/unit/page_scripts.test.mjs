// The drag-region and link scripts that the window and opener services inject, run against
// a minimal stand-in for the page: elements, one window, and the host bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const dir = new URL('../../platform/services/scripts/', import.meta.url);
const source = (name) => readFileSync(new URL(name, dir), 'utf8');

function page(script) {
  const listeners = [];
  const calls = [];
  const window = {
    addEventListener: (type, fn, capture) => listeners.push({ type, fn, capture: capture === true }),
    __ZARN_IPC__: { invoke: (cmd, args) => (calls.push([cmd, args]), Promise.resolve(null)) },
  };
  vm.runInNewContext(script, { window, document: { baseURI: 'zarn://localhost/index.html' }, URL });
  return {
    listeners,
    // Plain copies: objects made inside the script's context have that context's prototypes.
    get calls() {
      return JSON.parse(JSON.stringify(calls));
    },
    fire(type, init) {
      const e = {
        type, button: 0, detail: 1, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false,
        defaultPrevented: false, stopped: false,
        preventDefault() { this.defaultPrevented = true; },
        stopImmediatePropagation() { this.stopped = true; },
        ...init,
      };
      for (const l of listeners) if (l.type === type) l.fn(e);
      return e;
    },
  };
}

function element(tag, attrs = {}, parent = null) {
  return {
    tag, parent,
    getAttribute: (n) => (n in attrs ? attrs[n] : null),
    closest(sel) {
      for (let el = this; el; el = el.parent) if (el.tag === sel) return el;
      return null;
    },
  };
}

test('drag region: a marked element itself, left button, single or double click', () => {
  const header = element('div', { 'data-zarn-drag-region': 'true' });
  const cases = [
    { name: 'single click', target: header, init: {}, cmd: 'plugin:window|start_dragging' },
    { name: 'double click', target: header, init: { detail: 2 }, cmd: 'plugin:window|internal_toggle_maximize' },
    { name: 'empty mark', target: element('div', { 'data-zarn-drag-region': '' }), init: {}, cmd: 'plugin:window|start_dragging' },
    { name: 'mark "false"', target: element('div', { 'data-zarn-drag-region': 'false' }), init: {}, cmd: null },
    { name: 'only an ancestor marked', target: element('span', {}, header), init: {}, cmd: null },
    { name: 'right button', target: header, init: { button: 2 }, cmd: null },
    { name: 'middle button', target: header, init: { button: 1 }, cmd: null },
    { name: 'triple click', target: header, init: { detail: 3 }, cmd: null },
    { name: 'text node', target: {}, init: {}, cmd: null },
  ];
  for (const c of cases) {
    const p = page(source('drag-region.js'));
    assert.deepEqual(p.listeners.map((l) => [l.type, l.capture]), [['mousedown', true]]);
    const e = p.fire('mousedown', { target: c.target, ...c.init });
    assert.deepEqual(p.calls, c.cmd ? [[c.cmd, {}]] : [], c.name);
    assert.equal(e.defaultPrevented, c.cmd !== null, c.name);
    assert.equal(e.stopped, c.cmd !== null, c.name);
  }
});

test('links: new-context clicks on web, mail and telephone links go to the opener', () => {
  const blank = (href) => element('a', { href, target: '_blank' });
  const plain = element('a', { href: 'https://example.org/page' });
  const cases = [
    { name: 'target _blank', target: blank('https://example.org/'), url: 'https://example.org/' },
    { name: 'inside the link', target: element('span', {}, blank('http://example.org/x')), url: 'http://example.org/x' },
    { name: 'mailto', target: blank('mailto:zarn@example.org'), url: 'mailto:zarn@example.org' },
    { name: 'tel', target: blank('tel:+34600000000'), url: 'tel:+34600000000' },
    { name: 'ctrl', target: plain, init: { ctrlKey: true }, url: 'https://example.org/page' },
    { name: 'shift', target: plain, init: { shiftKey: true }, url: 'https://example.org/page' },
    { name: 'ctrl and alt', target: plain, init: { ctrlKey: true, altKey: true }, url: null },
    { name: 'shift and meta', target: plain, init: { shiftKey: true, metaKey: true }, url: null },
    { name: 'target _blank with alt', target: blank('https://example.org/'), init: { altKey: true }, url: null },
    { name: 'target _blank with meta', target: blank('https://example.org/'), init: { metaKey: true }, url: null },
    { name: 'plain click', target: plain, url: null },
    { name: 'file', target: blank('file:///etc/passwd'), url: null },
    { name: 'javascript', target: blank('javascript:alert(1)'), url: null },
    { name: 'own origin', target: blank('/index.html'), url: null },
    { name: 'no href', target: element('a', { target: '_blank' }), url: null },
    { name: 'not a link', target: element('div', { target: '_blank' }), url: null },
    { name: 'middle button', target: blank('https://example.org/'), init: { button: 1 }, url: null },
    { name: 'page took it', target: blank('https://example.org/'), init: { defaultPrevented: true }, url: null },
  ];
  for (const c of cases) {
    const p = page(source('link.js'));
    assert.deepEqual(p.listeners.map((l) => [l.type, l.capture]), [['click', false]]);
    const e = p.fire('click', { target: c.target, ...(c.init ?? {}) });
    assert.deepEqual(p.calls, c.url ? [['plugin:opener|open_url', { url: c.url }]] : [], c.name);
    if (!c.init?.defaultPrevented) assert.equal(e.defaultPrevented, c.url !== null, c.name);
  }
});
