// Programs of the shell scope, by the scope entry's name (not the program's file name).
import { Channel, invoke } from './core';

// No working directory or environment: the host refuses both, the program gets the launcher's.
export interface SpawnOptions {
  encoding?: string;
  sidecar?: boolean;
}

export interface TerminatedPayload {
  code: number | null;
  signal: number | null;
}

export type CommandEvent =
  | { event: 'Stdout'; payload: string }
  | { event: 'Stderr'; payload: string }
  | { event: 'Terminated'; payload: TerminatedPayload }
  | { event: 'Error'; payload: string };

export interface ChildProcess extends TerminatedPayload {
  stdout: string;
  stderr: string;
}

type Listener<T> = (value: T) => void;

class Emitter<T> {
  private listeners: Listener<T>[] = [];
  on(listener: Listener<T>): this {
    this.listeners.push(listener);
    return this;
  }
  emit(value: T): void {
    for (const l of this.listeners) l(value);
  }
}

// A started program. The page cannot end it: the host ends it when the application exits.
export class Child {
  constructor(readonly pid: number) {}
}

export class Command {
  readonly stdout = new Emitter<string>();
  readonly stderr = new Emitter<string>();
  readonly onClose = new Emitter<TerminatedPayload>();
  readonly onError = new Emitter<string>();

  private constructor(
    readonly program: string,
    readonly args: string[],
    readonly options: SpawnOptions,
  ) {}

  static create(program: string, args: string[] = [], options: SpawnOptions = {}): Command {
    return new Command(program, [...args], { ...options });
  }

  // Resolves once the program has started.
  async spawn(): Promise<Child> {
    const channel = new Channel<CommandEvent>((m) => {
      switch (m.event) {
        case 'Stdout':
          this.stdout.emit(m.payload);
          break;
        case 'Stderr':
          this.stderr.emit(m.payload);
          break;
        case 'Error':
          this.onError.emit(m.payload);
          break;
        case 'Terminated':
          channel.close();
          this.onClose.emit(m.payload);
          break;
      }
    });
    try {
      const pid = await invoke<number>('plugin:shell|spawn', {
        program: this.program,
        args: this.args,
        options: this.options,
        onEvent: channel,
      });
      return new Child(pid);
    } catch (e) {
      channel.close();
      throw e;
    }
  }

  // Runs the program to its end.
  execute(): Promise<ChildProcess> {
    return invoke<ChildProcess>('plugin:shell|execute', {
      program: this.program,
      args: this.args,
      options: this.options,
    });
  }
}

// Web, mail and telephone addresses only.
export function open(path: string): Promise<void> {
  return invoke<void>('plugin:shell|open', { path });
}
