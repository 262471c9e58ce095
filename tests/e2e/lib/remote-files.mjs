// The remote game-files folder on loopback: a static server over a scratch folder that
// tests fill (version.json, game files), with hooks for status codes and slow answers.
import { createReadStream, mkdirSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join, normalize, sep } from "node:path";

export const REMOTE_FILES_PORT = 18481;
export const REMOTE_FILES_PREFIX = "/zarn-bucket/assets/";

const types = { ".json": "application/json", ".txt": "text/plain", ".html": "text/html" };

export class RemoteFiles {
  constructor(dir, { port = REMOTE_FILES_PORT, prefix = REMOTE_FILES_PREFIX } = {}) {
    this.dir = dir;
    this.port = port;
    this.prefix = prefix;
    this.requests = [];
    this.rules = [];
    mkdirSync(dir, { recursive: true });
  }

  get base() {
    return `http://127.0.0.1:${this.port}${this.prefix}`;
  }

  // Writes a file under the folder; rel is the path after the prefix ("version.json", "baseq2/x.pak").
  put(rel, content) {
    const file = this.#file(rel);
    if (!file) throw new Error(`path leaves the folder: ${rel}`);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, typeof content === "string" || Buffer.isBuffer(content) ? content : JSON.stringify(content));
    return file;
  }

  // Hooks, matched on the decoded path after the prefix (string: exact, RegExp: test), last added first:
  //   status: answer with this code and no file
  //   delay: wait this many ms before the head
  //   stall: send the head and this many bytes, then hang until the client gives up
  //   handler: (req, res, rel) => void, full control
  on(match, rule) {
    this.rules.unshift({ match, ...rule });
    return this;
  }

  reset() {
    this.rules = [];
    this.requests = [];
  }

  start() {
    this.sockets = new Set();
    this.server = createServer((req, res) => this.#serve(req, res));
    this.server.on("connection", (s) => {
      this.sockets.add(s);
      s.on("close", () => this.sockets.delete(s));
    });
    return new Promise((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(this.port, "127.0.0.1", () => {
        this.port = this.server.address().port;
        resolve(this);
      });
    });
  }

  close() {
    if (!this.server) return Promise.resolve();
    for (const s of this.sockets) s.destroy();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  #file(rel) {
    const file = normalize(join(this.dir, rel));
    return file === this.dir || file.startsWith(this.dir + sep) ? file : undefined;
  }

  async #serve(req, res) {
    const url = new URL(req.url, "http://127.0.0.1");
    let path;
    try {
      path = decodeURIComponent(url.pathname);
    } catch {
      path = url.pathname;
    }
    const rel = path.startsWith(this.prefix) ? path.slice(this.prefix.length) : undefined;
    this.requests.push({ method: req.method, url: req.url, path, rel, headers: req.headers, at: Date.now() });

    const rule = rel === undefined ? undefined : this.rules.find((r) => (typeof r.match === "string" ? r.match === rel : r.match.test(rel)));
    if (rule?.delay) await new Promise((resolve) => setTimeout(resolve, rule.delay));
    if (rule?.handler) return rule.handler(req, res, rel);
    if (rule?.status) {
      res.writeHead(rule.status, { "Content-Type": "text/plain" });
      return res.end(`status ${rule.status}\n`);
    }

    const file = rel === undefined ? undefined : this.#file(rel);
    let st;
    try {
      st = file && statSync(file);
    } catch {}
    if (!st || !st.isFile()) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      return res.end("not found\n");
    }
    const ext = file.slice(file.lastIndexOf("."));
    res.writeHead(200, { "Content-Type": types[ext] ?? "application/octet-stream", "Content-Length": st.size });
    if (req.method === "HEAD") return res.end();
    if (rule?.stall !== undefined) {
      // A body that never completes: the client's own time-out has to end it.
      if (rule.stall > 0) createReadStream(file, { start: 0, end: rule.stall - 1 }).on("data", (chunk) => res.write(chunk));
      return;
    }
    createReadStream(file).pipe(res);
  }
}

export async function startRemoteFiles(dir, options) {
  return new RemoteFiles(dir, options).start();
}
