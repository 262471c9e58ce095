import { describe, expect, it } from "vitest";
import { remoteFilesBase } from "./build-settings";
import { checkInstallation, READY } from "./checkInstallation";
import type { ManifestEntry } from "./manifest";
import { captureConsole, FakeHost, type HostCall, json, pageRecorder } from "./testing/fake-host";

const EXE: ManifestEntry = { path: "quake2.exe", size: 3963392, hash: "ab".repeat(32) };
const FILES: ManifestEntry[] = [
  { path: "zarn/pak0.pak", size: 10 },
  { path: "zarn/maps/#dv2.bsp", size: 0 },
  { path: "Quake2.exe", size: 1 },
  { path: "zarn/textures/Copy of grnd.tga", size: 5 },
  EXE,
];
const CONTACTING = "CONTACTANDO LOS CUARTELES GENERALES de ZARN MORVIK...";
const CHECKING_FILES = "VERIFICANDO ARCHIVOS INSTALADOS...";
const CHECKING_EXE = "VERIFICANDO EJECUTABLE DEL JUEGO...";
const EXE_STALE = "EJECUTABLE DEL JUEGO REQUIERE ACTUALIZACIÓN";
const EXE_MISSING = "EJECUTABLE DEL JUEGO FALTANTE";

interface Scenario {
  local?: () => Response;
  remote?: () => Response;
  missing?: string[] | "reject";
  exe?: boolean | "reject";
}

async function run(s: Scenario) {
  const page = pageRecorder();
  const consoleLines = captureConsole();
  const host = new FakeHost(
    (c: HostCall) => {
      if (c.kind === "pageFetch") return (s.local ?? (() => json({ version: "1.0.1", motd: "local", files: [] })))();
      if (c.kind === "httpFetch") return (s.remote ?? (() => json({ version: "1.0.1", motd: "hola", files: FILES })))();
      if (c.name === "check_files_existence") {
        if (s.missing === "reject") throw "invalid args `files` for command `check_files_existence`: boom";
        return s.missing ?? [];
      }
      if (c.name === "verify_file_hash") {
        if (s.exe === "reject") throw "invalid args `expectedHash` for command `verify_file_hash`: missing";
        return s.exe ?? true;
      }
      throw `unexpected ${c.name}`;
    },
    () => page.state.statusLine,
  );
  await checkInstallation(host, page.setters);
  const seen = [...host.calls.map((c) => c.shown), page.state.statusLine].filter((t, i, a) => t !== a[i - 1]);
  return { ...page, host, consoleLines, seen };
}

const missingTwo = ["zarn/textures/Copy of grnd.tga", "zarn/pak0.pak"];
const inOrder = [FILES[0], FILES[3]];

describe("checkInstallation outcomes", () => {
  it.each([
    { name: "all in place", s: {}, needs: false, files: [], last: READY },
    { name: "executable differs", s: { exe: false }, needs: true, files: [EXE], last: EXE_STALE },
    { name: "executable check rejected", s: { exe: "reject" }, needs: true, files: [EXE], last: EXE_MISSING },
    { name: "files missing", s: { missing: missingTwo }, needs: true, files: inOrder, last: CHECKING_EXE },
    { name: "files missing, executable differs", s: { missing: missingTwo, exe: false }, needs: true, files: [...inOrder, EXE], last: EXE_STALE },
    { name: "files missing, executable rejected", s: { missing: missingTwo, exe: "reject" }, needs: true, files: [...inOrder, EXE], last: EXE_MISSING },
    { name: "versions differ", s: { remote: () => json({ version: "1.0.2", files: FILES }) }, needs: true, files: [], last: CHECKING_EXE },
    { name: "versions differ, executable differs", s: { remote: () => json({ version: "1.0.2", files: FILES }), exe: false }, needs: true, files: [EXE], last: EXE_STALE },
  ] satisfies { name: string; s: Scenario; needs: boolean; files: ManifestEntry[]; last: string }[])(
    "$name", async ({ s, needs, files, last }) => {
      const r = await run(s);
      expect(r.state.needsUpdate).toBe(needs);
      expect(r.state.filesToDownload).toEqual(files);
      expect(r.state.statusLine).toBe(last);
      const end = last === CHECKING_EXE ? [] : [last];
      expect(r.seen).toEqual(["INICIANDO SISTEMA...", CONTACTING, CHECKING_FILES, CHECKING_EXE, ...end]);
    },
  );

  it.each([
    { name: "status 404", remote: () => new Response("not found", { status: 404 }), error: new Error("Fallo en comunicaciones") },
    { name: "an HTML body", remote: () => new Response("<html>error</html>", { status: 200 }), error: expect.any(SyntaxError) },
    { name: "a refused fetch", remote: () => { throw "url not allowed on the configured scope: x"; }, error: "url not allowed on the configured scope: x" },
  ])("remote copy with $name: ERROR DE CONEXIÓN and no command called", async ({ remote, error }) => {
    const r = await run({ remote });
    expect(r.seen).toEqual(["INICIANDO SISTEMA...", CONTACTING, "ERROR DE CONEXIÓN"]);
    expect([r.state.needsUpdate, r.state.filesToDownload]).toEqual([false, []]);
    expect(r.host.named("call")).toEqual([]);
    expect(r.consoleLines).toEqual([["error", error]]);
  });
});

