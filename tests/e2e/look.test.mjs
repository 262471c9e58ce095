// The screen's look in the real window: computed styles that carry meaning, the fixed boxes,
// the bundled fonts, the page's own requests, and screenshots of each state to look at.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openLauncher, pixel, pixels, waitFor } from "./lib/harness.mjs";
import { serverListPage } from "./lib/server-list-page.mjs";

const LONG_NAME = "Zarn Deathmatch Central of the Very Long Name Division";
const MOTD = "Nueva versión disponible: mapas nuevos, texturas en alta resolución y un servidor de entrenamiento. ".repeat(4);

// One row without a scraped name on a server that never answers (its card shows the loading
// bar, then "FAIL"), one with a long name and seven players, six more to overflow the list.
const listPage = () =>
  serverListPage([
    { addr: "127.0.0.1:27909", name: "" },
    { addr: "127.0.0.1:27910", name: LONG_NAME, map: "q2dm1", players: "7/16" },
    ...Array.from({ length: 6 }, (_, i) => ({ addr: `127.0.0.1:${27911 + i}`, name: `Zarn Outpost ${i + 1}`, map: "q2dm8", players: "1/16" })),
  ]);

// "#rrggbb[aa]" → [r, g, b, a]; computed colours "rgb(…)"/"rgba(…)" → the same, in order of appearance.
const hex = (h) => {
  const n = h.slice(1);
  const p = [0, 2, 4, 6].map((i) => parseInt(n.slice(i, i + 2) || "ff", 16));
  return [p[0], p[1], p[2], p[3] / 255];
};
const colours = (text) =>
  [...text.matchAll(/rgba?\(([^)]*)\)/g)].map((m) => {
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p[3] ?? 1];
  });
function assertColours(actual, expected, what) {
  const got = colours(actual);
  const want = expected.map(hex);
  const close = got.length === want.length && got.every((c, i) => c.every((v, j) => Math.abs(v - want[i][j]) <= (j === 3 ? 0.01 : 0)));
  assert.ok(close, `${what}: ${actual} is not ${expected.join(", ")}`);
}

// A computed value is equal to a text, matches a pattern, or holds these colours (and patterns) in order.
function assertStyle(actual, want, what) {
  for (const [prop, w] of Object.entries(want)) {
    const v = actual[prop];
    if (typeof w === "string") assert.equal(v, w, `${what} ${prop}`);
    else if (w instanceof RegExp) assert.match(v, w, `${what} ${prop}`);
    else {
      assertColours(v, w.filter((c) => typeof c === "string"), `${what} ${prop}`);
      for (const r of w.filter((c) => c instanceof RegExp)) assert.match(v, r, `${what} ${prop}`);
    }
  }
}

