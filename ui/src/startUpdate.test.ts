import { describe, expect, it, vi } from "vitest";
import { remoteFilesBase } from "./build-settings";
import type { ManifestEntry } from "./manifest";
import { RELOAD_DELAY_MS, startUpdate } from "./startUpdate";
import { captureConsole, FakeHost, type HostCall, pageRecorder } from "./testing/fake-host";

const HASH = "cd".repeat(32);

// A game folder behind the host: what exists, with which digest, and which calls fail.
function folder(present: Record<string, string>, fail: { check?: string[]; download?: string[] } = {}) {
  const files = new Map(Object.entries(present));
  return (c: HostCall): unknown => {
    if (c.kind !== "call") return undefined;
    const { path, expectedHash } = c.args as { path: string; expectedHash?: string };
    if (fail.check?.includes(path) && c.name !== "download_file") throw `invalid args \`path\` for command \`${c.name}\`: x`;
    switch (c.name) {
      case "file_exists":
        return files.has(path);
      case "verify_file_hash":
        return files.get(path) === expectedHash;
      case "download_file":
        if (fail.download?.includes(path)) throw "HTTP status client error (404 Not Found) for url (x)";
        files.set(path, HASH);
        return `Descargado: ${path} (md5 x)`;
    }
    throw `unexpected ${c.name}`;
  };
}

async function update(queue: ManifestEntry[], respond: (c: HostCall) => unknown) {
  vi.useFakeTimers();
  const page = pageRecorder();
  page.state.needsUpdate = true;
  const consoleLines = captureConsole();
  const host = new FakeHost(respond, () => page.state.statusLine);
  await startUpdate(host, page.setters, queue);
  const calls = host.calls.map((c) => [c.name, c.args]);
  return { ...page, host, consoleLines, calls };
}