describe("checkInstallation steps", () => {
  it("reads the embedded copy by the page's fetch and the remote one uncached from the remote folder", async () => {
    const r = await run({});
    expect(r.host.calls.slice(0, 2)).toMatchObject([
      { kind: "pageFetch", name: "/version.json" },
      { kind: "httpFetch", name: `${remoteFilesBase}version.json`, args: { cache: "no-cache" } },
    ]);
    expect([r.state.localVersion, r.state.motdText]).toEqual(["1.0.1", "hola"]);
  });

  it("asks once for every entry but quake2.exe, by path alone, in manifest order, and hashes only quake2.exe", async () => {
    const r = await run({});
    expect(r.host.named("call").map((c) => [c.name, c.args])).toEqual([
      ["check_files_existence", { files: FILES.filter((f) => f !== EXE).map((f) => ({ path: f.path })) }],
      ["verify_file_hash", { path: "quake2.exe", expectedHash: EXE.hash }],
    ]);
    expect(r.consoleLines).toEqual([["log", "quake2.exe verificado correctamente"]]);
  });

  it.each([
    { entry: { path: "quake2.exe", size: 1 }, args: { path: "quake2.exe" } },
    { entry: { path: "quake2.exe", size: 1, hash: null }, args: { path: "quake2.exe", expectedHash: null } },
  ])("sends an executable entry's hash as it is: $args", async ({ entry, args }) => {
    const r = await run({ remote: () => json({ version: "1.0.1", files: [entry] }) });
    const call = r.host.named("call", "verify_file_hash")[0];
    expect(call.args).toStrictEqual(args);
  });

  it("with only a version: an empty existence call, the console line on the executable, then ready", async () => {
    const r = await run({ remote: () => json({ version: "1.0.1" }) });
    expect(r.host.named("call").map((c) => [c.name, c.args])).toEqual([["check_files_existence", { files: [] }]]);
    expect(r.consoleLines).toEqual([["log", "quake2.exe no está en el manifest, saltando verificación de integridad."]]);
    // The text set before the ready rule is replaced before any wait.
    expect(r.statuses.slice(-2)).toEqual([CHECKING_EXE, READY]);
    expect(r.seen).toEqual(["INICIANDO SISTEMA...", CONTACTING, CHECKING_FILES, READY]);
  });

  it.each([null, false, 0, ""])("takes files %j as an empty list", async (files) => {
    const r = await run({ remote: () => json({ version: "1.0.1", files }) });
    expect(r.host.named("call", "check_files_existence")[0].args).toEqual({ files: [] });
    expect(r.state.statusLine).toBe(READY);
  });

  it.each([
    { files: { a: 1 } },
    { files: "zarn/pak0.pak" },
    { files: 5 },
    { files: true },
    { files: [{ path: "zarn/a" }, null] },
  ])("fails with ERROR DE CONEXIÓN on files $files, keeping the message", async ({ files }) => {
    const r = await run({ remote: () => json({ version: "1.0.2", motd: "hola", files }) });
    expect(r.state.statusLine).toBe("ERROR DE CONEXIÓN");
    expect([r.state.needsUpdate, r.state.motdText]).toEqual([false, "hola"]);
    expect(r.host.named("call")).toEqual([]);
    expect(r.consoleLines).toEqual([["error", expect.any(TypeError)]]);
  });

  it("treats a rejected existence call as nothing missing and still verifies the executable", async () => {
    const r = await run({ missing: "reject", exe: false });
    expect(r.consoleLines).toEqual([
      ["error", "Error en verificación paralela:", "invalid args `files` for command `check_files_existence`: boom"],
      ["warn", "quake2.exe faltante o corrupto"],
    ]);
    expect(r.state.filesToDownload).toEqual([EXE]);
    expect(r.state.statusLine).toBe(EXE_STALE);
  });

  it("logs a rejected executable check with its error", async () => {
    const r = await run({ exe: "reject" });
    expect(r.consoleLines).toEqual([
      ["error", "Error verificando quake2.exe:", "invalid args `expectedHash` for command `verify_file_hash`: missing"],
    ]);
  });

  it.each([
    { remote: 1.01, pending: true },
    { remote: "1.0.1 ", pending: true },
    { remote: "1.0.1", pending: false },
  ])("compares the versions exactly: remote $remote", async ({ remote, pending }) => {
    const r = await run({ remote: () => json({ version: remote, files: [] }) });
    expect(r.state.needsUpdate).toBe(pending);
    expect(r.statuses).toContain(pending ? "ACTUALIZACIÓN DISPONIBLE" : READY);
  });

  it("names the number of missing files, a text replaced before the next wait", async () => {
    const r = await run({ missing: missingTwo });
    expect(r.statuses).toEqual([CONTACTING, CHECKING_FILES, "SE DETECTARON 2 ARCHIVOS FALTANTES.", CHECKING_EXE]);
  });

  it.each([
    { name: "not answered with success", local: () => new Response("", { status: 500 }), statuses: ["ERROR: NO SE PUDO LEER VERSION LOCAL"], lines: [] },
    { name: "not JSON", local: () => json("{"), statuses: [], lines: [["error", "Error leyendo version local:", expect.any(SyntaxError)]] },
  ])("with the embedded copy $name: header keeps Cargando..., the local version counts as 0.0.0", async ({ local, statuses, lines }) => {
    const r = await run({ local, remote: () => json({ version: "0.0.0", files: [] }) });
    expect(r.state.localVersion).toBe("Cargando...");
    expect(r.statuses).toEqual([...statuses, CONTACTING, CHECKING_FILES, READY, CHECKING_EXE, READY]);
    expect(r.seen[1]).toBe(CONTACTING);
    expect(r.consoleLines).toEqual([...lines, ["log", "quake2.exe no está en el manifest, saltando verificación de integridad."]]);
    const again = await run({ local, remote: () => json({ version: "1.0.1", files: [] }) });
    expect(again.state.needsUpdate).toBe(true);
  });
});