const LIFTED = "matrix(1, 0, 0, 1, 0, -2)";
const GRADIENT = /^linear-gradient\(135deg, /;
// The main button's three modes: the button at rest and under the mouse, and its text colour.
const BUTTON = {
  launch: {
    css: ".deploy-btn",
    text: "LAUNCH ZARN",
    rest: { "background-color": ["#556b2f"], "background-image": "none", transform: "none", "border-top-width": "0px" },
    hover: { "background-color": ["#6a853a"], transform: LIFTED, "box-shadow": ["#556b2f66", /0px 5px 15px/] },
    colour: ["#ffffff"],
  },
  update: {
    css: ".deploy-btn.update-mode",
    text: "INICIAR UPDATE",
    rest: {
      "background-color": ["#ffc107"],
      "background-image": "none",
      "border-top-width": "2px",
      "border-top-color": ["#ffc107"],
      "box-shadow": ["#ffc1074d", /0px 0px 20px/],
    },
    hover: { "background-image": ["#ffc1074d", "#ff980033", GRADIENT], transform: LIFTED, "box-shadow": ["#ffc10780", /0px 0px 30px/] },
    colour: ["#000000"],
  },
  deploy: {
    css: ".deploy-btn.deploy-mode",
    text: "DEPLOY TO BATTLEFIELD",
    rest: {
      "background-image": ["#00ff8833", "#00c8641a", GRADIENT],
      "border-top-width": "2px",
      "border-top-color": ["#00ff88"],
      "box-shadow": ["#00ff884d", /0px 0px 20px/],
    },
    hover: { "background-image": ["#00ff884d", "#00c86433", GRADIENT], transform: LIFTED, "box-shadow": ["#00ff8880", /0px 0px 30px/] },
    colour: ["#ffffff"],
  },
};

describe("look", () => {
  let z;
  let scratch;

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), "zarn-look-"));
    const page = join(scratch, "list.html");
    writeFileSync(page, listPage());
    z = await openLauncher({
      remoteFiles: { "version.json": { version: "1.0.1", motd: MOTD, files: [] } },
      serverList: ["--page", page],
      gameServers: [
        ["--port", "27909", "--fault", "silent"],
        ["--port", "27910", "--hostname", LONG_NAME, "--map", "q2dm1", "--players", "7"],
        ["--port", "27911", "--count", "6", "--hostname", "Zarn Outpost", "--map", "q2dm8", "--players", "1"],
      ],
    });
  });
  after(async () => {
    await z?.close();
    rmSync(scratch, { recursive: true, force: true });
  });

  // Computed values of the first element that matches, after its transitions have run.
  async function style(css, props, pseudo = null) {
    await settle(css);
    return z.script(
      `const [css, props, pseudo] = arguments;
       const cs = getComputedStyle(document.querySelector(css), pseudo);
       return Object.fromEntries(props.map((p) => [p, cs.getPropertyValue(p)]));`,
      css,
      props,
      pseudo,
    );
  }

  // Two frames for a state change to start its transitions, then their end.
  function settle(css) {
    return z.asyncScript(
      `const [css, done] = arguments;
       requestAnimationFrame(() => requestAnimationFrame(() => {
         const el = document.querySelector(css);
         const runs = el ? el.getAnimations({ subtree: true }).filter((a) => a instanceof CSSTransition) : [];
         Promise.all(runs.map((a) => a.finished.catch(() => {}))).then(() => done());
       }));`,
      css,
    );
  }

  const shot = (name) => z.freshScreenshot(name);

  // The rows between two cards of the list, inside its visible part, are the panel's plain
  // colour in a captured frame: an earlier frame of the list left under or over the present one
  // puts card borders and texts there.
  async function assertPlainGaps(file, what) {
    const { cards, grid } = await z.script(
      `const r = (e) => { const b = e.getBoundingClientRect(); return { left: b.left, top: b.top, right: b.right, bottom: b.bottom }; };
       return { cards: [...document.querySelectorAll(".server-card")].map(r), grid: r(document.querySelector(".server-grid")) };`,
    );
    const rows = cards.slice(1).map((c, i) => Math.round((cards[i].bottom + c.top) / 2)).filter((y) => y > grid.top + 1 && y < grid.bottom - 1);
    assert.ok(rows.length >= 3, `${what}: gaps in view ${rows}`);
    const left = Math.ceil(cards[0].left) + 2;
    const width = Math.floor(cards[0].right) - 2 - left;
    for (const y of rows) {
      const off = (await pixels(file, left, y, width)).filter((p) => p.some((v, i) => Math.abs(v - [24, 24, 30][i]) > 4));
      assert.equal(off.length, 0, `${what}: ${off.length} of ${width} pixels between the cards at y ${y} are not the panel's colour (${off.slice(0, 3).join(" ")})`);
    }
  }

  function box(css) {
    return z.script(
      `const e = document.querySelector(arguments[0]);
       const r = e.getBoundingClientRect();
       return { x: r.x, y: r.y, width: r.width, height: r.height, right: r.right, bottom: r.bottom,
                clientWidth: e.clientWidth, clientHeight: e.clientHeight, offsetWidth: e.offsetWidth,
                scrollWidth: e.scrollWidth, scrollHeight: e.scrollHeight };`,
      css,
    );
  }

  async function hover(css) {
    await z.driver.actions().move({ origin: await z.find(css) }).perform();
    await settle(css);
  }

  // The gap between the two columns: nothing there reacts to the mouse.
  async function hoverNothing(settleOn) {
    // Through a second point: after an element click the driver may take the pointer to be at
    // the resting point already and send no move, which would leave the element hovered.
    await z.driver.actions().move({ x: 499, y: 299 }).move({ x: 500, y: 300 }).perform();
    if (settleOn) await settle(settleOn);
  }

  async function reloadWith(manifest) {
    z.remote.put("version.json", manifest);
    await z.script("location.reload()");
    await z.waitForPage();
  }

  const mainButton = async (extra, text) => {
    const css = `.deploy-btn${extra}`;
    await z.find(css, 15_000);
    await z.waitForText(`${css} .btn-text`, text);
  };

  // One mode of the main button, at rest and under the mouse, with a screenshot of each.
  async function checkButton(mode) {
    const b = BUTTON[mode];
    await mainButton(b.css.slice(".deploy-btn".length), b.text);
    await hoverNothing(b.css);
    const props = (w) => Object.keys(w);
    assertStyle(await style(b.css, props(b.rest)), b.rest, `${mode} at rest`);
    assertStyle(await style(`${b.css} .btn-text`, ["color"]), { color: b.colour }, `${mode} text`);
    await shot(`look-${mode}`);
    await hover(b.css);
    assertStyle(await style(b.css, props(b.hover)), b.hover, `${mode} under the mouse`);
    assertStyle(await style(`${b.css} .btn-text`, ["color"]), { color: b.colour }, `${mode} text under the mouse`);
    await shot(`look-${mode}-hover`);
    await hoverNothing(b.css);
  }

  describe("in launch mode", () => {
    before(async () => {
      await mainButton(":not(.update-mode):not(.deploy-mode)", "LAUNCH ZARN");
      await z.waitForText(".status-value", "JUEGO ACTUALIZADO. LISTO PARA EL COMBATE SOLDADO.");
      await z.asyncScript("document.fonts.ready.then(() => arguments[0]())");
    });

    it("fills the 1000 × 650 window with the framed console", async () => {
      assert.deepEqual(await z.script("return [innerWidth, innerHeight]"), [1000, 650]);
      const c = await box(".container");
      assert.deepEqual([c.x, c.y, c.width, c.height], [0, 0, 1000, 650]);
      const s = await style(".container", ["border-top-width", "border-top-color", "background-color", "color", "box-sizing"]);
      assert.equal(s["border-top-width"], "1px");
      assertColours(s["border-top-color"], ["#333333"], "frame line");
      assertColours(s["background-color"], ["#0f0f13"], "background");
      assertColours(s.color, ["#e0e0e0"], "text");
      // The overlays cover the whole frame, under every band, and let the mouse through.
      for (const [css, level] of [[".scanlines", "10"], [".vignette", "11"], [".header-bar", "20"], [".main-grid", "20"], [".footer-bar", "20"]]) {
        assert.equal((await style(css, ["z-index"]))["z-index"], level, css);
      }
      for (const css of [".scanlines", ".vignette"]) {
        const o = await box(css);
        assert.deepEqual([o.width, o.height], [998, 648], css);
        assert.equal((await style(css, ["pointer-events"]))["pointer-events"], "none", css);
      }
      await shot("look-main");
    });

    it("fixes the bands and the main button to their sizes", async () => {
      for (const [css, height] of [[".header-bar", 40], [".footer-bar", 40], [".deploy-btn", 60]]) {
        assert.equal((await box(css)).height, height, css);
      }
      const button = await box(".deploy-btn");
      const wrapper = await box(".action-wrapper");
      assert.equal(button.width, wrapper.width);
      const logo = await box(".community-logo");
      assert.deepEqual([logo.width, Math.round(logo.height)], [250, 101]);
    });

    it("cuts the corners of the right column and the main button, and blurs what lies behind the column", async () => {
      // Hard black and white stripes under the bands, over the overlays: what the engine paints shows plainly.
      await z.script(
        `const p = document.createElement("div");
         p.id = "stripes";
         p.style.cssText = "position: absolute; inset: 0; z-index: 15; background: repeating-linear-gradient(#fff 0 4px, #000 4px 8px)";
         document.querySelector(".container").appendChild(p);`,
      );
      const panel = await box(".ops-panel");
      const list = await box(".server-list-container");
      const button = await box(".deploy-btn");
      const rows = Array.from({ length: 8 }, (_, i) => list.bottom + 4 + i);
      assert.ok(rows.at(-1) < button.y - 4, "room between the list and the button");
      let file;
      const at = (px, py) => pixel(file, Math.round(px), Math.round(py));
      const spread = async (px, ys) => {
        const grey = await Promise.all(ys.map(async (py) => (await at(px, py))[0]));
        return Math.max(...grey) - Math.min(...grey);
      };
      // Beside the column the stripes are raw, once the frame with them has been drawn.
      await waitFor(async () => {
        file = await z.screenshot("look-stripes");
        return (await spread(500, rows)) > 200;
      }, { timeout: 5_000, what: "raw stripes between the columns" });
      await z.script('document.getElementById("stripes").remove()');
      // Behind the column they are blurred into one grey.
      const blurred = await spread(panel.x + panel.width / 2, rows);
      assert.ok(blurred < 25, `stripes behind the column vary by ${blurred}`);
      // The cut corners of the column show the raw stripes; beside them the column paints.
      for (const [cx, cy] of [[panel.x + 3, panel.y + 3], [panel.right - 3, panel.bottom - 3]]) {
        assert.deepEqual(await at(cx, cy), await at(500, cy), `column corner ${cx},${cy}`);
      }
      assert.notDeepEqual(await at(panel.x + 40, panel.y + 2), await at(500, panel.y + 2));
      // The button: olive but at its two cut corners.
      const olive = [0x55, 0x6b, 0x2f];
      assert.deepEqual(await at(button.x + 30, button.y + 3), olive);
      assert.deepEqual(await at(button.right - 3, button.y + 3), olive);
      assert.deepEqual(await at(button.x + 3, button.bottom - 3), olive);
      assert.notDeepEqual(await at(button.x + 2, button.y + 2), olive);
      assert.notDeepEqual(await at(button.right - 2, button.bottom - 2), olive);
    });

    it("never scrolls the page itself", async () => {
      const r = await z.script(
        `const tall = document.createElement("div");
         tall.style.cssText = "height: 3000px; width: 3000px";
         document.body.appendChild(tall);
         window.scrollTo(2000, 2000);
         const out = [scrollX, scrollY, document.documentElement.clientWidth, document.documentElement.clientHeight];
         tall.remove();
         return out;`,
      );
      assert.deepEqual(r, [0, 0, 1000, 650]);
    });

    it("lets no text be selected", async () => {
      const dragOverText = async () => {
        await z.script("getSelection().removeAllRanges()");
        const from = await z.find(".hero-text h2");
        const to = await z.find(".status-value");
        await z.driver.actions().move({ origin: from, x: -100 }).press().move({ origin: to, x: 60 }).release().perform();
        await z.driver.actions().doubleClick(to).perform();
        return z.script("return getSelection().toString()");
      };
      // The same gesture does select once the rule is overridden.
      await z.script(
        `const s = document.createElement("style");
         s.id = "select-probe";
         s.textContent = "* { -webkit-user-select: text !important; user-select: text !important; }";
         document.head.appendChild(s);`,
      );
      assert.notEqual(await dragOverText(), "");
      await z.script('document.getElementById("select-probe").remove()');
      assert.equal(await dragOverText(), "");
      assert.equal((await style("body", ["-webkit-user-select"]))["-webkit-user-select"], "none");
    });

    it("draws its texts in the bundled faces, in the family each element asks for", async () => {
      const mono = ".app-status, .panel-header h4, .terminal-log, .footer-bar, .server-addr".split(", ");
      const sans = ["body", ".deploy-btn", ".status-value", ".hero-text h2"];
      for (const css of mono) assert.match((await style(css, ["font-family"]))["font-family"], /^"?Share Tech Mono"?, monospace$/, css);
      for (const css of sans) assert.match((await style(css, ["font-family"]))["font-family"], /^"?Rajdhani"?, sans-serif$/, css);
      // The window buttons keep the web view's own button face.
      assert.doesNotMatch((await style(".control-btn", ["font-family"]))["font-family"], /Rajdhani|Share Tech Mono/);

      // WebKit loads a face only when some text needs it: these are the faces on screen.
      const faces = await z.script(
        `return [...document.fonts].map((f) => ({ family: f.family.replace(/"/g, ""), weight: f.weight, status: f.status }));`,
      );
      const loaded = faces.filter((f) => f.status === "loaded").map((f) => `${f.family} ${f.weight}`);
      for (const face of ["Rajdhani 500", "Rajdhani 700", "Share Tech Mono 400"]) assert.ok(loaded.includes(face), `${face} in ${loaded}`);
      assert.ok(!faces.some((f) => f.status === "error"), JSON.stringify(faces));
      // Their only sources are the bundled files: no local() face of the system stands in.
      const sources = await z.script(
        `return [...document.styleSheets].flatMap((s) => [...s.cssRules]).filter((r) => r instanceof CSSFontFaceRule).map((r) => r.style.getPropertyValue("src"));`,
      );
      assert.equal(sources.length, 7);
      for (const src of sources) assert.match(src, /^url\("?\/assets\/[\w-]+\.woff2"?\) format\("woff2"\)$/, src);
    });

    it("requests nothing from any host but its own origin and the configured remote addresses", async () => {
      // WebKit keeps no resource timing for the application's own scheme, so the loads are read
      // where they come from: the document, its elements, every url() of its sheets, and any
      // http(s) load the page made (those do get timing entries).
      const { page, urls } = await z.script(
        `const origin = (s) => { const x = new URL(s); return x.protocol + "//" + x.host; };
         const urls = [location.href];
         for (const e of document.querySelectorAll("script[src], link[href], img[src], source[src], iframe[src], object[data]"))
           urls.push(e.src || e.href || e.data);
         for (const sheet of document.styleSheets) {
           for (const rule of sheet.cssRules)
             for (const m of rule.cssText.matchAll(/url\\(\\s*["']?([^"')\\s]+)/g)) urls.push(new URL(m[1], sheet.href ?? location.href).href);
         }
         for (const e of performance.getEntriesByType("resource")) urls.push(e.name);
         return { page: origin(location.href), urls };`,
      );
      for (const end of [/\.js$/, /\.css$/, /\/logo-zarn-temp\.svg$/, /\.woff2$/]) assert.ok(urls.some((u) => end.test(u)), `${end} in ${urls}`);
      for (const u of urls) {
        const x = new URL(u);
        assert.equal(`${x.protocol}//${x.host}`, page, u);
      }
      // Remote data comes through the host (whose scopes admit only the configured addresses):
      // the manifest from the remote folder on loopback.
      assert.ok(z.remote.requests.some((r) => r.rel === "version.json"));
      assert.ok(z.remote.requests.every((r) => r.headers.host === `127.0.0.1:${z.remote.port}`));
    });

    it("shows the main button olive, lighter and lifted under the mouse", () => checkButton("launch"));

    it("lights the window buttons and the refresh button under the mouse", async () => {
      const turned = /^matrix\(-1, [-\de.]+, [-\de.]+, -1, 0, 0\)$/;
      for (const [css, rest, lit] of [
        [".control-btn.minimize", { color: ["#888888"] }, { color: ["#e0e0e0"] }],
        [".control-btn.close", { color: ["#888888"], "text-shadow": "none" }, { color: ["#ff3333"], "text-shadow": ["#ff3333", /0px 0px 8px/] }],
        [".section-header .refresh-btn", { opacity: "0.7", transform: "none" }, { opacity: "1", transform: turned, "background-color": ["#4ade801a"] }],
      ]) {
        assertStyle(await style(css, Object.keys(rest)), rest, `${css} at rest`);
        await hover(css);
        assertStyle(await style(css, Object.keys(lit)), lit, `${css} under the mouse`);
        await hoverNothing(css);
      }
    });

    it("keeps the status text white and still", async () => {
      const s = await style(".status-value.normal", ["color", "text-shadow", "animation-name"]);
      assertColours(s.color, ["#e0e0e0"], "status");
      assert.deepEqual([s["text-shadow"], s["animation-name"]], ["none", "none"]);
    });

    it("styles the footer links and their 14 px icons in the current text colour", async () => {
      const icon = await box(".social-item .icon");
      assert.deepEqual([icon.width, icon.height], [14, 14]);
      const item = await style(".social-item", ["color", "text-decoration-line", "cursor"]);
      assertColours(item.color, ["#888888"], "footer item");
      assert.equal(item["text-decoration-line"], "none");
      assert.equal(item.cursor, "pointer");
      assert.equal((await style(".social-item .icon", ["stroke"])).stroke, item.color);
      await hover(".social-item");
      const lit = await style(".social-item", ["color", "text-shadow"]);
      assertColours(lit.color, ["#ffc107"], "footer item under the mouse");
      assert.equal((await style(".social-item .icon", ["stroke"])).stroke, lit.color);
      await hoverNothing(".social-item");
    });
  });

  describe("with an update pending", () => {
    before(async () => {
      await reloadWith({ version: "1.0.2", motd: MOTD, files: [] });
      await mainButton(".update-mode", "INICIAR UPDATE");
      await z.find(".status-value.alert");
    });

    it("turns the main button solid gold with black text, a translucent gradient under the mouse", () => checkButton("update"));

    it("shows the status in gold with a glow, pulsing", async () => {
      const s = await style(".status-value.alert", ["color", "text-shadow", "animation-name", "animation-duration", "animation-iteration-count", "animation-direction"]);
      assertColours(s.color, ["#ffc107"], "alert");
      assertColours(s["text-shadow"], ["#ffc10766"], "glow");
      assert.match(s["text-shadow"], /0px 0px 10px/);
      assert.deepEqual(
        [s["animation-name"], s["animation-duration"], s["animation-iteration-count"], s["animation-direction"]],
        ["pulse", "1s", "infinite", "alternate"],
      );
    });

    it("keeps a long message inside the log, at most 150 px high, scrolling", async () => {
      await z.find(".remote-msg");
      const log = await box(".terminal-log");
      assert.ok(log.height <= 150, `log ${log.height} px`);
      assert.ok(log.scrollHeight > log.clientHeight, `log content ${log.scrollHeight} in ${log.clientHeight}`);
      assert.equal((await style(".terminal-log", ["overflow-y"]))["overflow-y"], "auto");
      assertColours((await style(".remote-msg", ["color"])).color, ["#ffc107"], "message line");
      // The column still holds everything: the status box stays below the log, inside the band.
      const status = await box(".status-display");
      const grid = await box(".main-grid");
      assert.ok(status.y >= log.bottom && status.bottom <= grid.bottom, JSON.stringify({ log, status, grid }));
    });
  });

  describe("server browser", () => {
    it("shows a waiting card with the moving loading bar", async () => {
      // A fresh load: the server that never answers keeps its card waiting for its time-out.
      await z.click(".section-header .refresh-btn");
      await hoverNothing(".section-header .refresh-btn");
      await z.find(".server-card .loading-bar", 10_000);
      const s = await style(".loading-bar", ["height", "animation-name", "animation-duration", "animation-timing-function", "animation-iteration-count", "background-size"]);
      assert.equal(s.height, "4px");
      assert.deepEqual(
        [s["animation-name"], s["animation-duration"], s["animation-timing-function"], s["animation-iteration-count"]],
        ["loading", "1.5s", "linear", "infinite"],
      );
      await shot("look-list-scanning");
    });

    it("lists online and offline cards in a scrolling column of at most 360 px", async () => {
      await waitFor(async () => (await z.script(`return document.querySelectorAll(".server-card").length === 8 && !!document.querySelector(".server-card.offline .error-text") && !document.querySelector(".loading-bar")`)), {
        timeout: 20_000,
        what: "eight cards, one of them offline",
      });
      await assertPlainGaps(await shot("look-list"), "the list");

      const grid = await box(".server-grid");
      assert.ok(grid.height <= 360, `grid ${grid.height} px`);
      assert.ok(grid.scrollHeight > grid.clientHeight, "the cards overflow the column");
      assert.equal((await style(".server-grid", ["overflow-y"]))["overflow-y"], "auto");
      // The green 8 px scrollbar of the web view's scrollbar styling.
      assert.equal(grid.offsetWidth - grid.clientWidth, 8);
      assertColours((await style(".server-grid", ["background-color"], "::-webkit-scrollbar-thumb"))["background-color"], ["#4ade80"], "thumb");
      const container = await box(".server-list-container");
      assert.ok(container.height <= 400, `list ${container.height} px`);

      const online = await style(".server-card.online", ["border-top-color", "background-color", "box-shadow", "opacity"]);
      assertColours(online["border-top-color"], ["#4ade80"], "online border");
      assertColours(online["background-color"], ["#001e0099"], "online fill");
      assertColours(online["box-shadow"], ["#4ade8033"], "online glow");
      assert.equal(online.opacity, "1");
      const offline = await style(".server-card.offline", ["border-top-color", "opacity"]);
      assertColours(offline["border-top-color"], ["#663333"], "offline border");
      assert.equal(offline.opacity, "0.7");
      const fail = await style(".error-text", ["color", "animation-name", "animation-duration", "animation-iteration-count"]);
      assertColours(fail.color, ["#ff4444"], "FAIL");
      assert.deepEqual([fail["animation-name"], fail["animation-duration"], fail["animation-iteration-count"]], ["blink", "1s", "infinite"]);

      // Offline is sorted last: scrolled into view, and under the mouse it keeps its border and opacity.
      await z.script(`document.querySelector(".server-card.offline").scrollIntoView({ block: "end" })`);
      await hover(".server-card.offline");
      const lit = await style(".server-card.offline", ["border-top-color", "opacity", "background-color", "box-shadow"]);
      assertColours(lit["border-top-color"], ["#663333"], "offline border under the mouse");
      assert.equal(lit.opacity, "0.7");
      assertColours(lit["background-color"], ["#002800cc"], "fill under the mouse");
      assertColours(lit["box-shadow"], ["#4ade8033"], "glow under the mouse");
      assert.match(lit["box-shadow"], /0px 0px 10px/);
      await assertPlainGaps(await shot("look-list-offline-hover"), "the scrolled list");
      await hoverNothing(".server-card.offline");
      await z.script(`document.querySelector(".server-grid").scrollTop = 0`);
    });

    it("cuts a long server name with an ellipsis on one line and keeps the badge whole", async () => {
      const card = await z.script(
        `const card = [...document.querySelectorAll(".server-card")].find((c) => c.querySelector(".server-addr").textContent.endsWith(":27910"));
         const [name, badge] = [card.querySelector(".server-name"), card.querySelector(".player-count-badge")];
         const cs = getComputedStyle(name);
         return { name: [name.scrollWidth, name.clientWidth, name.getClientRects().length, name.getBoundingClientRect().height, parseFloat(cs.fontSize)],
                  overflow: [cs.textOverflow, cs.whiteSpace, cs.overflowX],
                  badge: [badge.scrollWidth, badge.clientWidth, badge.getBoundingClientRect().right, card.getBoundingClientRect().right],
                  text: badge.textContent };`,
      );
      const [scrollWidth, clientWidth, lines, height, fontSize] = card.name;
      assert.ok(scrollWidth > clientWidth, `name ${scrollWidth} in ${clientWidth}`);
      assert.equal(lines, 1);
      assert.ok(height < 2 * fontSize, `name ${height} px high`);
      assert.deepEqual(card.overflow, ["ellipsis", "nowrap", "hidden"]);
      assert.equal(card.text, "7/16");
      assert.ok(card.badge[0] <= card.badge[1] && card.badge[2] <= card.badge[3], JSON.stringify(card.badge));
    });
  });

  describe("detail view", () => {
    before(async () => {
      await z.script(
        `[...document.querySelectorAll(".server-card")].find((c) => c.querySelector(".server-addr").textContent.endsWith(":27910")).click()`,
      );
      await z.find(".server-detail-view");
      await waitFor(async () => (await z.script(`return document.querySelectorAll(".detail-player-card").length`)) === 7, { what: "seven player cards" });
      await z.asyncScript(
        `const done = arguments[0];
         Promise.all(document.getAnimations().map((a) => a.effect.getTiming().iterations === Infinity ? null : a.finished.catch(() => {}))).then(() => done());`,
      );
    });

    it("slides the first five player cards in one after another, the rest at once", async () => {
      const cards = await z.script(
        `return [...document.querySelectorAll(".detail-player-card")].map((c) => {
           const cs = getComputedStyle(c);
           return [cs.animationName, cs.animationDuration, cs.animationTimingFunction, cs.animationDelay, cs.animationFillMode];
         });`,
      );
      const delays = ["0.05s", "0.1s", "0.15s", "0.2s", "0.25s", "0s", "0s"];
      assert.deepEqual(cards, delays.map((d) => ["slideInLeft", "0.3s", "ease-out", d, "backwards"]));
      const view = await style(".server-detail-view", ["animation-name", "animation-duration", "animation-timing-function"]);
      assert.deepEqual(
        [view["animation-name"], view["animation-duration"], view["animation-timing-function"]],
        ["fadeIn", "0.3s", "ease-out"],
      );
      const grid = await box(".detail-player-grid");
      assert.ok(grid.height <= 200, `players ${grid.height} px`);
      assert.ok(grid.scrollHeight > grid.clientHeight, "seven cards overflow the player list");
      assert.equal(grid.offsetWidth - grid.clientWidth, 8);
      await shot("look-detail");
      await z.script(`document.querySelector(".detail-content").scrollTop = 1e6`);
      await settle(".detail-content");
      await shot("look-detail-players");
    });

    it("shifts a player card right under the mouse, the hover winning over its finished slide-in", async () => {
      await hover(".detail-player-card");
      const s = await style(".detail-player-card", ["transform", "background-color"]);
      assert.equal(s.transform, "matrix(1, 0, 0, 1, 5, 0)");
      assertColours(s["background-color"], ["#4ade801a"], "player card under the mouse");
      await hoverNothing(".detail-player-card");
    });

    it("shifts the back button left under the mouse", async () => {
      await hover(".back-btn");
      assertStyle(await style(".back-btn", ["transform", "background-color"]), { transform: "matrix(1, 0, 0, 1, -3, 0)", "background-color": ["#4ade801a"] }, "back button");
      await hoverNothing(".back-btn");
    });

    it("turns the main button into the green deploy button", () => checkButton("deploy"));
  });
});
