// The server browser's first load in the real window of the test build: 20 listed servers,
// 5 of them silent, against the same list with none silent and against an empty list, in
// the same run. Prints how long the list takes to settle and how long the start-up check,
// which shares the host with the status queries, takes to finish; medians and ratios.
//
//   make build-test && tools/run-e2e --program bench/server_list_bench.mjs
//   ZARN_BENCH_RUNS=5 (default 3)
//
// Times are wall-clock milliseconds from the scrape's start (the launcher's "Fetching" line).
// The status servers are node sockets here, so that each request's arrival is on record.
import { createSocket } from "node:dgram";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openLauncher, sleep } from "../tests/e2e/lib/harness.mjs";
import { serverListPage } from "../tests/e2e/lib/server-list-page.mjs";

const SERVERS = 20;
const FIRST_PORT = 27910;
const READY = "JUEGO ACTUALIZADO. LISTO PARA EL COMBATE SOLDADO.";
const runs = Math.max(1, Number(process.env.ZARN_BENCH_RUNS ?? 3));

async function statusServers(count, silentEvery) {
  const arrivals = [];
  const sockets = [];
  for (let k = 0; k < count; k++) {
    const port = FIRST_PORT + k;
    const silent = silentEvery > 0 && k % silentEvery === silentEvery - 1;
    const s = createSocket("udp4");
    s.on("message", (msg, from) => {
      arrivals.push({ port, at: Date.now(), silent });
      if (silent || !msg.subarray(4, 10).equals(Buffer.from("status"))) return;
      const reply = `\xff\xff\xff\xffprint\n\\hostname\\Bench ${k + 1}\\mapname\\q2dm1\\maxclients\\16\n${k} 20 "p${k}"\n`;
      s.send(Buffer.from(reply, "latin1"), from.port, from.address);
    });
    await new Promise((resolve, reject) => s.once("error", reject).bind(port, "127.0.0.1", resolve));
    sockets.push(s);
  }
  return { arrivals, close: () => sockets.forEach((s) => s.close()) };
}

const probe = `return {
  cards: document.querySelectorAll(".server-grid > .server-card").length,
  scanning: [...document.querySelectorAll(".server-card .server-name")].filter((n) => n.textContent === "SCANNING...").length,
  status: document.querySelector(".status-value")?.textContent ?? null,
};`;

async function once({ servers, silentEvery }) {
  const dir = mkdtempSync(join(tmpdir(), "zarn-bench-list-"));
  const rows = Array.from({ length: servers }, (_, k) => ({ addr: `127.0.0.1:${FIRST_PORT + k}` }));
  writeFileSync(join(dir, "page.html"), serverListPage(rows));
  const udp = await statusServers(servers, silentEvery);
  let z;
  try {
    z = await openLauncher({
      label: "bench-list",
      game: {},
      remoteFiles: { "version.json": { version: "1.0.1" } },
      serverList: ["--page", join(dir, "page.html")],
    });
    let settled, checked, hasCheck;
    const deadline = Date.now() + 60_000;
    while ((settled === undefined || (hasCheck && checked === undefined)) && Date.now() < deadline) {
      const p = await z.script(probe);
      const now = Date.now();
      hasCheck = p.status !== null;
      if (settled === undefined && p.cards === servers && p.scanning === 0 && (servers > 0 || z.lines().some((l) => l.startsWith("Scraped ")))) settled = now;
      if (checked === undefined && p.status === READY) checked = now;
      await sleep(10);
    }
    const start = z.app.entries.find((e) => e.text.startsWith("Fetching Q2Servers"))?.at;
    const remote = z.remote.requests.find((r) => r.rel === "version.json")?.at;
    if (start === undefined || settled === undefined) throw new Error("the list did not settle");
    const queries = udp.arrivals.filter((a) => a.at >= start);
    const last = queries.at(-1);
    return {
      // Polled through the driver every 10 ms or so.
      settle: settled - start,
      firstQuery: queries.length ? queries[0].at - start : undefined,
      // A silent server's query ends with the host's 3 s receive time-out.
      lastAnswer: last ? last.at + (last.silent ? 3000 : 0) - start : undefined,
      // The check's remote read, and how many status queries the host served before it.
      checkRequest: remote === undefined ? undefined : remote - start,
      queriesBefore: remote === undefined ? undefined : queries.filter((a) => a.at < remote).length,
      check: checked === undefined ? undefined : checked - start,
    };
  } finally {
    await z?.close();
    udp.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

const median = (xs) => {
  const v = xs.filter((x) => x !== undefined).sort((a, b) => a - b);
  if (v.length === 0) return undefined;
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

const cases = [
  { name: "20 servers, 5 silent", servers: SERVERS, silentEvery: 4 },
  { name: "20 servers, none silent", servers: SERVERS, silentEvery: 0 },
  { name: "empty list", servers: 0, silentEvery: 0 },
];
const results = new Map(cases.map((c) => [c.name, []]));
// Interleaved, so that a slow phase of the machine spreads over every case.
for (let r = 0; r < runs; r++) for (const c of cases) results.get(c.name).push(await once(c));

const fmt = (x) => (x === undefined ? "-" : `${Math.round(x)} ms`);
const figures = new Map();
console.log(`server list bench, ${runs} run(s) per case, medians (ms from the scrape's start)`);
for (const c of cases) {
  const rs = results.get(c.name);
  const m = Object.fromEntries(["settle", "firstQuery", "lastAnswer", "checkRequest", "queriesBefore", "check"].map((k) => [k, median(rs.map((r) => r[k]))]));
  figures.set(c.name, m);
  console.log(
    `  ${c.name.padEnd(24)} list settled ${fmt(m.settle).padStart(9)}  queries ${fmt(m.firstQuery)} to ${fmt(m.lastAnswer)}  ` +
      `check's remote read ${fmt(m.checkRequest).padStart(9)} (after ${m.queriesBefore ?? "-"} queries)  check done ${fmt(m.check).padStart(9)}`,
  );
}
const ratio = (a, b) => (a === undefined || b === undefined || b === 0 ? "-" : (a / b).toFixed(2));
const slow = figures.get(cases[0].name), fast = figures.get(cases[1].name), none = figures.get(cases[2].name);
console.log(`  ratio list settled, 5 silent / none silent: ${ratio(slow.settle, fast.settle)}`);
console.log(`  ratio check done, 5 silent / none silent:   ${ratio(slow.check, fast.check)}`);
console.log(`  ratio check done, 5 silent / empty list:    ${ratio(slow.check, none.check)}`);
if (slow.check !== undefined && none.check !== undefined) {
  console.log(`  the check waits behind the queries for about ${fmt(slow.check - none.check)}`);
}
