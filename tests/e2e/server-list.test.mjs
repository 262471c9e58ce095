// The server browser in the real window: the fake server-list page, fake game servers on
// loopback (one silent, one with an empty host name), the detail view and the join.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { FAKE_GAME, argvOf, argvRecords } from "./lib/game.mjs";
import { openLauncher, waitFor } from "./lib/harness.mjs";
import { serverListPage } from "./lib/server-list-page.mjs";

const img = '<img src=x onerror="window.__hit=1">';
const rows = [
  { addr: "127.0.0.1:27910", name: "Zarn Alpha", map: "q2dm1", players: "1/16" },
  { addr: "127.0.0.1:27911" },
  { addr: "127.0.0.1:27912" },
  { addr: "127.0.0.1:27913" },
  { addr: "127.0.0.1:27914", name: "&lt;b&gt;Charlie&lt;/b&gt;", map: "q2dm3", players: "5/16" },
];
const gameServers = [
  ["--port", 27910, "--hostname", "Alpha Live", "--map", "q2dm8", "--player", "Ana", "--player", "Bo", "--player", img],
  ["--port", 27911, "--hostname", "Bravo", "--map", "q2dm2", "--maxclients", 8],
  ["--port", 27912, "--fault", "silent"],
  ["--port", 27913, "--hostname", "", "--map", "base1", "--players", 2],
  ["--port", 27914, "--hostname", "<b>Charlie</b>", "--map", "city3", "--player", "Cy"],
];

// One line per card: name | address | badge | details | online/offline.
const readCards = `return [...document.querySelectorAll(".server-grid > .server-card")].map((c) => [
  c.querySelector(".server-name").textContent,
  c.querySelector(".server-addr").textContent,
  c.querySelector(".player-count-badge .value").textContent,
  c.querySelector(".loading-bar") ? "~" : c.querySelector(".server-details").textContent,
  c.classList.contains("offline") ? "offline" : "online",
].join(" | "));`;

const card = {
  alphaScraped: "Zarn Alpha | 127.0.0.1:27910 | 1/16 | MAP:q2dm1 | online",
  alpha: "Alpha Live | 127.0.0.1:27910 | 3/16 | MAP:q2dm8 | online",
  scanning: (port) => `SCANNING... | 127.0.0.1:${port} | -/- | ~ | online`,
  bravo: "Bravo | 127.0.0.1:27911 | 0/8 | MAP:q2dm2 | online",
  failed: "Unknown Outpost | 127.0.0.1:27912 | -/- | FAIL | offline",
  outpost: "Unknown Outpost | 127.0.0.1:27913 | 2/16 | MAP:base1 | online",
  charlieScraped: "<b>Charlie</b> | 127.0.0.1:27914 | 5/16 | MAP:q2dm3 | online",
  charlie: "<b>Charlie</b> | 127.0.0.1:27914 | 1/16 | MAP:city3 | online",
};
// The list after each reply of a load; the host answers in address order, the silent server after 3 s.
const progression = [
  [card.alphaScraped, card.scanning(27911), card.scanning(27912), card.scanning(27913), card.charlieScraped],
  [card.charlieScraped, card.alpha, card.scanning(27911), card.scanning(27912), card.scanning(27913)],
  [card.charlieScraped, card.alpha, card.bravo, card.scanning(27912), card.scanning(27913)],
  [card.charlieScraped, card.alpha, card.bravo, card.failed, card.scanning(27913)],
  [card.charlieScraped, card.alpha, card.outpost, card.bravo, card.failed],
  [card.alpha, card.outpost, card.charlie, card.bravo, card.failed],
];
const settled = progression.at(-1);

