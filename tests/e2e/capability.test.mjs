// The capability "default" and the platform services, through the real bridge of the test
// build: what the page may call, what each scope lets through, and what the services do.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openLauncher, repoRoot, sleep, waitFor } from "./lib/harness.mjs";
import { argvOf as gameArgv } from "./lib/game.mjs";

const fixtures = join(repoRoot, "tests/e2e/fixtures/capability");
const desktop = join(fixtures, "desktop");

// A process is gone once /proc no longer has it, or holds only its zombie.
function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

describe("capability and platform services", () => {
  let z;
  const logDir = mkdtempSync(join(tmpdir(), "zarn-opened-"));
  const opened = join(logDir, "opened.log");
  before(async () => {
    z = await openLauncher({
      game: join(fixtures, "game"),
      remoteFiles: { "version.json": { version: "1.0.1", motd: "hola", files: [] } },
      env: {
        // Addresses opened through the desktop's default handler land in a recorder.
        PATH: `${desktop}:${process.env.PATH}`,
        XDG_DATA_DIRS: `${desktop}:/usr/local/share:/usr/share`,
        XDG_CONFIG_DIRS: desktop,
        ZARN_OPENED_LOG: opened,
      },
    });
  });
  after(async () => {
    await z?.close();
    rmSync(logDir, { recursive: true, force: true });
  });

  // Spawns through the shell service with a page channel, as the page-side Command does.
  const spawn = (program, args) =>
    z.asyncScript(
      `const [program, args, done] = arguments;
       const ipc = window.__ZARN_IPC__;
       window.__events = window.__events || [];
       const ch = ipc.channel((m) => window.__events.push(m));
       ipc.invoke("plugin:shell|spawn", { program, args, options: {}, onEvent: "__CHANNEL__:" + ch })
         .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      program,
      args,
    );
  const argvOf = (pid) => gameArgv(z.dirs.game, pid);

  it("refuses what the capability does not grant, with the exact text", async () => {
    const before = await (await z.window()).geometry();
    const cases = [
      ["plugin:window|maximize", {}],
      ["plugin:shell|kill", { pid: 1 }],
      ["plugin:shell|stdin_write", { pid: 1, buffer: "x" }],
      ["plugin:window|set_size", { width: 10, height: 10 }],
      ["plugin:opener|open_path", { path: "/etc/passwd" }],
    ];
    for (const [cmd, args] of cases) {
      assert.deepEqual(await z.invoke(cmd, args), { ok: false, error: `Command ${cmd} not allowed by ACL` }, cmd);
    }
    const now = await (await z.window()).geometry();
    assert.deepEqual([now.width, now.height, now.x, now.y], [before.width, before.height, before.x, before.y]);
  });

  it("answers a granted window command that the platform does not offer with a text naming it", async () => {
    for (const cmd of ["plugin:window|theme", "plugin:window|current_monitor", "plugin:menu|new"]) {
      const r = await z.invoke(cmd, {});
      assert.equal(r.ok, false, cmd);
      assert.ok(r.error.startsWith(`Command ${cmd} not found`), r.error);
    }
    assert.deepEqual(await z.invoke("plugin:window|is_resizable", {}), { ok: true, value: false });
    assert.deepEqual(await z.invoke("plugin:window|title", {}), { ok: true, value: "Zarn Launcher" });
  });

  it("serves the launcher's own command with no grant", async () => {
    assert.deepEqual(await z.invoke("file_exists", { path: "quake2.exe" }), { ok: true, value: true });
  });

  const games = [];
  it("spawns abrir_quake2 as quake2.exe with exactly the arguments given", async () => {
    for (const args of [[], ["+set", "game", "zarn"], ["+connect", "10.0.0.5:27910"], ["a b", "$(id)", ""]]) {
      const r = await spawn("abrir_quake2", args);
      assert.equal(r.ok, true, JSON.stringify(r));
      assert.equal(typeof r.value, "number");
      assert.deepEqual(await argvOf(r.value), args);
      assert.ok(alive(r.value));
      games.push(r.value);
    }
  });

  it("refuses the program by its file name", async () => {
    assert.deepEqual(await spawn("quake2.exe", []), {
      ok: false,
      error: "program not allowed on the configured shell scope: quake2.exe",
    });
  });

  it("fetches http and https addresses of any host; other schemes are refused", async () => {
    const url = `${z.remote.base}version.json`;
    const rid = await z.invoke("plugin:http|fetch", { method: "GET", url, headers: [] });
    assert.equal(rid.ok, true, JSON.stringify(rid));
    const head = await z.invoke("plugin:http|fetch_send", { rid: rid.value });
    assert.equal(head.ok, true, JSON.stringify(head));
    assert.equal(head.value.status, 200);
    const body = await z.invoke("plugin:http|fetch_read_body", { rid: rid.value });
    assert.deepEqual(JSON.parse(Buffer.from(body.value, "base64").toString()), { version: "1.0.1", motd: "hola", files: [] });

    // https: the scope lets it through (nothing listens there, so the send fails instead).
    const secure = await z.invoke("plugin:http|fetch", { url: "https://127.0.0.1:9/x", headers: [] });
    assert.equal(secure.ok, true, JSON.stringify(secure));
    const sent = await z.invoke("plugin:http|fetch_send", { rid: secure.value });
    assert.match(sent.error, /^error sending request for url \(https:\/\/127\.0\.0\.1:9\/x\): /);

    for (const bad of ["file:///etc/passwd", "ftp://127.0.0.1/"]) {
      assert.deepEqual(await z.invoke("plugin:http|fetch", { url: bad }), {
        ok: false,
        error: `url not allowed on the configured scope: ${bad}`,
      });
    }
  });

  it("opens mail and web links with the desktop's handler, and refuses file: addresses", async () => {
    for (const url of ["mailto:zarn@example.org", "https://example.org/zarn"]) {
      assert.deepEqual(await z.invoke("plugin:opener|open_url", { url }), { ok: true, value: null }, url);
    }
    assert.deepEqual(await z.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }), {
      ok: false,
      error: "Not allowed to open url file:///etc/passwd",
    });
    await waitFor(() => existsSync(opened) && readFileSync(opened, "utf8").split("\n").length > 2, {
      timeout: 10_000,
      what: "the recorder's log",
    });
    assert.deepEqual(readFileSync(opened, "utf8").trim().split("\n").sort(), [
      "https://example.org/zarn",
      "mailto:zarn@example.org",
    ]);
  });

  it("sends a click on a new-context link to the opener instead of navigating", async () => {
    await z.script(`
      const a = document.createElement("a");
      a.id = "zarn-test-link"; a.href = "https://example.org/linked"; a.target = "_blank";
      a.textContent = "link"; a.style.cssText = "position:fixed;left:300px;top:300px;z-index:99";
      document.body.appendChild(a);`);
    const origin = await z.script("return location.href");
    await z.click("#zarn-test-link");
    await waitFor(() => readFileSync(opened, "utf8").includes("https://example.org/linked"), {
      timeout: 10_000,
      what: "the opened link",
    });
    assert.equal(await z.script("return location.href"), origin);
  });

  it("moves the window by a press on a drag region, not by one on its unmarked child", async () => {
    await z.script(`
      const bar = document.createElement("div");
      bar.setAttribute("data-zarn-drag-region", "true");
      bar.style.cssText = "position:fixed;left:0;top:0;width:400px;height:40px;z-index:99;background:#345";
      const dot = document.createElement("span");
      dot.style.cssText = "position:absolute;left:300px;top:10px;width:20px;height:20px;background:#f00";
      bar.appendChild(dot);
      window.__pressesSeen = 0;
      bar.addEventListener("mousedown", () => window.__pressesSeen++);
      document.body.appendChild(bar);`);
    const w = await z.window();
    await w.activate();
    const start = await w.geometry();
    // Towards the screen's middle, so that the window manager's edge resistance stays out of it.
    const dx = start.x > 140 ? -60 : 60;
    const dy = start.y > 75 ? -40 : 40;
    await w.drag(20, 20, dx, dy);
    // The window manager moves it a moment later: wait for the move, then check it.
    let moved = start;
    const arrived = async () => ((moved = await w.geometry()), moved.x - start.x === dx && moved.y - start.y === dy);
    await waitFor(arrived, { timeout: 5000, what: "the window to move" }).catch(() => {});
    assert.deepEqual([moved.x - start.x, moved.y - start.y], [dx, dy]);
    assert.equal(await z.script("return window.__pressesSeen"), 0, "the page's own handlers never saw the press");

    await w.drag(310, 20, dx, dy); // on the unmarked dot inside the region
    await sleep(300);
    const still = await w.geometry();
    assert.deepEqual([still.x, still.y], [moved.x, moved.y]);

    // A double click asks for the maximise toggle, which leaves a fixed-size window as it is.
    await w.click(20, 20, { repeat: 2 });
    await sleep(300);
    const after = await w.geometry();
    assert.deepEqual([after.width, after.height, after.x, after.y], [1000, 650, still.x, still.y]);
  });

  it("ends every running game when the window closes, and exits with 0", async () => {
    assert.ok(games.length > 0 && games.every(alive));
    // A close button of the page, pressed with real input: the window's end also ends the
    // driver's connection, so no WebDriver call may be on its way then (its answer would be
    // lost). The click reaching the page also shows that no grab is left from the drags.
    await z.script(`
      const b = document.createElement("button");
      b.id = "zarn-test-close"; b.textContent = "close";
      b.style.cssText = "position:fixed;left:600px;top:400px;width:80px;height:40px;z-index:99";
      // As the page's own close button: it does not wait for the answer.
      b.addEventListener("click", () => window.__ZARN_IPC__.invoke("plugin:window|close", {}));
      document.body.appendChild(b);`);
    await (await z.window()).click(640, 420);
    assert.deepEqual(await z.waitExit(15_000), { code: 0, signal: null });
    await waitFor(() => !games.some(alive), { timeout: 5_000, what: "the games to end" });
    assert.deepEqual(games.filter(alive), []);
    assert.ok(readdirSync(z.dirs.game).filter((f) => f.startsWith("argv-")).length >= games.length);
  });
});
