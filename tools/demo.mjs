#!/usr/bin/env node
// make demo: the test build of the launcher against loopback fixtures, so that the whole flow
// runs without the internet: a remote folder with a small manifest, a scratch game folder
// missing two of its files, the server-list page with three rows and three game servers
// answering them, and a stand-in quake2.exe that records its arguments. Everything it
// started stops when the window closes (or on Ctrl-C).
import { chmodSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { GAME_FILES, FAKE_GAME, argvOf, argvRecords, bucket } from "../tests/e2e/lib/game.mjs";
import { binary, openLauncher } from "../tests/e2e/lib/harness.mjs";

if (!process.env.DISPLAY) {
  console.error("make demo: no DISPLAY; it opens the launcher's window on your desktop (or run it under xvfb-run)");
  process.exit(2);
}
// The launcher's diagnostic lines and the fixtures' lines go to the terminal.
process.env.ZARN_E2E_VERBOSE ??= "1";

const missing = ["zarn/pak0.pak", "zarn/maps/#dv2.bsp"];
const present = Object.fromEntries(Object.entries(GAME_FILES).filter(([p]) => !missing.includes(p)));

const z = await openLauncher({
  label: "demo",
  session: false,
  game: { ...present, "quake2.exe": FAKE_GAME },
  remoteFiles: bucket({ motd: "Demo local: dos archivos faltan" }),
  serverList: ["--rows", "3"],
  gameServers: [["--port", "27910", "--count", "3", "--hostname", "Zarn Demo", "--map", "q2dm1", "--players", "2"]],
});
chmodSync(join(z.dirs.game, "quake2.exe"), 0o755);

console.log(`demo: ${binary}
demo: game folder ${z.dirs.game} (missing: ${missing.join(", ")})
demo: remote folder ${z.remote.base}; server list http://127.0.0.1:18480, game servers 127.0.0.1:27910-27912
demo: press INICIAR UPDATE, wait for the reload, then LAUNCH ZARN or pick a server; close the window to end`);

let closing = false;
async function finish(code) {
  if (closing) return;
  closing = true;
  const game = z.dirs.game;
  const files = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(d, e.name));
      else files.push(relative(game, join(d, e.name)));
    }
  };
  try {
    walk(game);
    console.log(`demo: the game folder now holds ${files.filter((f) => !f.startsWith("argv-")).sort().join(", ")}`);
    for (const record of argvRecords(game)) {
      const pid = Number(/\d+/.exec(record)[0]);
      console.log(`demo: quake2.exe (pid ${pid}) was started with ${JSON.stringify(await argvOf(game, pid))}`);
    }
  } catch {}
  await z.close();
  process.exit(code);
}
for (const sig of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(sig, () => finish(130));

const exit = await z.app.exited;
console.log(`demo: the launcher ended (${exit.signal ?? `exit code ${exit.code}`})`);
await finish(exit.code === 0 ? 0 : 1);
