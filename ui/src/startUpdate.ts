// The update: every queued file not yet in place is downloaded, one call at a time; a run
// without failures reloads the page, which checks the installation again.
import { remoteFilesBase } from "./build-settings";
import { downloadUrl } from "./download-url";
import type { Host } from "./host";
import type { ManifestEntry } from "./manifest";
import { errorText, type PageSetters } from "./page-state";
import { type FailureRecord, failureSummary, failureText } from "./update-summary";

export const RELOAD_DELAY_MS = 1000;

// The queue is filesToDownload as it stood at the press; the run never changes it.
export async function startUpdate(
  host: Host,
  page: Pick<PageSetters, "setStatusLine" | "setNeedsUpdate">,
  queue: readonly ManifestEntry[],
): Promise<void> {
  const status = page.setStatusLine;
  if (queue.length === 0) {
    status("ERROR: NO HAY ARCHIVOS PARA DESCARGAR");
    return;
  }
  status("INICIANDO DESCARGA DE SUMINISTROS...");
  const failures: FailureRecord[] = [];

  for (const entry of queue) {
    const path = entry.path;
    let inPlace: boolean;
    try {
      if (entry.hash) {
        status(`VERIFICANDO: ${path}...`);
        inPlace = await host.call<boolean>("verify_file_hash", { path, expectedHash: entry.hash });
        if (inPlace) console.log(`Skipping ${path}, hash matches.`);
      } else {
        inPlace = await host.call<boolean>("file_exists", { path });
        if (inPlace) console.log(`Skipping ${path}, already exists.`);
      }
    } catch (error) {
      console.error(`Error procesando ${path}:`, error);
      failures.push({ path });
      continue;
    }
    if (inPlace) continue;

    status(`DESCARGANDO: ${path}...`);
    try {
      // Inside the try: a path that cannot be encoded fails this entry alone.
      const url = downloadUrl(remoteFilesBase, path);
      console.log(await host.call<string>("download_file", { url, path }));
    } catch (error) {
      console.error(`Error descargando ${path}:`, error);
      failures.push({ path, error: errorText(error) });
      status(`FALLÓ: ${path}`);
    }
  }

  if (failures.length > 0) {
    console.error("Archivos que fallaron:", failures.map(failureText));
    status(`ERROR EN ACTUALIZACIÓN: ${failureSummary(failures)}`);
    return;
  }
  setTimeout(() => {
    status("TODAS LAS DESCARGAS COMPLETADAS. REINICIANDO...");
    page.setNeedsUpdate(false);
    host.reload();
  }, RELOAD_DELAY_MS);
}
