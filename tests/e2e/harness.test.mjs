// The harness's own pieces, without a launcher: the display run-e2e provides, child
// processes and their lines, the remote-files server, the driver and the session time-out.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, before, describe, it } from "node:test";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  Proc,
  RemoteFiles,
  SERVER_LIST_PORT,
  createSession,
  fixtureProgram,
  launcherEnv,
  makeScratch,
  openLauncher,
  startDriver,
  startReady,
  x,
} from "./lib/harness.mjs";

describe("display", () => {
  it("has a window manager and a compositor on the display", async () => {
    assert.ok(process.env.DISPLAY, "DISPLAY is set by tools/run-e2e");
    const root = await x("xwininfo", "-root");
    assert.match(root, /Width: 1280\s/);
    assert.match(root, /Height: 800\s/);
    assert.match(root, /Depth: 24\s/);
    assert.match(await x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), /window id # 0x[0-9a-f]+/);
    for (const pid of [process.env.ZARN_E2E_WM_PID, process.env.ZARN_E2E_COMPOSITOR_PID]) {
      assert.ok(pid, "run-e2e exports the pids");
      process.kill(Number(pid), 0); // throws if it is gone
    }
  });
});

describe("Proc", () => {
  it("waits for a line on either stream and keeps them apart", async () => {
    const p = new Proc("sh", ["-c", "echo one; echo two >&2; sleep 0.2; echo three; exit 7"]);
    assert.equal(await p.waitForLine(/^thr/), "three");
    assert.equal(await p.waitForLine("two", { stream: "stderr" }), "two");
    assert.deepEqual(await p.exited, { code: 7, signal: null });
    assert.deepEqual(p.lines("stdout"), ["one", "three"]);
    assert.deepEqual(p.lines("stderr"), ["two"]);
  });

  it("rejects a wait when the process ends first, or on time-out", async () => {
    const quick = new Proc("sh", ["-c", "echo bye; exit 3"]);
    await assert.rejects(quick.waitForLine("never"), /ended \(exit code 3\) before a line matching never[\s\S]*bye/);
    const slow = new Proc("sleep", ["30"]);
    await assert.rejects(slow.waitForLine("never", { timeout: 200 }), /no line matching never within 200 ms/);
    assert.deepEqual(await slow.stop(), { code: null, signal: "SIGTERM" });
  });

  it("stops a child's whole process group, with SIGKILL for one that ignores SIGTERM", async () => {
    const p = new Proc("sh", ["-c", "trap '' TERM; sleep 30 & echo $!; wait"]);
    const grandchild = Number(await p.waitForLine(/^\d+$/));
    assert.deepEqual(await p.stop(300), { code: null, signal: "SIGKILL" });
    await new Promise((r) => setTimeout(r, 100));
    // Gone, or a zombie that nobody has reaped yet.
    let state = "gone";
    try {
      state = readFileSync(`/proc/${grandchild}/stat`, "utf8").split(") ")[1][0];
    } catch {}
    assert.match(state, /^(gone|Z)$/);
  });

  it("reports a program that cannot start", async () => {
    const p = new Proc("/nonexistent/zarn");
    const exit = await p.exited;
    assert.equal(exit.error.code, "ENOENT");
  });
});

