// A fake of the page's host for the flows and components: every call is recorded with the
// status text shown while it waits, and answered by the test's own function.
import { vi } from "vitest";
import type { Host } from "../host";
import type { ManifestEntry } from "../manifest";
import type { PageSetters } from "../page-state";

export interface HostCall {
  kind: "call" | "pageFetch" | "httpFetch" | "spawn" | "open" | "minimize" | "close" | "reload";
  name: string; // the command, the path or URL, or the program
  args?: unknown;
  // What the status box showed when the call was made (the text seen during its wait).
  shown?: string;
}

// Resolve with the value, or throw (a string, as the host rejects) to reject.
export type Responder = (call: HostCall) => unknown;

export class FakeHost implements Host {
  readonly calls: HostCall[] = [];
  constructor(
    private respond: Responder = () => undefined,
    private shown: () => string | undefined = () => undefined,
  ) {}

  private record(call: HostCall): Promise<never> {
    call.shown = this.shown();
    this.calls.push(call);
    try {
      return Promise.resolve(this.respond(call)) as Promise<never>;
    } catch (error) {
      return Promise.reject(error);
    }
  }

  named(kind: HostCall["kind"], name?: string): HostCall[] {
    return this.calls.filter((c) => c.kind === kind && (name === undefined || c.name === name));
  }

  call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.record({ kind: "call", name: command, args });
  }
  pageFetch(path: string): Promise<Response> {
    return this.record({ kind: "pageFetch", name: path });
  }
  httpFetch(url: string, init?: RequestInit): Promise<Response> {
    return this.record({ kind: "httpFetch", name: url, args: init });
  }
  spawn(program: string, args: string[]): Promise<{ pid: number }> {
    return this.record({ kind: "spawn", name: program, args });
  }
  open(url: string): Promise<void> {
    return this.record({ kind: "open", name: url });
  }
  minimize(): Promise<void> {
    return this.record({ kind: "minimize", name: "" });
  }
  close(): Promise<void> {
    return this.record({ kind: "close", name: "" });
  }
  reload(): void {
    void this.record({ kind: "reload", name: "" });
  }
}

export function json(body: unknown, status = 200): Response {
  return new Response(typeof body === "string" ? body : JSON.stringify(body), { status });
}

// The page state as the flows write it, with every status text in the order set.
export function pageRecorder() {
  const state = {
    statusLine: "INICIANDO SISTEMA...",
    needsUpdate: false,
    filesToDownload: [] as ManifestEntry[],
    motdText: "",
    localVersion: "Cargando...",
  };
  const statuses: string[] = [];
  const setters: PageSetters = {
    setStatusLine: (t) => {
      state.statusLine = t;
      statuses.push(t);
    },
    setNeedsUpdate: (v) => (state.needsUpdate = v),
    setFilesToDownload: (u) => (state.filesToDownload = typeof u === "function" ? u(state.filesToDownload) : u),
    setMotdText: (t) => (state.motdText = t),
    setLocalVersion: (t) => (state.localVersion = t),
  };
  return { state, statuses, setters };
}

// Console lines as [level, ...values], kept instead of printed.
export function captureConsole(): unknown[][] {
  const lines: unknown[][] = [];
  for (const level of ["log", "warn", "error", "info"] as const) {
    vi.spyOn(console, level).mockImplementation((...values: unknown[]) => void lines.push([level, ...values]));
  }
  return lines;
}
