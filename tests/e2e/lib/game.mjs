// A small game installation for the page's flows: a stand-in executable that records its
// arguments, a few files with awkward names, and the remote folder's manifest for them.
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { sleep, waitFor } from "./process.mjs";

// Records its argument vector (NUL-separated, one file per process) in the folder it runs
// in, then stays up like a running game until something ends it.
export const FAKE_GAME = `#!/bin/sh
for a; do printf '%s\\0' "$a"; done > "argv-$$.bin"
exec sleep 600
`;

export const GAME_FILES = {
  "zarn/pak0.pak": Buffer.alloc(64 * 1024, 0x5a),
  "zarn/maps/#dv2.bsp": "bsp\n",
  "zarn/textures/Copy of grnd.tga": "tga\n",
  "zarn/textures/+0~generic86.png": "png\n",
  "zarn/sound/hedge/cañon.wav": "wav\n",
};

// The percent-encoded tails of their download addresses.
export const ENCODED = {
  "zarn/pak0.pak": "zarn/pak0.pak",
  "zarn/maps/#dv2.bsp": "zarn/maps/%23dv2.bsp",
  "zarn/textures/Copy of grnd.tga": "zarn/textures/Copy%20of%20grnd.tga",
  "zarn/textures/+0~generic86.png": "zarn/textures/%2B0~generic86.png",
  "zarn/sound/hedge/cañon.wav": "zarn/sound/hedge/ca%C3%B1on.wav",
};

export function sha256(content) {
  return createHash("sha256").update(content).digest("hex");
}

// The manifest for these files and the executable, last and the only one with a hash.
export function manifest({ version = "1.0.1", motd = "Modo CTB activado", files = GAME_FILES } = {}) {
  return {
    version,
    motd,
    files: [
      ...Object.entries(files).map(([path, content]) => ({ path, size: Buffer.byteLength(content) })),
      { path: "quake2.exe", size: FAKE_GAME.length, hash: sha256(FAKE_GAME) },
    ],
  };
}

// The remote folder: the manifest and every file it lists.
export function bucket(options) {
  return { "version.json": manifest(options), ...GAME_FILES, "quake2.exe": FAKE_GAME };
}

// The arguments a stand-in game was started with, by its process id.
export async function argvOf(dir, pid) {
  const file = join(dir, `argv-${pid}.bin`);
  await waitFor(() => existsSync(file), { timeout: 10_000, what: `argument record of ${pid}` });
  await sleep(100);
  const text = readFileSync(file, "latin1");
  return text === "" ? [] : text.slice(0, -1).split("\0").map((a) => Buffer.from(a, "latin1").toString());
}

export function argvRecords(dir) {
  return readdirSync(dir).filter((f) => /^argv-\d+\.bin$/.test(f));
}
