// The main screen against the loopback fixtures: the start-up check, the update into the
// game folder, the reload, launching and joining, and the connection errors.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { REMOTE_FILES_PREFIX, openLauncher, sleep, waitFor } from "./lib/harness.mjs";
import { ENCODED, FAKE_GAME, GAME_FILES, argvOf, argvRecords, bucket } from "./lib/game.mjs";

const READY = "JUEGO ACTUALIZADO. LISTO PARA EL COMBATE SOLDADO.";
const STATUS = ".status-value";

const openGame = (options) => openLauncher({ serverList: false, remoteFiles: bucket(), ...options });

const screen = (z) =>
  z.script(`return {
    status: document.querySelector(".status-value").textContent,
    style: document.querySelector(".status-value").className,
    button: document.querySelector(".deploy-btn .btn-text").textContent,
    message: document.querySelector(".remote-msg")?.textContent ?? null,
    header: document.querySelector(".app-status").textContent,
  }`);

const downloads = (z) => z.remote.requests.filter((r) => r.rel !== "version.json").map((r) => r.url);

// The page (WebDriver) and the window as composed on the desktop, which shows through
// wherever the page paints nothing.
async function shot(z, name) {
  // The first frames reach the desktop a little after the page has them.
  await z.asyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  await sleep(300);
  await z.freshScreenshot(name);
  await z.screenshotWindow(name);
}

// Reloads the page and waits for the new document.
async function reload(z) {
  await z.script("window.__zarnOldPage = true; location.reload();");
  await waitFor(async () => (await z.script("return document.readyState === 'complete' && !window.__zarnOldPage")) === true, {
    what: "the reloaded page",
  });
}

describe("fresh game folder", () => {
  let z;
  before(async () => (z = await openGame({ game: { "quake2.exe": FAKE_GAME } })));
  after(() => z?.close());

  it("finds the missing files and offers the update", async () => {
    await z.waitForText(".deploy-btn .btn-text", "INICIAR UPDATE");
    assert.deepEqual(await screen(z), {
      status: "VERIFICANDO EJECUTABLE DEL JUEGO...",
      style: "status-value alert",
      button: "INICIAR UPDATE",
      message: "HQ_TRANSMISSION: Modo CTB activado",
      header: " SYSTEM ONLINE // v1.0.1",
    });
    assert.deepEqual(z.remote.requests.map((r) => r.url), [`${REMOTE_FILES_PREFIX}version.json`]);
    // "SE DETECTARON 5 ARCHIVOS FALTANTES." is replaced before the page paints again; the
    // host's own line shows the count the page was given.
    assert.match(await z.waitForLine(/archivos faltantes$/), / - 5 archivos faltantes$/);
    await shot(z, "page-update-pending");
  });

  it("downloads each file under its encoded address, reloads and is ready", async () => {
    z.remote.on("zarn/pak0.pak", { delay: 1500 });
    await z.click(".deploy-btn");
    await z.waitForText(STATUS, "DESCARGANDO: zarn/pak0.pak...");
    await shot(z, "page-update-downloading");
    await z.waitForText(STATUS, READY, 20_000);

    assert.deepEqual(downloads(z), Object.keys(GAME_FILES).map((p) => REMOTE_FILES_PREFIX + ENCODED[p]));
    for (const [path, content] of Object.entries(GAME_FILES)) {
      assert.ok(readFileSync(join(z.dirs.game, path)).equals(Buffer.from(content)), path);
    }
    // The reloaded page checked again.
    assert.equal(z.remote.requests.filter((r) => r.rel === "version.json").length, 2);
    const now = await screen(z);
    assert.deepEqual([now.style, now.button, now.message], ["status-value normal", "LAUNCH ZARN", null]);
    await shot(z, "page-ready");
  });

  it("launches the game with +set game zarn", async () => {
    await z.click(".deploy-btn");
    const text = await z.waitForText(STATUS, /^JUEGO INICIADO \(PID: \d+\)$/);
    const pid = Number(/\d+/.exec(text)[0]);
    assert.deepEqual(await argvOf(z.dirs.game, pid), ["+set", "game", "zarn"]);
    await shot(z, "page-launched");
  });

  for (const [name, rule] of [
    ["status 404", { status: 404 }],
    ["an HTML body", { handler: (_req, res) => res.writeHead(200, { "Content-Type": "text/html" }).end("<html><body>Error</body></html>") }],
  ]) {
    it(`shows ERROR DE CONEXIÓN for a remote manifest with ${name}`, async () => {
      z.remote.reset();
      z.remote.on("version.json", rule);
      await reload(z);
      await z.waitForText(STATUS, "ERROR DE CONEXIÓN");
      const now = await screen(z);
      assert.deepEqual([now.style, now.button], ["status-value normal", "LAUNCH ZARN"]);
      assert.deepEqual(z.remote.requests.map((r) => r.rel), ["version.json"]);
      await shot(z, `page-connection-error-${name.replace(/\W+/g, "-")}`);
    });
  }
});

