import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { HostContext } from "./host";
import { FakeHost, captureConsole } from "./testing/fake-host";
import {
  type ServerConfig,
  type ServerEntry,
  type ServerStatus,
  ServerList,
  loadServers,
} from "./ServerList";

interface Call {
  command: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

// A host whose calls stay outstanding until the test answers them, in any order it likes.
function fakeHost() {
  const calls: Call[] = [];
  const host = new FakeHost(
    (c) =>
      new Promise((resolve, reject) => calls.push({ command: c.name, args: c.args as Record<string, unknown>, resolve, reject })),
  );
  // The oldest outstanding call of the command (for one server when ip/port are given).
  const take = (command: string, ip?: string, port?: number): Call => {
    const i = calls.findIndex(
      (c) => c.command === command && (ip === undefined || c.args.ip === ip) && (port === undefined || c.args.port === port),
    );
    if (i < 0) throw new Error(`no outstanding ${command} ${ip ?? ""}:${port ?? ""}`);
    return calls.splice(i, 1)[0];
  };
  const outstanding = (command: string) => calls.filter((c) => c.command === command).map((c) => c.args);
  return { host, calls, take, outstanding };
}
type Fake = ReturnType<typeof fakeHost>;

const row = (ip: string, port: number, name: string | null = null, extra: Partial<ServerConfig> = {}): ServerConfig => ({
  ip,
  port,
  name,
  map: null,
  players: null,
  max_players: null,
  ...extra,
});

const status = (name: string, players: string[] = [], map = "q2dm1", max_players = 16): ServerStatus => ({
  name,
  map,
  players: players.length,
  max_players,
  ping: 0,
  players_list: players,
});

// Lets every continuation of the answered calls run.
const flush = () => new Promise((r) => setTimeout(r, 0));

// Flow tests: the list as a plain variable that every update is applied to in turn.
function listState() {
  const s = { list: [] as ServerEntry[], set: (u: (l: ServerEntry[]) => ServerEntry[]) => void (s.list = u(s.list)) };
  return s;
}

async function answer(call: Call, outcome: { ok: unknown } | { err: unknown }) {
  if ("ok" in outcome) call.resolve(outcome.ok);
  else call.reject(outcome.err);
  await flush();
}

const view = (l: ServerEntry[]) =>
  l.map((e) => ({ at: `${e.ip}:${e.port}`, loading: e.loading, error: e.error, players: e.status?.players, name: e.status?.name }));

let logs: unknown[][];
beforeEach(() => {
  logs = captureConsole();
});

describe("loadServers and queryServerEntry", () => {
  it("builds the entries in the scrape's order and queries every one after the reply, all at once", async () => {
    const h = fakeHost();
    const s = listState();
    const done = loadServers(h.host, s.set);
    expect(h.calls.map((c) => [c.command, c.args])).toEqual([["fetch_q2servers", {}]]);

    const rows = [
      row("10.0.0.1", 27910, "Full", { map: "q2dm8", players: 5, max_players: 12 }),
      row("10.0.0.2", 27910, "Bare"),
      row("10.0.0.3", 27911, ""),
      row("10.0.0.4", 27910, "Blank map", { map: "" }),
    ];
    h.take("fetch_q2servers").resolve(rows);
    await done;

    expect(h.outstanding("query_server")).toEqual([
      { ip: "10.0.0.1", port: 27910 },
      { ip: "10.0.0.2", port: 27910 },
      { ip: "10.0.0.3", port: 27911 },
      { ip: "10.0.0.4", port: 27910 },
    ]);
    const prefilled = (name: string, map: string, players: number, max_players: number): ServerStatus => ({
      name,
      map,
      players,
      max_players,
      ping: 0,
      players_list: [],
    });
    expect(s.list).toEqual([
      { ...rows[0], loading: false, status: prefilled("Full", "q2dm8", 5, 12) },
      { ...rows[1], loading: false, status: prefilled("Bare", "Unknown", 0, 0) },
      { ...rows[2], loading: true },
      { ...rows[3], loading: false, status: prefilled("Blank map", "Unknown", 0, 0) },
    ]);
    expect(logs).toEqual([["info", expect.any(String), rows]]);
  });

  it("sorts by player count on each reply, stable, entries without a status last", async () => {
    const h = fakeHost();
    const s = listState();
    const done = loadServers(h.host, s.set);
    h.take("fetch_q2servers").resolve([
      row("10.0.0.1", 27910),
      row("10.0.0.2", 27910, "Named"),
      row("10.0.0.3", 27910),
      row("10.0.0.4", 27910),
    ]);
    await done;
    const order = () => s.list.map((e) => e.ip.slice(-1)).join("");

    await answer(h.take("query_server", "10.0.0.3"), { ok: status("C", []) });
    expect(order()).toBe("2314"); // the named entry's prefilled 0 stood before C's 0
    await answer(h.take("query_server", "10.0.0.4"), { ok: status("D", ["a", "b", "c"]) });
    expect(order()).toBe("4231");
    expect(view(s.list).map((e) => e.players)).toEqual([3, 0, 0, undefined]);
    expect(s.list[3].loading).toBe(true);
  });

  it("applies a reply or failure only to the entry of the same ip and port", async () => {
    const h = fakeHost();
    const s = listState();
    const done = loadServers(h.host, s.set);
    h.take("fetch_q2servers").resolve([row("10.0.0.5", 27910), row("10.0.0.5", 27911), row("10.0.0.50", 27910)]);
    await done;

    await answer(h.take("query_server", "10.0.0.5", 27911), { err: "timed out (os error 110)" });
    await answer(h.take("query_server", "10.0.0.5", 27910), { ok: status("Five", ["p"]) });
    expect(view(s.list)).toEqual([
      { at: "10.0.0.5:27910", loading: false, error: undefined, players: 1, name: "Five" },
      { at: "10.0.0.5:27911", loading: false, error: "Offline / Unreachable", players: undefined, name: undefined },
      { at: "10.0.0.50:27910", loading: true, error: undefined, players: undefined, name: undefined },
    ]);
    expect(logs).toContainEqual(["error", "Error querying 10.0.0.5:27911", "timed out (os error 110)"]);
  });

  it("marks exactly the failed server whatever sorts came before, and never sorts on a failure", async () => {
    const h = fakeHost();
    const s = listState();
    const done = loadServers(h.host, s.set);
    h.take("fetch_q2servers").resolve(["1", "2", "3", "4", "5"].map((d) => row(`10.0.0.${d}`, 27910)));
    await done;
    const q = (d: string) => h.take("query_server", `10.0.0.${d}`);

    await answer(q("3"), { ok: status("C", ["x"]) });
    await answer(q("1"), { err: "no reply" });
    await answer(q("4"), { ok: status("D", ["x", "y"]) });
    await answer(q("2"), { err: "no reply" });
    expect(view(s.list)).toEqual([
      { at: "10.0.0.4:27910", loading: false, error: undefined, players: 2, name: "D" },
      { at: "10.0.0.3:27910", loading: false, error: undefined, players: 1, name: "C" },
      { at: "10.0.0.1:27910", loading: false, error: "Offline / Unreachable", players: undefined, name: undefined },
      { at: "10.0.0.2:27910", loading: false, error: "Offline / Unreachable", players: undefined, name: undefined },
      { at: "10.0.0.5:27910", loading: true, error: undefined, players: undefined, name: undefined },
    ]);
    // A failed entry holding its place among waiting ones: a failure does not sort.
    await answer(q("5"), { err: "no reply" });
    expect(s.list.map((e) => e.ip.slice(-1)).join("")).toBe("43125");
  });

  it("a failure of a named entry stops its waiting and leaves its scraped data", async () => {
    const h = fakeHost();
    const s = listState();
    const done = loadServers(h.host, s.set);
    const named = row("10.0.0.1", 27910, "Named", { map: "q2dm2", players: 4, max_players: 8 });
    h.take("fetch_q2servers").resolve([named]);
    await done;
    const before = s.list[0];
    await answer(h.take("query_server"), { err: "no reply" });
    expect(s.list).toEqual([before]);
  });

  it("applies late replies of an earlier load to the matching entries of the list that replaced it", async () => {
    const h = fakeHost();
    const s = listState();
    let done = loadServers(h.host, s.set);
    h.take("fetch_q2servers").resolve([row("10.0.0.1", 27910), row("10.0.0.2", 27910)]);
    await done;
    const [a1, b1] = [h.take("query_server", "10.0.0.1"), h.take("query_server", "10.0.0.2")];

    done = loadServers(h.host, s.set);
    await answer(a1, { ok: status("A", ["p", "q"]) });
    const beforeScrape = view(s.list);
    expect(beforeScrape[0]).toMatchObject({ at: "10.0.0.1:27910", players: 2 });

    h.take("fetch_q2servers").resolve([row("10.0.0.1", 27910), row("10.0.0.2", 27910), row("10.0.0.3", 27910)]);
    await done;
    // The new list in scrape order, every entry back to waiting.
    expect(view(s.list).map((e) => [e.at, e.loading, e.players])).toEqual([
      ["10.0.0.1:27910", true, undefined],
      ["10.0.0.2:27910", true, undefined],
      ["10.0.0.3:27910", true, undefined],
    ]);

    await answer(b1, { ok: status("B old", ["p"]) });
    expect(view(s.list)[0]).toMatchObject({ at: "10.0.0.2:27910", name: "B old", loading: false });
    await answer(h.take("query_server", "10.0.0.2"), { ok: status("B new", []) });
    expect(view(s.list).find((e) => e.at === "10.0.0.2:27910")).toMatchObject({ name: "B new", players: 0 });
    await answer(h.take("query_server", "10.0.0.1"), { err: "no reply" });
    expect(view(s.list).find((e) => e.at === "10.0.0.1:27910")).toMatchObject({ error: "Offline / Unreachable" });
  });

  it("sorts on a reply even when no entry of the list has its address", async () => {
    const h = fakeHost();
    const s = listState();
    let done = loadServers(h.host, s.set);
    h.take("fetch_q2servers").resolve([row("10.0.0.9", 27910)]);
    await done;
    const gone = h.take("query_server");

    done = loadServers(h.host, s.set);
    h.take("fetch_q2servers").resolve([row("10.0.0.1", 27910), row("10.0.0.2", 27910, "Two", { players: 3 })]);
    await done;
    await answer(gone, { ok: status("Gone", ["p"]) });
    expect(view(s.list).map((e) => [e.at, e.players])).toEqual([
      ["10.0.0.2:27910", 3],
      ["10.0.0.1:27910", undefined],
    ]);
  });

  it.each([
    { what: "an empty list", outcome: { ok: [] }, list: [], line: ["warn", "Remote list is empty."] },
    { what: "no list at all", outcome: { ok: { rows: 1 } }, list: [], line: ["warn", "Remote list is empty."] },
    { what: "null", outcome: { ok: null }, list: [], line: ["warn", "Remote list is empty."] },
    {
      what: "a rejection",
      outcome: { err: "Q2Servers returned status: 503 Service Unavailable" },
      list: "kept",
      line: ["error", "Could not load remote servers:", "Q2Servers returned status: 503 Service Unavailable"],
    },
  ] as const)("a scrape answered with $what", async ({ outcome, list, line }) => {
    const h = fakeHost();
    const s = listState();
    let done = loadServers(h.host, s.set);
    h.take("fetch_q2servers").resolve([row("10.0.0.1", 27910, "Kept")]);
    await done;
    const shown = s.list;

    done = loadServers(h.host, s.set);
    await answer(h.take("fetch_q2servers"), outcome);
    await done;
    expect(s.list).toEqual(list === "kept" ? shown : []);
    expect(logs.at(-1)).toEqual(line);
    expect(h.outstanding("query_server")).toHaveLength(1); // only the first load's query
  });
});

// --- the component -----------------------------------------------------------------------

function mount(h: Fake, onServerSelect = vi.fn()) {
  const r = render(
    <HostContext.Provider value={h.host}>
      <ServerList onServerSelect={onServerSelect} />
    </HostContext.Provider>,
  );
  return { ...r, onServerSelect, root: r.container.firstElementChild as HTMLElement };
}

async function reply(call: Call, outcome: { ok: unknown } | { err: unknown }) {
  await act(() => answer(call, outcome));
}

function cards(root: HTMLElement) {
  return [...root.querySelectorAll(".server-grid > .server-card")] as HTMLElement[];
}

function readCard(card: HTMLElement) {
  const details = card.querySelector(".server-details")!;
  return {
    class: card.className,
    name: card.querySelector(".server-info-col > .server-name")!.textContent,
    addr: card.querySelector(".server-info-col > .server-addr")!.textContent,
    badge: card.querySelector(".server-stats-col > .player-count-badge > .value")!.textContent,
    details: details.querySelector(":scope > .loading-bar:empty")
      ? "loading bar"
      : details.querySelector(":scope > .error-text")
        ? details.textContent
        : [...details.querySelectorAll(":scope > .detail-row > .label, :scope > .detail-row > .value")].map((e) => e.textContent).join(" "),
  };
}

describe("ServerList", () => {
  it("shows the scanning text first and loads once after the first display", async () => {
    const h = fakeHost();
    const { root, rerender } = mount(h);
    expect(root).toHaveClass("server-list-container");
    expect(within(root).getByRole("heading", { level: 3 })).toHaveTextContent("Quake 2 Zarn Servers");
    expect(root.querySelector(".server-grid > .loading-message")).toHaveTextContent(/^Scanning deployment zones\.\.\.$/);
    const refresh = root.querySelector(".section-header > button.refresh-btn")!;
    expect(refresh).toHaveAttribute("title", "Refresh Intel");
    expect(refresh.textContent).toBe("");
    const icon = refresh.querySelector("svg")!;
    expect(["width", "height", "stroke", "fill"].map((a) => icon.getAttribute(a))).toEqual(["14", "14", "currentColor", "none"]);

    rerender(
      <HostContext.Provider value={h.host}>
        <ServerList />
      </HostContext.Provider>,
    );
    expect(h.calls.map((c) => c.command)).toEqual(["fetch_q2servers"]);

    // A rejected first scrape keeps the scanning text.
    await reply(h.take("fetch_q2servers"), { err: "error sending request" });
    expect(root.querySelector(".loading-message")).toHaveTextContent("Scanning deployment zones...");
  });

  // One scenario per state a card reaches; each ends with the card of 10.0.0.9:27910 in it.
  const at = "10.0.0.9";
  const first = async (h: Fake, name: string | null, extra: Partial<ServerConfig> = {}) =>
    reply(h.take("fetch_q2servers"), { ok: [row(at, 27910, name, extra)] });
  it.each([
    {
      state: "scraped name, reply awaited",
      drive: (h: Fake) => first(h, "Scraped", { map: "q2dm3", players: 2, max_players: 8 }),
      card: { class: "server-card online", name: "Scraped", badge: "2/8", details: "MAP: q2dm3" },
      opens: true,
    },
    {
      state: "scraped name with null map and counts",
      drive: (h: Fake) => first(h, "Scraped"),
      card: { class: "server-card online", name: "Scraped", badge: "0/0", details: "MAP: Unknown" },
      opens: true,
    },
    {
      state: "no scraped name, reply awaited",
      drive: (h: Fake) => first(h, ""),
      card: { class: "server-card online", name: "SCANNING...", badge: "-/-", details: "loading bar" },
      opens: false,
    },
    {
      state: "reply received",
      drive: async (h: Fake) => {
        await first(h, "Scraped", { players: 9 });
        await reply(h.take("query_server"), { ok: status("Live name", ["a"], "base1", 12) });
      },
      card: { class: "server-card online", name: "Live name", badge: "1/12", details: "MAP: base1" },
      opens: true,
    },
    {
      state: "reply with an empty host name",
      drive: async (h: Fake) => {
        await first(h, null);
        await reply(h.take("query_server"), { ok: status("", [], "q2dm1", 4) });
      },
      card: { class: "server-card online", name: "Unknown Outpost", badge: "0/4", details: "MAP: q2dm1" },
      opens: true,
    },
    {
      state: "scraped name, query failed",
      drive: async (h: Fake) => {
        await first(h, "Scraped", { map: "q2dm3", players: 2, max_players: 8 });
        await reply(h.take("query_server"), { err: "no reply" });
      },
      card: { class: "server-card online", name: "Scraped", badge: "2/8", details: "MAP: q2dm3" },
      opens: true,
    },
    {
      state: "no scraped name, query failed",
      drive: async (h: Fake) => {
        await first(h, null);
        await reply(h.take("query_server"), { err: "no reply" });
      },
      card: { class: "server-card offline", name: "Unknown Outpost", badge: "-/-", details: "FAIL" },
      opens: true,
    },
    {
      state: "no scraped name, a failure and a reply from two overlapping loads",
      drive: async (h: Fake) => {
        await first(h, null);
        await userEvent.click(document.querySelector(".refresh-btn")!);
        await first(h, null);
        await reply(h.take("query_server"), { err: "no reply" });
        await reply(h.take("query_server"), { ok: status("Late", ["a", "b"]) });
      },
      card: { class: "server-card offline", name: "Late", badge: "2/16", details: "FAIL" },
      opens: true,
    },
  ])("card: $state", async ({ drive, card, opens }) => {
    const h = fakeHost();
    const { root, onServerSelect } = mount(h);
    await drive(h);
    const [only] = cards(root);
    expect(readCard(only)).toEqual({ ...card, addr: `${at}:27910` });

    await userEvent.click(only);
    if (opens) {
      expect(onServerSelect).toHaveBeenCalledExactlyOnceWith(expect.objectContaining({ ip: at, port: 27910 }));
      expect(root.querySelector(".server-detail-view")).not.toBeNull();
    } else {
      expect(onServerSelect).not.toHaveBeenCalled();
      expect(cards(root)).toHaveLength(1);
    }
  });

  // Tag and classes of every element, children in brackets; the icon's own drawing left out.
  const skeleton = (el: Element): string => {
    if (el.tagName === "svg") return "svg";
    const self = [el.tagName.toLowerCase(), ...el.classList].join(".");
    const kids = [...el.children].map(skeleton);
    return kids.length ? `${self}[${kids.join(",")}]` : self;
  };
  const layout = (text: string) => text.replace(/\s+/g, "");

  it("lays out the list view, a card and the detail view element by element, in order", async () => {
    const h = fakeHost();
    const { root } = mount(h);
    await reply(h.take("fetch_q2servers"), { ok: [row("10.0.0.1", 27910, "Named")] });
    await reply(h.take("query_server"), { ok: status("Live", ["a"]) });
    expect(skeleton(root)).toBe(
      layout(`div.server-list-container[
        div.section-header[h3, button.refresh-btn[svg]],
        div.server-grid[div.server-card.online[
          div.server-header[
            div.server-info-col[span.server-name, span.server-addr],
            div.server-stats-col[div.player-count-badge[span.value[span.divider]]]],
          div.server-details[div.detail-row[span.label, span.value]]]]]`),
    );
    expect(root.querySelector(".section-header > h3")!.textContent).toBe("Quake 2 Zarn Servers");

    await userEvent.click(cards(root)[0]);
    const item = "div.detail-info-item[span.detail-label, span.detail-value]";
    expect(skeleton(root)).toBe(
      layout(`div.server-list-container[div.server-detail-view[
        div.detail-header[button.back-btn, button.refresh-btn[svg]],
        div.detail-content[
          h2.detail-server-name,
          div.detail-info-grid[${item}, ${item}, ${item}],
          div.detail-players-section[h3, div.detail-player-grid[div.detail-player-card[span.player-icon, span.player-name]]]]]]`),
    );
    expect(root.querySelector(".detail-header > .refresh-btn")).toHaveAttribute("title", "Refresh Intel");
  });

  it("keys the cards by address and position", async () => {
    const h = fakeHost();
    const { root } = mount(h);
    await reply(h.take("fetch_q2servers"), { ok: [row("10.0.0.1", 27910), row("10.0.0.2", 27910)] });
    const before = cards(root);
    // The second server's reply moves it first: as a new position it gets a new element.
    await reply(h.take("query_server", "10.0.0.2"), { ok: status("Two", ["x"]) });
    const after = cards(root);
    expect(after.map((c) => readCard(c).addr)).toEqual(["10.0.0.2:27910", "10.0.0.1:27910"]);
    expect(after.some((c) => before.includes(c))).toBe(false);
  });

  function detail(root: HTMLElement) {
    const v = root.querySelector(".server-detail-view > .detail-content")!;
    return {
      name: v.querySelector(":scope > h2.detail-server-name")!.textContent,
      info: [...v.querySelectorAll(":scope > .detail-info-grid > .detail-info-item")].map((i) =>
        [...i.children].map((c) => `${c.className}=${c.textContent}`),
      ),
      heading: v.querySelector(":scope > .detail-players-section > h3")!.textContent,
      players: [...v.querySelectorAll(".detail-player-grid > .detail-player-card")].map((c) =>
        [...c.children].map((s) => `${s.className}=${s.textContent}`).join(" "),
      ),
      none: v.querySelector(".detail-players-section > .no-players")?.textContent,
    };
  }
  const info = (addr: string, map: string, players: string) => [
    ["detail-label=ADDRESS:", `detail-value=${addr}`],
    ["detail-label=MAP:", `detail-value=${map}`],
    ["detail-label=PLAYERS:", `detail-value=${players}`],
  ];

  it("shows the chosen entry as it was chosen, through later replies and refreshes, and goes back with null", async () => {
    const h = fakeHost();
    const { root, onServerSelect } = mount(h);
    await reply(h.take("fetch_q2servers"), {
      ok: [row("10.0.0.1", 27910, "Alpha", { map: "q2dm2", players: 3, max_players: 10 }), row("10.0.0.2", 27910)],
    });
    await userEvent.click(cards(root)[0]);
    const chosen = { name: "Alpha", info: info("10.0.0.1:27910", "q2dm2", "3 / 10"), heading: "ACTIVE UNITS:", players: [], none: "No active units detected." };
    expect(detail(root)).toEqual(chosen);
    expect(root.querySelector(".detail-header > .back-btn")).toHaveTextContent(/^← BACK TO LIST$/);

    await reply(h.take("query_server", "10.0.0.1"), { ok: status("Alpha live", ["x", "y"], "base1") });
    await userEvent.click(root.querySelector(".detail-header > .refresh-btn")!);
    await reply(h.take("fetch_q2servers"), { ok: [row("10.0.0.3", 27910)] });
    expect(detail(root)).toEqual(chosen);
    expect(onServerSelect).toHaveBeenCalledExactlyOnceWith(expect.objectContaining({ name: "Alpha", loading: false }));

    await userEvent.click(screen.getByRole("button", { name: "← BACK TO LIST" }));
    expect(onServerSelect).toHaveBeenLastCalledWith(null);
    expect(cards(root).map((c) => readCard(c).addr)).toEqual(["10.0.0.3:27910"]);
  });

  it.each([
    {
      what: "a reply with players",
      outcome: { ok: status("Bravo", ["Ana", "Bo"], "city3", 8) },
      shown: { name: "Bravo", info: info("10.0.0.2:27911", "city3", "2 / 8"), players: ["player-icon=● player-name=Ana", "player-icon=● player-name=Bo"], none: undefined },
    },
    {
      what: "an empty host name",
      outcome: { ok: status("", [], "q2dm1", 4) },
      shown: { name: "Unknown Server", info: info("10.0.0.2:27911", "q2dm1", "0 / 4"), players: [], none: "No active units detected." },
    },
    {
      what: "a failure",
      outcome: { err: "no reply" },
      shown: { name: "Unknown Server", info: info("10.0.0.2:27911", "", " / "), players: [], none: "No active units detected." },
    },
  ])("detail view after $what", async ({ outcome, shown }) => {
    const h = fakeHost();
    const { root } = mount(h);
    await reply(h.take("fetch_q2servers"), { ok: [row("10.0.0.2", 27911)] });
    await reply(h.take("query_server"), outcome);
    await userEvent.click(cards(root)[0]);
    expect(detail(root)).toEqual({ ...shown, heading: "ACTIVE UNITS:" });
  });

  it("shows names, maps, addresses and player names holding markup as text", async () => {
    const h = fakeHost();
    const { root } = mount(h);
    const evil = '<img src=x onerror="window.hit=1"><b>bold</b>';
    await reply(h.take("fetch_q2servers"), { ok: [row("<i>1</i>", 27910, evil, { map: "<u>m</u>" })] });
    expect(readCard(cards(root)[0])).toMatchObject({ name: evil, addr: "<i>1</i>:27910", details: "MAP: <u>m</u>" });
    await reply(h.take("query_server"), { ok: status(evil, ["<script>window.hit=2</script>", "&amp;"], "<u>m</u>") });
    await userEvent.click(cards(root)[0]);
    expect(detail(root)).toMatchObject({
      name: evil,
      players: ["player-icon=● player-name=<script>window.hit=2</script>", "player-icon=● player-name=&amp;"],
    });
    expect(root.querySelector("img, b, i, u, script")).toBeNull();
  });
});
