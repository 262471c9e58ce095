// Standard output whose reader has gone: the writes of the launcher and of zarn-invoke there
// fail, and neither process is ended by it.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { closeSync, constants, mkdtempSync, openSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { fixtureProgram, openLauncher } from "./lib/harness.mjs";

// The write end of a pipe whose reader is closed before any writer starts.
function pipeWithoutReader(dir) {
  const fifo = join(dir, "out");
  execFileSync("mkfifo", [fifo]);
  const reader = openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK);
  const writer = openSync(fifo, constants.O_WRONLY);
  closeSync(reader);
  return writer;
}

describe("standard output without a reader", () => {
  it("leaves the launcher answering after a diagnostic line, and it exits with 0", async () => {
    const z = await openLauncher({ remoteFiles: false, serverList: false });
    let exit;
    try {
      await z.app.closeOutput("stdout");
      // Writes "Fetching server list from: …" first; nothing listens at that address.
      const r = await z.invoke("fetch_server_list", { url: "http://127.0.0.1:9/list.json" });
      assert.equal(r.ok, false, JSON.stringify(r));
      assert.deepEqual(await z.invoke("file_exists", { path: "nothing-here" }), { ok: true, value: false });
    } finally {
      exit = await z.close();
    }
    assert.deepEqual(exit, { code: 0, signal: null });
  });

  it("lets zarn-invoke end with its answer's status", async (t) => {
    const program = fixtureProgram("zarn-invoke");
    if (!program) return t.skip("zarn-invoke is not built");
    const dir = mkdtempSync(join(tmpdir(), "zarn-pipe-"));
    try {
      const out = pipeWithoutReader(dir);
      const child = spawn(program, ["file_exists", JSON.stringify({ path: "nothing-here" })], {
        cwd: dir,
        stdio: ["ignore", out, "ignore"],
      });
      closeSync(out);
      const exit = await new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
      assert.deepEqual(exit, { code: 0, signal: null });
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
