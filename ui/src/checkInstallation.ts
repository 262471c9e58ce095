// The start-up check: the embedded manifest's version, the remote manifest, one batch
// existence call for every file and the executable's digest decide whether an update is due.
import { remoteFilesBase } from "./build-settings";
import type { Host } from "./host";
import { GAME_EXECUTABLE, type ManifestEntry, type VersionManifest } from "./manifest";
import type { PageSetters } from "./page-state";

export const READY = "JUEGO ACTUALIZADO. LISTO PARA EL COMBATE SOLDADO.";

// The remote "files" value as a list: the empty values stand for none, any other kind is a fault.
function fileList(files: unknown): ManifestEntry[] {
  const list = files || [];
  if (!Array.isArray(list)) throw new TypeError(`"files" is not a list: ${typeof list}`);
  return list as ManifestEntry[];
}

export async function checkInstallation(host: Host, page: PageSetters): Promise<void> {
  const status = page.setStatusLine;

  let localVersion: unknown = "0.0.0";
  try {
    const response = await host.pageFetch("/version.json");
    if (response.ok) {
      const local = (await response.json()) as VersionManifest;
      localVersion = local.version;
      page.setLocalVersion(local.version as string);
    } else {
      status("ERROR: NO SE PUDO LEER VERSION LOCAL");
    }
  } catch (error) {
    console.error("Error leyendo version local:", error);
  }

  status("CONTACTANDO LOS CUARTELES GENERALES de ZARN MORVIK...");
  try {
    const response = await host.httpFetch(`${remoteFilesBase}version.json`, { cache: "no-cache" });
    if (!response.ok) throw new Error("Fallo en comunicaciones");
    const remote = (await response.json()) as VersionManifest;

    // Only a text is shown: the message line renders it as plain text.
    page.setMotdText(typeof remote.motd === "string" ? remote.motd : "");
    const files = fileList(remote.files);

    status("VERIFICANDO ARCHIVOS INSTALADOS...");
    const toCheck = files.filter((f) => f.path !== GAME_EXECUTABLE).map((f) => ({ path: f.path }));
    let missing: ManifestEntry[] = [];
    try {
      const paths = new Set(await host.call<string[]>("check_files_existence", { files: toCheck }));
      if (paths.size > 0) missing = files.filter((f) => paths.has(f.path));
    } catch (error) {
      console.error("Error en verificación paralela:", error);
    }

    const pending = remote.version !== localVersion || missing.length > 0;
    if (pending) {
      status(missing.length > 0 ? `SE DETECTARON ${missing.length} ARCHIVOS FALTANTES.` : "ACTUALIZACIÓN DISPONIBLE");
      page.setNeedsUpdate(true);
      page.setFilesToDownload(missing);
    } else {
      status(READY);
      page.setNeedsUpdate(false);
    }

    status("VERIFICANDO EJECUTABLE DEL JUEGO...");
    const executable = files.find((f) => f.path === GAME_EXECUTABLE);
    if (executable === undefined) {
      console.log("quake2.exe no está en el manifest, saltando verificación de integridad.");
    } else {
      // Without "hash" the call carries the path alone; the host refuses it, as it refuses null.
      const args = "hash" in executable ? { path: GAME_EXECUTABLE, expectedHash: executable.hash } : { path: GAME_EXECUTABLE };
      let failed: string | undefined;
      try {
        if (await host.call<boolean>("verify_file_hash", args)) {
          console.log("quake2.exe verificado correctamente");
        } else {
          console.warn("quake2.exe faltante o corrupto");
          failed = "EJECUTABLE DEL JUEGO REQUIERE ACTUALIZACIÓN";
        }
      } catch (error) {
        console.error("Error verificando quake2.exe:", error);
        failed = "EJECUTABLE DEL JUEGO FALTANTE";
      }
      if (failed !== undefined) {
        status(failed);
        page.setNeedsUpdate(true);
        page.setFilesToDownload((current) => (current.includes(executable) ? current : [...current, executable]));
        return;
      }
    }
    if (!pending) status(READY);
  } catch (error) {
    console.error(error);
    status("ERROR DE CONEXIÓN");
  }
}
