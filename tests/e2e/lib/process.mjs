// Child processes whose output lines the tests can wait for.
import { spawn } from "node:child_process";
import { appendFileSync } from "node:fs";
import { createServer } from "node:net";

// Children run in process groups of their own, so they outlive a test process that dies.
// Kill them on its way out, and tell tools/run-e2e about them for the cases where that fails.
const live = new Set();
process.on("exit", () => {
  for (const pid of live) {
    try {
      process.kill(-pid, "SIGKILL");
    } catch {}
  }
});

function track(pid) {
  if (!pid) return;
  live.add(pid);
  if (process.env.ZARN_E2E_PIDFILE) {
    try {
      appendFileSync(process.env.ZARN_E2E_PIDFILE, `${pid}\n`);
    } catch {}
  }
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// An error that ends a waitFor at once instead of being retried.
export function fatal(message) {
  const err = new Error(message);
  err.fatal = true;
  return err;
}

// Polls fn until it returns something other than undefined/false/null. Errors thrown by fn
// count as "not yet" (the last one is reported on time-out), except fatal() ones.
export async function waitFor(fn, { timeout = 10_000, interval = 50, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v !== undefined && v !== false && v !== null) return v;
    } catch (err) {
      if (err?.fatal) throw err;
      last = err;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${last ? `: ${last.message}` : ""}`);
    }
    await sleep(interval);
  }
}

// A loopback TCP port that was free a moment ago.
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function matches(pattern, line) {
  return typeof pattern === "string" ? line.includes(pattern) : pattern.test(line);
}

export class Proc {
  // Both streams are split into lines; each line is kept with its stream and arrival time.
  constructor(command, args = [], { cwd, env, name } = {}) {
    this.name = name ?? command.split("/").pop();
    this.command = command;
    this.args = args;
    this.entries = [];
    this.waiters = new Set();
    this.child = spawn(command, args, { cwd, env, stdio: ["ignore", "pipe", "pipe"], detached: true });
    this.pid = this.child.pid;
    track(this.pid);
    this.exited = new Promise((resolve) => {
      this.child.on("error", (error) => {
        this.spawnError = error;
        resolve({ code: null, signal: null, error });
      });
      this.child.on("exit", (code, signal) => resolve({ code, signal }));
    });
    // Both pipes closed: every process that inherited them (helpers of the child) has gone.
    this.closed = new Promise((resolve) => this.child.on("close", resolve));
    this.closed.then(() => live.delete(this.pid));
    this.exitInfo = undefined;
    this.exited.then((info) => {
      this.exitInfo = info;
      this.#wake();
    });
    for (const stream of ["stdout", "stderr"]) this.#split(stream);
  }

  #split(stream) {
    let rest = "";
    this.child[stream].setEncoding("utf8");
    this.child[stream].on("data", (chunk) => {
      rest += chunk;
      let nl;
      while ((nl = rest.indexOf("\n")) >= 0) {
        this.#add(stream, rest.slice(0, nl));
        rest = rest.slice(nl + 1);
      }
    });
    this.child[stream].on("end", () => {
      if (rest) this.#add(stream, rest);
      rest = "";
    });
  }

  #add(stream, text) {
    this.entries.push({ stream, text, at: Date.now() });
    if (process.env.ZARN_E2E_VERBOSE) process.stderr.write(`[${this.name} ${stream}] ${text}\n`);
    this.#wake();
  }

  #wake() {
    for (const w of this.waiters) w();
  }

  // Every line so far; stream "stdout", "stderr" or undefined for both.
  lines(stream) {
    return this.entries.filter((e) => !stream || e.stream === stream).map((e) => e.text);
  }

  get running() {
    return this.exitInfo === undefined;
  }

  // Resolves with the first line (from `from` on) that contains the text or matches the
  // regular expression; rejects on time-out or when the process ends first.
  waitForLine(pattern, { timeout = 10_000, stream, from = 0 } = {}) {
    return new Promise((resolve, reject) => {
      let timer;
      const check = () => {
        const hit = this.entries.slice(from).find((e) => (!stream || e.stream === stream) && matches(pattern, e.text));
        const done = (fn, v) => {
          clearTimeout(timer);
          this.waiters.delete(check);
          fn(v);
        };
        if (hit) return done(resolve, hit.text);
        if (this.exitInfo !== undefined) {
          return done(reject, new Error(`${this.name} ended (${describeExit(this.exitInfo)}) before a line matching ${pattern}\n${this.tail()}`));
        }
      };
      timer = setTimeout(() => {
        this.waiters.delete(check);
        reject(new Error(`${this.name}: no line matching ${pattern} within ${timeout} ms\n${this.tail()}`));
      }, timeout);
      this.waiters.add(check);
      check();
    });
  }

  // Closes our end of one of its output pipes: its writes there find no reader from then on.
  async closeOutput(stream = "stdout") {
    const s = this.child[stream];
    if (s.closed) return;
    await new Promise((resolve) => {
      s.once("close", resolve);
      s.destroy();
    });
  }

  tail(n = 30) {
    return this.entries
      .slice(-n)
      .map((e) => `  [${this.name} ${e.stream}] ${e.text}`)
      .join("\n");
  }

  signal(sig) {
    if (!this.running) return;
    try {
      process.kill(-this.pid, sig); // its whole process group (it was started detached)
    } catch {
      try {
        this.child.kill(sig);
      } catch {}
    }
  }

  // Resolves with the exit, or with undefined after the time-out.
  async waitExit(timeout = 10_000) {
    let timer;
    const t = new Promise((resolve) => (timer = setTimeout(resolve, timeout)));
    const r = await Promise.race([this.exited, t]);
    clearTimeout(timer);
    return r;
  }

  // After the child's own exit: ends what it left in its process group and waits until
  // nothing holds its output pipes any more.
  async reap(timeout = 3_000) {
    try {
      process.kill(-this.pid, "SIGTERM");
    } catch {}
    let timer;
    const t = new Promise((resolve) => (timer = setTimeout(resolve, timeout)));
    await Promise.race([this.closed, t]);
    clearTimeout(timer);
  }

  // SIGTERM, then SIGKILL after the grace period. Returns the exit.
  async stop(grace = 3_000) {
    if (this.running) {
      this.signal("SIGTERM");
      if ((await this.waitExit(grace)) === undefined) this.signal("SIGKILL");
    }
    return this.exited;
  }
}

export function describeExit(info) {
  if (!info) return "still running";
  if (info.error) return `failed to start: ${info.error.message}`;
  return info.signal ? `signal ${info.signal}` : `exit code ${info.code}`;
}

// Starts a program that prints a line containing `ready` once it listens.
export async function startReady(command, args, { ready = "ready", timeout = 10_000, ...opts } = {}) {
  const proc = new Proc(command, args, opts);
  try {
    await proc.waitForLine(ready, { timeout });
  } catch (err) {
    await proc.stop();
    throw err;
  }
  return proc;
}