describe("RemoteFiles", () => {
  let remote;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "zarn-remote-test-"));
    remote = await new RemoteFiles(dir, { port: 0 }).start();
  });
  after(async () => {
    await remote.close();
    rmSync(dir, { recursive: true, force: true });
  });

  const get = (path, init) => fetch(`http://127.0.0.1:${remote.port}${path}`, init);

  it("serves the folder under the bucket prefix only", async () => {
    remote.reset();
    remote.put("version.json", { version: "1.0.2", files: [] });
    remote.put("baseq2/maps/q2dm1 copy.bsp", Buffer.from([0, 1, 2, 255]));

    const v = await get("/zarn-bucket/assets/version.json");
    assert.equal(v.status, 200);
    assert.equal(v.headers.get("content-type"), "application/json");
    assert.deepEqual(await v.json(), { version: "1.0.2", files: [] });

    const bsp = await get("/zarn-bucket/assets/baseq2/maps/q2dm1%20copy.bsp");
    assert.deepEqual([...new Uint8Array(await bsp.arrayBuffer())], [0, 1, 2, 255]);
    assert.equal(bsp.headers.get("content-length"), "4");

    for (const path of ["/version.json", "/zarn-bucket/assets/missing.pak", "/zarn-bucket/assets/%2e%2e/%2e%2e/etc/passwd"]) {
      assert.equal((await get(path)).status, 404, path);
    }
    assert.deepEqual(remote.requests.map((r) => r.rel).slice(0, 2), ["version.json", "baseq2/maps/q2dm1 copy.bsp"]);
    assert.equal(remote.requests[2].rel, undefined);
  });

  it("answers with a status, late, or with a body that never ends, when told", async () => {
    remote.reset();
    remote.put("big.pak", Buffer.alloc(4096, 7));
    remote.on("version.json", { status: 503 });
    remote.on(/\.pak$/, { delay: 300 });
    remote.on("stalled.pak", { stall: 10 });
    remote.put("stalled.pak", Buffer.alloc(100, 1));

    assert.equal((await get("/zarn-bucket/assets/version.json")).status, 503);

    const t0 = Date.now();
    const big = await get("/zarn-bucket/assets/big.pak");
    assert.ok(Date.now() - t0 >= 280, "delayed head");
    assert.equal((await big.arrayBuffer()).byteLength, 4096);

    const stalled = await get("/zarn-bucket/assets/stalled.pak", { signal: AbortSignal.timeout(500) });
    assert.equal(stalled.headers.get("content-length"), "100");
    await assert.rejects(stalled.arrayBuffer(), { name: "TimeoutError" });
  });
});

describe("WebDriver", () => {
  let driver;
  before(async () => (driver = await startDriver()));
  after(() => driver.proc.stop());

  it("starts on a free port and answers its status", async () => {
    const status = await (await fetch(`${driver.url}/status`)).json();
    assert.equal(typeof status.value.ready, "boolean");
  });

  it("gives up on a session whose target never answers, instead of hanging", async () => {
    // What a binary without automation looks like: the inspector port accepts and stays silent.
    const silent = createServer(() => {});
    await new Promise((r) => silent.listen(0, "127.0.0.1", r));
    const t0 = Date.now();
    await assert.rejects(
      createSession(driver.url, { targetAddress: `127.0.0.1:${silent.address().port}`, browserName: "zarn", timeout: 1_500 }),
      /no WebDriver session within 1500 ms|session refused/,
    );
    assert.ok(Date.now() - t0 < 10_000);
    silent.close();
  });
});

describe("openLauncher", () => {
  it("fails at once, with the launcher's last lines, when it ends before its window", async () => {
    const dir = mkdtempSync(join(tmpdir(), "zarn-fake-launcher-"));
    const fake = join(dir, "zarn");
    writeFileSync(fake, "#!/bin/sh\necho \"started in $(pwd)\"\necho 'cannot open display' >&2\nexit 101\n", { mode: 0o755 });
    const t0 = Date.now();
    try {
      await assert.rejects(
        openLauncher({ binary: fake, serverList: false, remoteFiles: false }),
        /launcher exit code 101[\s\S]*started in \/\S+\/game[\s\S]*cannot open display/,
      );
      assert.ok(Date.now() - t0 < 5_000, "no waiting for a time-out");
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("scratch", () => {
  it("points home and every XDG folder into the scratch root", () => {
    const dirs = makeScratch("harness-test");
    try {
      const env = launcherEnv(dirs, { EXTRA: "1" });
      for (const k of ["HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"]) {
        assert.ok(env[k].startsWith(dirs.root + "/"), k);
      }
      assert.equal(env.EXTRA, "1");
      assert.equal(env.DISPLAY, process.env.DISPLAY);
    } finally {
      rmSync(dirs.root, { recursive: true, force: true });
    }
  });
});

describe("fixture programs", () => {
  const program = fixtureProgram("zarn-fake-serverlist");
  it("starts the server-list page server on its loopback port", { skip: !program && "zarn-fake-serverlist not built" }, async () => {
    const p = await startReady(program, ["--host", "127.0.0.1", "--port", String(SERVER_LIST_PORT), "--rows", "2"]);
    try {
      const res = await fetch(`http://127.0.0.1:${SERVER_LIST_PORT}/`);
      assert.equal(res.status, 404, "only the scraper's own path answers");
    } finally {
      await p.stop();
    }
  });
});
