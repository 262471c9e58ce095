// Download addresses of game files: each path segment percent-encoded on its own, the "/"
// between segments kept.

// encodeURIComponent keeps exactly A–Z a–z 0–9 - _ . ! ~ * ' ( ) and writes every other
// character as the upper-case %XX of its UTF-8 bytes. It throws a URIError on a lone
// surrogate, which JSON text can carry.
export function encodePath(path: string): string {
  return path.split("/").map(encodeURIComponent).join("/");
}

export function downloadUrl(base: string, path: string): string {
  return base + encodePath(path);
}