describe("server browser", () => {
  let z;
  const pageDir = mkdtempSync(join(tmpdir(), "zarn-list-page-"));
  before(async () => {
    writeFileSync(join(pageDir, "page.html"), serverListPage(rows));
    z = await openLauncher({
      game: { "quake2.exe": FAKE_GAME },
      // Another version: the check leaves an update pending, the mode a join takes precedence over.
      remoteFiles: { "version.json": { version: "1.0.2", files: [] } },
      serverList: ["--page", join(pageDir, "page.html")],
      gameServers,
    });
  });
  after(async () => {
    await z?.close();
    rmSync(pageDir, { recursive: true, force: true });
  });

  const cards = () => z.script(readCards);
  const shot = async (name) => {
    // The look's own transitions settle first.
    await z.asyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));");
    await z.freshScreenshot(name);
  };
  // The DOM's own text: what the style sheet does to it (case, fades) stays out of the checks.
  const textOf = (css) => z.script("return document.querySelector(arguments[0])?.textContent ?? null", css);
  const mainButton = () => textOf(".deploy-btn .btn-text");

  it("fills the list from the scrape and settles sorted by players, the silent server failed", async () => {
    await waitFor(async () => JSON.stringify(await cards()) === JSON.stringify(settled), {
      timeout: 15_000,
      what: "the list to settle",
    });
    assert.equal(await textOf(".section-header h3"), "Quake 2 Zarn Servers");
    assert.equal(await z.script(`return document.querySelector(".refresh-btn").title`), "Refresh Intel");
    await shot("server-list-settled");
  });

  it("redraws and sorts on every reply of a refresh, each state in turn", async (t) => {
    // Every redraw of the grid, as the page sees it; the driver's own calls wait behind the host.
    await z.script(`
      const read = () => { ${readCards} };
      window.__listStates = [];
      const grid = document.querySelector(".server-grid");
      new MutationObserver(() => {
        const now = JSON.stringify(read());
        if (window.__listStates.at(-1) !== now) window.__listStates.push(now);
      }).observe(grid, { childList: true, subtree: true, characterData: true, attributes: true });
      document.querySelector(".section-header .refresh-btn").click();`);
    await waitFor(async () => (await z.script("return window.__listStates.length")) > 0 &&
      JSON.stringify(await cards()) === JSON.stringify(settled), { timeout: 15_000, what: "the refresh to settle" });
    const seen = (await z.script("return window.__listStates")).map((s) => JSON.parse(s));

    // Replies handled in one task may share a redraw, so some states can be skipped, but the
    // order holds, and the one before the silent server's 3 s is always seen.
    const expected = progression.map((p) => JSON.stringify(p));
    let at = -1;
    for (const state of seen) {
      const i = expected.indexOf(JSON.stringify(state), at + 1);
      assert.ok(i > at, `unexpected or out-of-order state:\n${state.join("\n")}\nseen:\n${JSON.stringify(seen, null, 1)}`);
      at = i;
    }
    assert.ok(seen.some((s) => JSON.stringify(s) === expected[2]), "the list before the silent server's time-out");
    assert.deepEqual(seen.at(-1), settled);
    t.diagnostic(`states seen: ${seen.map((s) => expected.indexOf(JSON.stringify(s))).join(" ")}`);
  });

  it("opens a card's detail view with its players as text and switches the main button to join", async () => {
    await waitFor(async () => (await mainButton()) === "INICIAR UPDATE", { what: "the update to be pending" });
    await z.click(".server-grid > .server-card:nth-child(1)");
    await z.find(".server-detail-view");
    const detail = await z.script(`const v = document.querySelector(".server-detail-view");
      return {
        name: v.querySelector(".detail-server-name").textContent,
        info: [...v.querySelectorAll(".detail-info-item")].map((i) => i.textContent),
        players: [...v.querySelectorAll(".detail-player-card .player-name")].map((p) => p.textContent),
        markup: v.querySelectorAll(".detail-player-grid *:not(.detail-player-card):not(span)").length,
        hit: window.__hit ?? null,
      };`);
    assert.deepEqual(detail, {
      name: "Alpha Live",
      info: ["ADDRESS:127.0.0.1:27910", "MAP:q2dm8", "PLAYERS:3 / 16"],
      players: ["Ana", "Bo", img],
      markup: 0,
      hit: null,
    });
    assert.equal(await mainButton(), "DEPLOY TO BATTLEFIELD");
    await shot("server-detail");

    // The join: the stand-in game records its arguments.
    await z.click(".deploy-btn");
    const record = await waitFor(() => argvRecords(z.dirs.game)[0], { timeout: 10_000, what: "the game to start" });
    assert.deepEqual(await argvOf(z.dirs.game, record.match(/\d+/)[0]), ["+connect", "127.0.0.1:27910"]);

    await z.click(".back-btn");
    await z.find(".server-grid");
    assert.equal(await mainButton(), "INICIAR UPDATE");
  });

  it("shows a server with an empty host name as Unknown Server", async () => {
    await z.click(".server-grid > .server-card:nth-child(2)");
    assert.equal(await textOf(".detail-server-name"), "Unknown Server");
    assert.deepEqual(
      await z.script(`return [...document.querySelectorAll(".detail-player-card .player-name")].map((p) => p.textContent)`),
      ["Player1", "Player2"],
    );
    await shot("server-detail-unknown");
    await z.click(".back-btn");
  });

  it("opens the failed server's detail with no data", async () => {
    await z.click(".server-grid > .server-card:nth-child(5)");
    const detail = await z.script(`const v = document.querySelector(".server-detail-view");
      return [v.querySelector(".detail-server-name").textContent,
        ...[...v.querySelectorAll(".detail-value")].map((e) => e.textContent), v.querySelector(".no-players").textContent];`);
    assert.deepEqual(detail, ["Unknown Server", "127.0.0.1:27912", "", " / ", "No active units detected."]);
    await z.click(".back-btn");
  });
});