describe("startUpdate", () => {
  it("with an empty queue only says so", async () => {
    const r = await update([], folder({}));
    expect(r.statuses).toEqual(["ERROR: NO HAY ARCHIVOS PARA DESCARGAR"]);
    expect(r.host.calls).toEqual([]);
    expect(r.state.needsUpdate).toBe(true);
  });

  it("skips what is in place, and reloads 1000 ms after the last check", async () => {
    const queue = [{ path: "quake2.exe", hash: HASH }, { path: "zarn/pak0.pak", size: 1 }, { path: "zarn/e.wav", hash: "" }];
    const r = await update(queue, folder({ "quake2.exe": HASH, "zarn/pak0.pak": "", "zarn/e.wav": "" }));
    expect(r.calls).toEqual([
      ["verify_file_hash", { path: "quake2.exe", expectedHash: HASH }],
      ["file_exists", { path: "zarn/pak0.pak" }],
      ["file_exists", { path: "zarn/e.wav" }],
    ]);
    expect(r.consoleLines).toEqual([
      ["log", "Skipping quake2.exe, hash matches."],
      ["log", "Skipping zarn/pak0.pak, already exists."],
      ["log", "Skipping zarn/e.wav, already exists."],
    ]);
    vi.advanceTimersByTime(RELOAD_DELAY_MS - 1);
    expect(r.host.named("reload")).toEqual([]);
    expect(r.state.needsUpdate).toBe(true);
    vi.advanceTimersByTime(1);
    expect(r.statuses).toEqual(["INICIANDO DESCARGA DE SUMINISTROS...", "VERIFICANDO: quake2.exe...", "TODAS LAS DESCARGAS COMPLETADAS. REINICIANDO..."]);
    expect(r.state.needsUpdate).toBe(false);
    expect(r.host.named("reload").map((c) => c.shown)).toEqual(["TODAS LAS DESCARGAS COMPLETADAS. REINICIANDO..."]);
  });

  it("downloads what is missing or differs under its encoded address and its manifest path", async () => {
    const queue = [{ path: "zarn/maps/#dv2.bsp" }, { path: "quake2.exe", hash: HASH }];
    const r = await update(queue, folder({ "quake2.exe": "old" }));
    expect(r.calls).toEqual([
      ["file_exists", { path: "zarn/maps/#dv2.bsp" }],
      ["download_file", { url: `${remoteFilesBase}zarn/maps/%23dv2.bsp`, path: "zarn/maps/#dv2.bsp" }],
      ["verify_file_hash", { path: "quake2.exe", expectedHash: HASH }],
      ["download_file", { url: `${remoteFilesBase}quake2.exe`, path: "quake2.exe" }],
    ]);
    // What the status box shows while each call waits.
    expect(r.host.calls.map((c) => c.shown)).toEqual([
      "INICIANDO DESCARGA DE SUMINISTROS...",
      "DESCARGANDO: zarn/maps/#dv2.bsp...",
      "VERIFICANDO: quake2.exe...",
      "DESCARGANDO: quake2.exe...",
    ]);
    expect(r.consoleLines).toEqual([["log", "Descargado: zarn/maps/#dv2.bsp (md5 x)"], ["log", "Descargado: quake2.exe (md5 x)"]]);
    await vi.runAllTimersAsync();
    expect(r.host.named("reload")).toHaveLength(1);
  });

  it("records a rejected check by its path, without a download or a status text, and goes on", async () => {
    const r = await update([{ path: "zarn/a" }, { path: "zarn/b" }], folder({}, { check: ["zarn/a"] }));
    expect(r.calls.map((c) => c[0])).toEqual(["file_exists", "file_exists", "download_file"]);
    expect(r.consoleLines[0]).toEqual(["error", "Error procesando zarn/a:", "invalid args `path` for command `file_exists`: x"]);
    expect(r.consoleLines.at(-1)).toEqual(["error", "Archivos que fallaron:", ["zarn/a"]]);
    expect(r.statuses).toEqual(["INICIANDO DESCARGA DE SUMINISTROS...", "DESCARGANDO: zarn/b...", "ERROR EN ACTUALIZACIÓN: FALLARON: zarn/a"]);
    await vi.runAllTimersAsync();
    expect(r.host.named("reload")).toEqual([]);
    expect(r.state.needsUpdate).toBe(true);
  });

  it("records a rejected download with its error; FALLÓ is seen only while an entry without a hash follows", async () => {
    const queue = [{ path: "zarn/a" }, { path: "zarn/b" }, { path: "zarn/c", hash: HASH }];
    const r = await update(queue, folder({}, { download: ["zarn/a", "zarn/b"] }));
    expect(r.host.calls.map((c) => [c.name, c.shown])).toEqual([
      ["file_exists", "INICIANDO DESCARGA DE SUMINISTROS..."],
      ["download_file", "DESCARGANDO: zarn/a..."],
      ["file_exists", "FALLÓ: zarn/a"],
      ["download_file", "DESCARGANDO: zarn/b..."],
      ["verify_file_hash", "VERIFICANDO: zarn/c..."],
      ["download_file", "DESCARGANDO: zarn/c..."],
    ]);
    const error = "HTTP status client error (404 Not Found) for url (x)";
    expect(r.consoleLines.filter((l) => l[0] === "error")).toEqual([
      ["error", "Error descargando zarn/a:", error],
      ["error", "Error descargando zarn/b:", error],
      ["error", "Archivos que fallaron:", [`zarn/a (${error})`, `zarn/b (${error})`]],
    ]);
    expect(r.state.statusLine).toBe("ERROR EN ACTUALIZACIÓN: FALLARON: zarn/a, zarn/b");
  });

  it.each([
    { n: 3, summary: "FALLARON: zarn/textures/Copy of grnd.tga, zarn/b, zarn/c" },
    { n: 4, summary: "4 ARCHIVOS FALLARON. REVISA LA CONSOLA." },
  ])("ends $n failures with the summary", async ({ n, summary }) => {
    const paths = ["zarn/textures/Copy of grnd.tga", "zarn/b", "zarn/c", "zarn/d"].slice(0, n);
    const r = await update(
      paths.map((path) => ({ path })),
      folder({}, { download: paths.slice(1), check: paths.slice(0, 1) }),
    );
    expect(r.state.statusLine).toBe(`ERROR EN ACTUALIZACIÓN: ${summary}`);
  });

  it("fails an entry whose path cannot be encoded on its own and goes on", async () => {
    const r = await update([{ path: "zarn/\uD800.wav" }, { path: "zarn/ok.wav" }], folder({}));
    expect(r.calls.map((c) => c[0])).toEqual(["file_exists", "file_exists", "download_file"]);
    expect(r.consoleLines[0]).toEqual(["error", "Error descargando zarn/\uD800.wav:", expect.any(URIError)]);
    expect(r.state.statusLine).toBe("ERROR EN ACTUALIZACIÓN: FALLARON: zarn/\uD800.wav");
  });

  it("lets a second press run beside the first over the same list", async () => {
    vi.useFakeTimers();
    const page = pageRecorder();
    captureConsole();
    const host = new FakeHost(folder({}), () => page.state.statusLine);
    const queue = [{ path: "zarn/a" }, { path: "zarn/b" }];
    await Promise.all([startUpdate(host, page.setters, queue), startUpdate(host, page.setters, queue)]);
    // Both found zarn/a missing before either fetched it; zarn/b was in place for the later check.
    expect(host.calls.map((c) => `${c.name} ${(c.args as { path: string }).path}`)).toEqual([
      "file_exists zarn/a",
      "file_exists zarn/a",
      "download_file zarn/a",
      "download_file zarn/a",
      "file_exists zarn/b",
      "file_exists zarn/b",
      "download_file zarn/b",
      "download_file zarn/b",
    ]);
    await vi.runAllTimersAsync();
    expect(host.named("reload")).toHaveLength(2);
  });
});
