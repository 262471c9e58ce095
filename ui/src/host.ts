// What the page's flows need of the host, in one small interface, so that tests can hand
// the flows and components a fake host instead of the platform.
import { createContext, useContext } from "react";
import { invoke } from "@platform/core";
import { fetch as hostFetch } from "@platform/http";
import { openUrl } from "@platform/opener";
import { Command } from "@platform/shell";
import { getCurrentWindow } from "@platform/window";

export interface Host {
  // One of the launcher's own commands; rejects with the host's plain error text.
  call<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  // The page's own origin (embedded files such as "/version.json").
  pageFetch(path: string): Promise<Response>;
  // A remote address, through the host's HTTP service.
  httpFetch(url: string, init?: RequestInit): Promise<Response>;
  // Starts a program of the shell scope; resolves with its process id once it runs.
  spawn(program: string, args: string[]): Promise<{ pid: number }>;
  // Opens a link with the system's default handler; not awaited by the page.
  open(url: string): Promise<void>;
  minimize(): Promise<void>;
  close(): Promise<void>;
  reload(): void;
}

export const platformHost: Host = {
  call: (command, args = {}) => invoke(command, args),
  pageFetch: (path) => window.fetch(path),
  httpFetch: (url, init) => hostFetch(url, init),
  spawn: (program, args) => Command.create(program, args).spawn(),
  open: (url) => openUrl(url),
  minimize: () => getCurrentWindow().minimize(),
  close: () => getCurrentWindow().close(),
  reload: () => window.location.reload(),
};

export const HostContext = createContext<Host>(platformHost);

export function useHost(): Host {
  return useContext(HostContext);
}
