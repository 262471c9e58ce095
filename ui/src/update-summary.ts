// The update's failure records and the summary that ends a run with failures.

export interface FailureRecord {
  path: string;
  // Only for a failed download: the text it was rejected with.
  error?: string;
}

export function failureText(f: FailureRecord): string {
  return f.error === undefined ? f.path : `${f.path} (${f.error})`;
}

export function failureSummary(failures: readonly FailureRecord[]): string {
  if (failures.length > 3) return `${failures.length} ARCHIVOS FALLARON. REVISA LA CONSOLA.`;
  return `FALLARON: ${failures.map((f) => f.path).join(", ")}`;
}
