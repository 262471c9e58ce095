// The page side of the host bridge. Calls resolve with the host's answer (parsed JSON,
// or an ArrayBuffer for raw bytes) and reject with a plain string.

export type InvokeArgs = Record<string, unknown> | unknown[] | ArrayBuffer | Uint8Array;

interface HostBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  channel(onmessage: (message: unknown) => void): number;
  unchannel(id: number): void;
  deliver(id: number, text: string): void;
}

declare global {
  interface Window {
    __ZARN_IPC__?: HostBridge;
  }
}

function bridge(): HostBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__ZARN_IPC__;
}

export function isHost(): boolean {
  return bridge() !== undefined;
}

export async function invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const b = bridge();
  if (!b) throw 'the host bridge is not available';
  try {
    return (await b.invoke(cmd, args)) as T;
  } catch (e) {
    throw typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
  }
}

// Raw bytes in, for commands that take a byte body.
export function invokeBytes<T>(cmd: string, bytes: ArrayBuffer | Uint8Array): Promise<T> {
  return invoke<T>(cmd, bytes);
}

export const CHANNEL_PREFIX = '__CHANNEL__:';

// Messages from the host, in the order sent. Pass the channel itself as an argument.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    const b = bridge();
    if (!b) throw 'the host bridge is not available';
    this.id = b.channel((m) => this.onmessage(m as T));
  }

  close(): void {
    bridge()?.unchannel(this.id);
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}
