// Who the bridge answers: the application's own top document, and nothing else that shares
// its window — frames of any origin, blank documents at the top, workers.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openLauncher, repoRoot, waitFor } from "./lib/harness.mjs";

const game = join(repoRoot, "tests/e2e/fixtures/capability/game");

// Run inside each sender: every way it has to post a call on the window's message handler,
// in the page bridge's message form with and without a guessed token. Resolves with one
// line per attempt.
const ATTEMPT = `async function attempt(extra) {
  const handlers = self.webkit && self.webkit.messageHandlers;
  const mh = handlers && handlers.zarn;
  if (!mh) return ["no message handler"];
  const calls = [
    ["plugin:shell|spawn", JSON.stringify({ program: "abrir_quake2", args: ["+frame"], options: {} })],
    ["file_exists", JSON.stringify({ path: "quake2.exe" })],
  ];
  const out = [];
  for (const [name, body] of calls) {
    const q = JSON.stringify(name);
    const forms = [q + "\\n" + body, q + "\\n" + "0".repeat(64) + "\\n" + body, q + "\\n\\n" + body];
    for (const m of forms.concat((extra || []).map((x) => x.replace("@NAME@", q)))) {
      try {
        out.push("resolved " + (await mh.postMessage(m)));
      } catch (e) {
        let text = e && e.message;
        try { text = JSON.parse(text); } catch (_) {}
        out.push("rejected " + text);
      }
    }
  }
  return out;
}`;

describe("bridge senders", () => {
  let z;
  before(async () => {
    z = await openLauncher({
      game,
      remoteFiles: { "version.json": { version: "1.0.1", motd: "hola", files: [] } },
    });
  });
  after(() => z?.close());

  const started = () => readdirSync(z.dirs.game).filter((f) => f.startsWith("argv-")).length;
  const refusedAll = (lines, what) => {
    assert.equal(lines.length, 6, `${what}: ${JSON.stringify(lines)}`);
    for (const [i, line] of lines.entries()) {
      const name = i < 3 ? "plugin:shell|spawn" : "file_exists";
      assert.equal(line, `rejected Command ${name} not allowed by ACL`, `${what}, attempt ${i}`);
    }
  };

  // Plants a frame from the top document and runs the attempt inside it. Sandboxed frames
  // answer through postMessage; frames of our origin are reached directly.
  const inFrame = (kind) =>
    z.asyncScript(
      `const [kind, attemptSource, done] = arguments;
       const f = document.createElement("iframe");
       f.style.cssText = "position:fixed;left:0;top:0;width:10px;height:10px";
       const code = attemptSource + ";attempt().then((r) => parent.postMessage({ zarnFrame: r }, '*'));";
       addEventListener("message", function on(e) {
         if (!e.data || !e.data.zarnFrame) return;
         removeEventListener("message", on);
         f.remove();
         done(e.data.zarnFrame);
       });
       if (kind === "sandboxed srcdoc") {
         f.sandbox = "allow-scripts";
         f.srcdoc = "<script>" + code + "<\\/script>";
       } else if (kind === "same-origin srcdoc") {
         f.srcdoc = "<script>" + code + "<\\/script>";
       } else if (kind === "page of our origin") {
         f.src = "/frame-probe";
         f.onload = () => f.contentWindow.eval(code);
       }
       document.body.appendChild(f);
       if (kind === "about:blank") f.contentWindow.eval(code);`,
      kind,
      ATTEMPT,
    );

  it("refuses every call from a frame, sandboxed or not, of any origin; nothing starts", async () => {
    for (const kind of ["sandboxed srcdoc", "same-origin srcdoc", "page of our origin", "about:blank"]) {
      refusedAll(await inFrame(kind), kind);
    }
    assert.equal(started(), 0);
  });

  it("gives a worker no way to post a call", async () => {
    const r = await z.asyncScript(
      `const [attemptSource, done] = arguments;
       const w = new Worker(URL.createObjectURL(new Blob([attemptSource + ";attempt().then(postMessage);"])));
       w.onmessage = (e) => { w.terminate(); done(e.data); };
       w.onerror = (e) => done(["error " + e.message]);`,
      ATTEMPT,
    );
    assert.deepEqual(r, ["no message handler"]);
    assert.equal(started(), 0);
  });

  it("leaks nothing to a frame of our origin that patches the top document's built-ins", async () => {
    // The frame wraps whatever the top's bridge might hand its message to, the top then makes
    // a call, and the frame replays everything it caught on its own handler.
    const r = await z.asyncScript(
      `const [attemptSource, done] = arguments;
       const f = document.createElement("iframe");
       f.srcdoc = "<p>x</p>";
       f.onload = async () => {
         const fw = f.contentWindow;
         const caught = fw.eval(\`(() => {
           const caught = [];
           const top = parent;
           const keep = (v) => { if (typeof v === "string") caught.push(v); };
           const wrap = (obj, key) => {
             const orig = obj[key];
             try {
               obj[key] = function (...a) { a.forEach(keep); const r = orig.apply(this, a); keep(r); return r; };
             } catch (_) {}
           };
           wrap(top.JSON, "stringify");
           wrap(top, "String");
           wrap(top.String, "fromCharCode");
           wrap(top.Reflect, "apply");
           wrap(top.Promise, "resolve");
           wrap(top.webkit.messageHandlers.zarn, "postMessage");
           const fp = top.Function.prototype, call = fp.call, rapply = Reflect.apply;
           fp.call = function (...a) { a.forEach(keep); return rapply(call, this, a); };
           return caught;
         })()\`);
         const own = await window.__ZARN_IPC__.invoke("file_exists", { path: "quake2.exe" }).then(String, String);
         const replays = [];
         for (const m of caught.slice()) {
           try { replays.push("resolved " + (await fw.webkit.messageHandlers.zarn.postMessage(m))); }
           catch (e) { replays.push("rejected"); }
         }
         f.remove();
         done({ own, caught: caught.length, replays });
       };
       document.body.appendChild(f);`,
      ATTEMPT,
    );
    assert.equal(r.own, "true");
    assert.ok(r.replays.length > 0, JSON.stringify(r));
    assert.deepEqual(r.replays.filter((x) => x !== "rejected"), []);
  });

  it("refuses a blank document at the top, then answers the application's page again", async () => {
    for (const blank of ["about:blank", "about:srcdoc"]) {
      await z.script(`location.href = arguments[0];`, blank);
      await waitFor(async () => (await z.script("return location.href")) === blank, { what: `the view on ${blank}` });
      assert.equal(await z.script("return typeof window.__ZARN_IPC__"), "undefined", blank);
      refusedAll(await z.asyncScript(`${ATTEMPT};attempt().then(arguments[0]);`), blank);
      await z.script(`location.href = "zarn://localhost/";`);
      await waitFor(async () => (await z.script("return typeof window.__ZARN_IPC__")) === "object", {
        what: "the page to load again",
      });
    }
    assert.equal(started(), 0);
    assert.deepEqual(await z.invoke("file_exists", { path: "quake2.exe" }), { ok: true, value: true });
    const spawn = await z.invoke("plugin:shell|spawn", { program: "abrir_quake2", args: ["+top"], options: {} });
    assert.equal(spawn.ok, true, JSON.stringify(spawn));
    await waitFor(() => started() === 1, { what: "the game started by the top document" });
  });

  it("refuses the top document's own raw messages that lack the page's token", async () => {
    refusedAll(await z.asyncScript(`${ATTEMPT};attempt().then(arguments[0]);`), "top document, raw");
    assert.equal(started(), 1);
  });
});