describe("damaged game executable", () => {
  let z;
  before(async () => (z = await openGame({ game: { ...GAME_FILES, "quake2.exe": "damaged\n" } })));
  after(() => z?.close());

  it("is found by its digest and fetched again, alone", async () => {
    await z.waitForText(STATUS, "EJECUTABLE DEL JUEGO REQUIERE ACTUALIZACIÓN");
    assert.equal((await screen(z)).button, "INICIAR UPDATE");
    await shot(z, "page-executable-damaged");
    await z.click(".deploy-btn");
    await z.waitForText(STATUS, READY, 20_000);
    assert.deepEqual(downloads(z), [`${REMOTE_FILES_PREFIX}quake2.exe`]);
    assert.equal(readFileSync(join(z.dirs.game, "quake2.exe"), "utf8"), FAKE_GAME);
  });

  // An element's point, in window coordinates (the window has no frame): near its left end,
  // where its text is.
  const pointOf = (css) =>
    z.script(
      `const r = document.querySelector(arguments[0]).getBoundingClientRect();
       return [Math.round(r.left + Math.min(r.width / 2, 20)), Math.round(r.top + r.height / 2)];`,
      css,
    );

  it("moves by a press on the header's text, not on a window button, and minimises and closes from its buttons", async () => {
    const w = await z.window();
    await w.activate();
    const start = await w.geometry();
    // Towards the screen's middle, away from the window manager's edge resistance.
    const dx = start.x > 140 ? -60 : 60;
    const dy = start.y > 75 ? -40 : 40;
    const [hx, hy] = await pointOf(".app-status");
    await w.drag(hx, hy, dx, dy);
    // The window manager moves it a moment later: wait for the move, then check it.
    let moved = start;
    const arrived = async () => ((moved = await w.geometry()), moved.x - start.x === dx && moved.y - start.y === dy);
    await waitFor(arrived, { timeout: 5000, what: "the window to move" }).catch(() => {});
    assert.deepEqual([moved.x - start.x, moved.y - start.y], [dx, dy]);

    const [mx, my] = await pointOf(".control-btn.minimize");
    await w.drag(mx, my, dx, dy); // released elsewhere: neither a move nor a click
    await sleep(300);
    const still = await w.geometry();
    assert.deepEqual([still.x, still.y], [moved.x, moved.y]);
    assert.equal(await w.minimized(), false);

    await w.click(mx, my);
    await waitFor(() => w.minimized(), { what: "the window to be minimised" });
    await w.activate();
    await waitFor(async () => !(await w.minimized()), { what: "the window to come back" });

    // Real input, and no WebDriver call on its way while the window ends.
    const [cx, cy] = await pointOf(".control-btn.close");
    await w.click(cx, cy);
    assert.deepEqual(await z.waitExit(15_000), { code: 0, signal: null });
  });
});

describe("joining a server", () => {
  let z;
  before(async () => {
    z = await openGame({
      game: { ...GAME_FILES, "quake2.exe": FAKE_GAME },
      serverList: ["--rows", "2"],
      gameServers: [["--port", "27910", "--count", "2", "--players", "3"]],
    });
  });
  after(() => z?.close());

  it("starts the game with +connect and the picked server's address, and leaves the status alone", async () => {
    await z.waitForText(STATUS, READY);
    const card = await z.find(".server-card");
    const address = await (await card.findElement({ css: ".server-addr" })).getText();
    await card.click();
    await z.waitForText(".deploy-btn .btn-text", "DEPLOY TO BATTLEFIELD");
    await shot(z, "page-server-picked");
    await z.click(".deploy-btn");
    await waitFor(() => argvRecords(z.dirs.game).length === 1, { what: "the game to start" });
    const pid = Number(/\d+/.exec(argvRecords(z.dirs.game)[0])[0]);
    assert.deepEqual(await argvOf(z.dirs.game, pid), ["+connect", address]);
    assert.match(address, /^127\.0\.0\.1:2791[01]$/);
    assert.equal((await screen(z)).status, READY);

    await z.click(".back-btn");
    await z.waitForText(".deploy-btn .btn-text", "LAUNCH ZARN");
  });
});
