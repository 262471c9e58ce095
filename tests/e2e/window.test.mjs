// The window and the embedded page of the test build, driven for real.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { imageSize, openLauncher, pixel, repoRoot, screenPixel, waitFor, x } from "./lib/harness.mjs";

describe("window", () => {
  let z;
  before(async () => {
    z = await openLauncher({ game: { "quake2.exe": "not really a game\n" } });
  });
  after(() => z?.close());

  it("opens at 1000 × 650 without decorations, titled, focused, with an alpha channel", async () => {
    const w = await z.window();
    const g = await w.geometry();
    assert.deepEqual([g.width, g.height, g.mapState], [1000, 650, "IsViewable"]);
    assert.equal(g.depth, 32, "an RGBA visual, for the transparent window");
    assert.equal(await w.title(), "Zarn Launcher");
    const motif = await w.motifHints();
    assert.ok(motif && motif.flags & 2, "Motif decorations hint set");
    assert.equal(motif.decorations, 0);
    assert.deepEqual(await w.frameExtents(), [0, 0, 0, 0], "the window manager drew no frame");
    assert.equal((await x("xdotool", "getactivewindow")).trim(), w.id, "takes the focus at start");
  });

  it("has a taskbar entry with the built-in 32 × 32 icon", async () => {
    const w = await z.window();
    assert.ok(!(await w.netState()).includes("_NET_WM_STATE_SKIP_TASKBAR"));
    const icons = await w.icons();
    assert.deepEqual(icons.map((i) => [i.width, i.height]), [[32, 32]]);
    // The window icon is the raw RGBA image the executable carries, pixel for pixel (as ARGB).
    const rgba = readFileSync(join(repoRoot, "icons/32x32.rgba"));
    const argb = [];
    for (let i = 0; i < rgba.length; i += 4) argb.push(((rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]) >>> 0);
    assert.ok(icons[0].argb.every((v, k) => v === argb[k]), "icon pixels differ from icons/32x32.rgba");
  });

  it("cannot be resized, neither by a size request nor by the window manager's resize drag", async () => {
    const w = await z.window();
    assert.deepEqual(await w.normalHints(), { min: [1000, 650], max: [1000, 650] });

    await w.requestSize(1200, 800);
    let g = await w.geometry();
    assert.deepEqual([g.width, g.height], [1000, 650]);

    // Openbox resizes any window with Alt + right-button drag; size hints must stop it.
    await w.drag(900, 600, 150, 100, { button: 3, keys: ["alt"] });
    g = await w.geometry();
    assert.deepEqual([g.width, g.height], [1000, 650]);
  });

  it("loads the page document from the application scheme", async () => {
    const page = await z.script(`return {
      origin: location.origin, protocol: location.protocol, host: location.host, path: location.pathname,
      script: document.querySelector('script[type="module"]')?.src,
      style: document.querySelector('link[rel="stylesheet"]')?.href,
      lang: document.documentElement.lang,
      layers: getComputedStyle(document.querySelector('.scanlines')).pointerEvents,
      logo: document.querySelector('img.community-logo[alt="Zarn Morvik"]')?.naturalWidth,
    }`);
    assert.equal(page.protocol, "zarn:");
    assert.equal(page.host, "localhost");
    assert.match(page.path, /^\/(index\.html)?$/);
    assert.match(page.script, /^zarn:\/\/localhost\/assets\/index-[\w-]+\.js$/);
    assert.match(page.style, /^zarn:\/\/localhost\/assets\/index-[\w-]+\.css$/);
    assert.equal(page.lang, "en");
    // The module ran (React rendered), the style sheet applied, the SVG logo decoded.
    assert.equal(await z.text(".hero-text h2"), "ZARN BRISVEL");
    assert.equal(page.layers, "none");
    assert.ok(page.logo > 0, "logo drawn");
    // The test build's page asks the loopback remote folder for its manifest.
    await waitFor(() => z.remote.requests.some((r) => r.rel === "version.json"), { what: "the remote manifest's request" });
  });

  it("answers the page's fetch from the embedded files, and any other path with the page document", async () => {
    const got = await z.asyncScript(`const done = arguments[0];
      const get = async (path) => {
        const r = await fetch(path);
        const bytes = new Uint8Array(await r.arrayBuffer());
        let h = 0x811c9dc5;
        for (const b of bytes) h = Math.imul(h ^ b, 0x01000193) >>> 0;
        return { status: r.status, type: r.headers.get("content-type"), length: bytes.length, fnv: h };
      };
      Promise.all(["/index.html", "/missing.png", "/a/b/", "/logo-zarn-temp.svg", "/version.json"].map(get))
        .then(done, (e) => done(String(e)));`);
    const fnv = (bytes) => {
      let h = 0x811c9dc5;
      for (const b of bytes) h = Math.imul(h ^ b, 0x01000193) >>> 0;
      return h;
    };
    const [index, missing, dir, logo, manifest] = got;
    assert.equal(index.status, 200);
    assert.match(index.type, /^text\/html/);
    for (const other of [missing, dir]) assert.deepEqual(other, index);
    const svg = readFileSync(join(repoRoot, "ui/public/logo-zarn-temp.svg"));
    assert.deepEqual(logo, { status: 200, type: "image/svg+xml", length: svg.length, fnv: fnv(svg) });

    const versionFile = join(repoRoot, "ui/public/version.json");
    if (existsSync(versionFile)) {
      const bytes = readFileSync(versionFile);
      assert.deepEqual(manifest, { status: 200, type: "application/json", length: bytes.length, fnv: fnv(bytes) });
    } else {
      assert.deepEqual(manifest, index, "no manifest in the page yet: the page document instead");
    }
  });

  it("round-trips a bridge call from a page script", async () => {
    assert.deepEqual(await z.invoke("file_exists", { path: "quake2.exe" }), { ok: true, value: true });
    assert.deepEqual(await z.invoke("file_exists", { path: "no-such-file.pak" }), { ok: true, value: false });
  });

  it("rejects an unknown command with its name, as a plain string", async () => {
    assert.deepEqual(await z.invoke("definitely_not_a_command", {}), {
      ok: false,
      error: "Command definitely_not_a_command not found",
    });
  });

  it("saves screenshots of the page and of the window on the desktop", async () => {
    const page = await z.screenshot("window-page");
    // One opaque block of a known colour, the rest of the page hidden: independent of the look.
    // Not by visibility, which the look's "transition: all" would hold back for a moment.
    await z.script(`
      document.getElementById("root").style.display = "none";
      const b = document.createElement("div");
      b.id = "zarn-test-block";
      b.style.cssText = "position:fixed;left:500px;top:200px;width:120px;height:80px;background:rgb(20,24,31)";
      document.body.appendChild(b);`);
    assert.ok(existsSync(page));
    assert.deepEqual(await imageSize(page), { width: 1000, height: 650 });

    // The composed window lags the page by a frame or more: wait for the one with the block.
    let shot;
    await waitFor(async () => {
      shot = await z.screenshotWindow("window-desktop");
      return (await pixel(shot, 560, 240)).join() === "20,24,31";
    }, { timeout: 5_000, what: "the block in the window as composed" });
    await z.script(`document.getElementById("zarn-test-block").remove(); document.getElementById("root").style.display = "";`);
    assert.deepEqual(await imageSize(shot), { width: 1000, height: 650 });
    // The block is opaque; where the page paints nothing the desktop shows through
    // (without the alpha channel or the compositor it would be black).
    assert.deepEqual(await pixel(shot, 560, 240), [20, 24, 31]);
    const g = await (await z.window()).geometry();
    assert.ok(g.x > 0 && g.y > 0, "some desktop visible beside the window");
    const desktop = await screenPixel(g.x - 1, g.y - 1);
    assert.notDeepEqual(desktop, [0, 0, 0], "the compositor paints a desktop");
    assert.deepEqual(await pixel(shot, 990, 640), desktop);
  });

  it("ends with exit code 0 when the session closes the window", async () => {
    const exit = await z.close();
    z = undefined;
    assert.deepEqual(exit, { code: 0, signal: null });
  });
});
