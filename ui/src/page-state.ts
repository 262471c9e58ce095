// The setters of LauncherApp's page state that the flows write. React's state setters fit
// as they are; tests hand the flows a recorder instead.
import type { ManifestEntry } from "./manifest";

type Update<T> = T | ((current: T) => T);

export interface PageSetters {
  setStatusLine(text: string): void;
  setNeedsUpdate(value: boolean): void;
  setFilesToDownload(update: Update<ManifestEntry[]>): void;
  setMotdText(text: string): void;
  setLocalVersion(text: string): void;
}

// The text form of a failure: its message where it has one (a rejection of the host is a
// plain string already).
export function errorText(error: unknown): string {
  if (typeof error === "object" && error !== null && "message" in error) return String(error.message);
  return String(error);
}
