// The manifest of a complete installation: the embedded copy ("/version.json") and the remote one.

export interface ManifestEntry {
  path: string;
  size?: number;
  // SHA-256 as lower-case hexadecimal; carried by the game executable's entry.
  hash?: string | null;
}

export interface VersionManifest {
  version: unknown;
  motd?: unknown;
  files?: unknown;
}

// The game executable's entry: the first whose path is exactly this, byte for byte.
export const GAME_EXECUTABLE = "quake2.exe";
