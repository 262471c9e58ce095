// The end-to-end harness: one launcher per test file, in a scratch game folder with scratch
// XDG folders, with its fixture servers on 127.0.0.1 and a WebDriver session on its window.
//
//   const z = await openLauncher({ game: { "quake2.exe": "" } });
//   await z.click(".deploy-btn");
//   assert.equal(await z.text(".status-value"), "LANZANDO JUEGO...");
//   await z.close();
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { basename, dirname, isAbsolute, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Proc, describeExit, fatal, freePort, startReady, waitFor } from "./process.mjs";
import { RemoteFiles } from "./remote-files.mjs";
import { createSession, deleteSession, startDriver } from "./webdriver.mjs";
import { pixel, requireDisplay, waitForWindow } from "./x11.mjs";

export { Proc, describeExit, fatal, freePort, sleep, startReady, waitFor } from "./process.mjs";
export { RemoteFiles, startRemoteFiles, REMOTE_FILES_PORT, REMOTE_FILES_PREFIX } from "./remote-files.mjs";
export { XWindow, findWindows, imageSize, pixel, pixels, pointerTo, screenPixel, waitForWindow, x } from "./x11.mjs";
export { createSession, startDriver } from "./webdriver.mjs";

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");

function fromRoot(p) {
  return isAbsolute(p) ? p : resolve(repoRoot, p);
}

export const binary = fromRoot(process.env.ZARN_E2E_BINARY ?? "build-test/zarn");
export const buildDir = dirname(binary);
export const screenshotsDir = fromRoot(process.env.ZARN_E2E_SCREENSHOTS ?? join(buildDir, "e2e-screenshots"));
// The name the launcher's automation reports: a session asking for another one is refused.
export const browserName = process.env.ZARN_E2E_BROWSER_NAME ?? "zarn";
export const WINDOW_TITLE = "Zarn Launcher";
export const SERVER_LIST_PORT = 18480;

// The servers engineer's fixture programs, where built.
export function fixtureProgram(name) {
  const dirs = [process.env.ZARN_E2E_FIXTURES, buildDir, join(buildDir, "tools/fixtures")].filter(Boolean);
  return dirs.map((d) => join(fromRoot(d), name)).find((p) => existsSync(p));
}

// Scratch folders for one launcher: the game folder it runs in, and XDG folders and a home
// of its own so that nothing lands in the runner's home.
export function makeScratch(label = "e2e") {
  const root = mkdtempSync(join(tmpdir(), `zarn-${label.replace(/[^\w-]/g, "_")}-`));
  const dirs = {
    root,
    game: join(root, "game"),
    home: join(root, "home"),
    data: join(root, "xdg/data"),
    cache: join(root, "xdg/cache"),
    config: join(root, "xdg/config"),
    runtime: join(root, "xdg/runtime"),
    remote: join(root, "remote"),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  return dirs;
}

// Fills a folder from a fixture folder (copied) and/or a map of relative path → content.
export function fillFolder(dir, source) {
  if (!source) return;
  if (typeof source === "string") {
    cpSync(fromRoot(source), dir, { recursive: true });
    return;
  }
  for (const [rel, content] of Object.entries(source)) {
    const file = join(dir, rel);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, typeof content === "string" || Buffer.isBuffer(content) ? content : JSON.stringify(content));
  }
}

export function launcherEnv(dirs, extra = {}) {
  const env = {
    PATH: process.env.PATH,
    DISPLAY: process.env.DISPLAY,
    LANG: process.env.LANG ?? "C.UTF-8",
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    XDG_RUNTIME_DIR: dirs.runtime,
    // No accessibility bus or D-Bus session here; GTK only warns about them.
    NO_AT_BRIDGE: "1",
    ...extra,
  };
  for (const k of Object.keys(env)) if (env[k] === undefined) delete env[k];
  return env;
}

function safeName(name) {
  return name.replace(/[^\w.-]+/g, "_");
}

export class Launcher {
  constructor(options) {
    this.options = options;
    this.cleanups = [];
    this.gameServers = [];
  }

  // Starts everything; on failure stops what already runs and rethrows.
  async open() {
    const o = this.options;
    requireDisplay();
    const program = o.binary ?? binary;
    if (!existsSync(program)) throw new Error(`no launcher at ${program}: build it first (make build-test)`);
    this.dirs = makeScratch(o.label ?? basename(process.argv[1] ?? "e2e", ".mjs"));
    try {
      fillFolder(this.dirs.game, o.game);
      // The shell starts the folder's quake2.exe: runnable, as in an installed game.
      const game = join(this.dirs.game, "quake2.exe");
      if (existsSync(game)) chmodSync(game, 0o755);

      if (o.remoteFiles !== false) {
        this.remote = new RemoteFiles(this.dirs.remote);
        fillFolder(this.dirs.remote, o.remoteFiles);
        await this.remote.start();
        this.cleanups.push(() => this.remote.close());
      }
      if (o.gameServers) {
        for (const args of o.gameServers) await this.startGameServer(args);
      }
      if (o.serverList !== false) await this.startServerList(o.serverList ?? []);

      this.inspectorPort = await freePort();
      this.app = new Proc(program, o.args ?? [], {
        name: "zarn",
        cwd: this.dirs.game,
        env: launcherEnv(this.dirs, { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${this.inspectorPort}`, ...o.env }),
      });
      // Ending the session closes the window, which ends the run: give it a moment first.
      this.cleanups.push(async () => {
        if (!(await this.app.waitExit(this.sessionId ? 5_000 : 0))) await this.app.stop();
        // WebKit's helper processes outlive the launcher for a moment; the scratch folders go after them.
        await this.app.reap();
      });

      if (o.session !== false) await this.attach();
      return this;
    } catch (err) {
      await this.close({ keep: true });
      throw err;
    }
  }

  // Public server-list page on 127.0.0.1:18480; args go to zarn-fake-serverlist. Skipped
  // (with this.serverList undefined) where the program is not built.
  async startServerList(args = []) {
    const program = fixtureProgram("zarn-fake-serverlist");
    if (!program) return undefined;
    this.serverList = await startReady(program, ["--host", "127.0.0.1", "--port", SERVER_LIST_PORT, ...args].map(String), { name: "serverlist" });
    this.cleanups.push(() => this.serverList.stop());
    return this.serverList;
  }

  // A fake game server (zarn-fake-gameserver with these args); its "ready" line names its ports.
  async startGameServer(args = []) {
    const program = fixtureProgram("zarn-fake-gameserver");
    if (!program) return undefined;
    const proc = await startReady(program, ["--host", "127.0.0.1", ...args].map(String), { name: "gameserver" });
    proc.ports = (proc.lines("stdout").find((l) => l.startsWith("ready")) ?? "").match(/:(\d+)/g)?.map((p) => Number(p.slice(1))) ?? [];
    this.gameServers.push(proc);
    this.cleanups.push(() => proc.stop());
    return proc;
  }

  async attach() {
    // The inspector server listens once the launcher's web context exists.
    const address = `127.0.0.1:${this.inspectorPort}`;
    await waitFor(async () => {
      if (!this.app.running) throw fatal(`launcher ${describeExit(this.app.exitInfo)}\n${this.app.tail()}`);
      return await new Promise((resolve) => {
        const s = connect(this.inspectorPort, "127.0.0.1");
        s.once("connect", () => (s.destroy(), resolve(true)));
        s.once("error", () => resolve(false));
      });
    }, { timeout: 20_000, what: `the launcher's inspector server on ${address}` });

    this.webdriver = await startDriver();
    this.cleanups.push(() => this.webdriver.proc.stop());
    const { driver, sessionId } = await createSession(this.webdriver.url, {
      targetAddress: address,
      browserName: this.options.browserName ?? browserName,
      timeout: this.options.sessionTimeout ?? 15_000,
    });
    this.driver = driver;
    this.sessionId = sessionId;
    this.cleanups.push(() => deleteSession(this.webdriver.url, this.sessionId));
    await this.waitForPage();
  }

  async waitForPage(timeout = 15_000) {
    await waitFor(async () => (await this.driver.executeScript("return document.readyState")) === "complete", {
      timeout,
      what: "the page to load",
    });
  }

  // The launcher's own top-level window, as the X server sees it.
  async window(timeout = 15_000) {
    this.xwindow ??= await waitForWindow({ pid: this.app.pid, title: WINDOW_TITLE, timeout });
    return this.xwindow;
  }

  // --- the page, through WebDriver -----------------------------------------------------

  async find(css, timeout = 5_000) {
    const { By, until } = await import("selenium-webdriver");
    return this.driver.wait(until.elementLocated(By.css(css)), timeout, `no element ${css}`);
  }

  async click(css) {
    await (await this.find(css)).click();
  }

  async text(css) {
    return (await this.find(css)).getText();
  }

  // Waits until the element's text satisfies want (a string: equal, a RegExp: matches).
  async waitForText(css, want, timeout = 10_000) {
    let last;
    try {
      return await waitFor(async () => {
        last = await this.text(css);
        return (typeof want === "string" ? last === want : want.test(last)) ? last : undefined;
      }, { timeout, what: `${css} to read ${want}` });
    } catch (err) {
      err.message += ` (last text: ${JSON.stringify(last)})`;
      throw err;
    }
  }

  script(code, ...args) {
    return this.driver.executeScript(code, ...args);
  }

  asyncScript(code, ...args) {
    return this.driver.executeAsyncScript(code, ...args);
  }

  // A bridge call made from the page through the host's page bridge, as the page's own code
  // makes it. Resolves with { ok: true, value } or { ok: false, error } (the rejection as the
  // page sees it: a plain string).
  async invoke(cmd, args = {}) {
    return this.asyncScript(
      `const [cmd, args, done] = arguments;
       const bridge = window.__ZARN_IPC__;
       if (!bridge) return done({ ok: false, error: "no host bridge in this page" });
       bridge.invoke(cmd, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error }),
       );`,
      cmd,
      args,
    );
  }

  // A WebDriver screenshot of the page under <build>/e2e-screenshots/<name>.png.
  async screenshot(name) {
    mkdirSync(screenshotsDir, { recursive: true });
    const file = join(screenshotsDir, `${safeName(name)}.png`);
    writeFileSync(file, Buffer.from(await this.driver.takeScreenshot(), "base64"));
    return file;
  }

  // A WebDriver screenshot shows the last frame the compositor drew, which may lag the page.
  // A one-pixel mark of a new colour in the corner tells the frame of this moment.
  async freshScreenshot(name) {
    this.marks = (this.marks ?? 0) + 1;
    const colour = [(this.marks * 53) % 256, 255 - ((this.marks * 29) % 128), (this.marks * 97) % 256];
    await this.script(
      `let m = document.getElementById("frame-mark");
       if (!m) {
         m = document.createElement("div");
         m.id = "frame-mark";
         m.style.cssText = "position: fixed; left: 0; top: 0; width: 1px; height: 1px; z-index: 1000; pointer-events: none";
         document.body.appendChild(m);
       }
       m.style.background = arguments[0];`,
      `rgb(${colour})`,
    );
    let file;
    await waitFor(async () => {
      file = await this.screenshot(name);
      return (await pixel(file, 0, 0)).join() === colour.join();
    }, { timeout: 5_000, what: `the frame of ${name}` });
    return file;
  }

  // The window as the X server composes it, desktop showing through: <name>.x11.png.
  async screenshotWindow(name) {
    mkdirSync(screenshotsDir, { recursive: true });
    return (await this.window()).screenshot(join(screenshotsDir, `${safeName(name)}.x11.png`));
  }

  // Diagnostic lines of the launcher (its standard output unless told otherwise).
  lines(stream = "stdout") {
    return this.app.lines(stream);
  }

  waitForLine(pattern, options) {
    return this.app.waitForLine(pattern, options);
  }

  // Resolves with the launcher's exit ({ code, signal }) once it ends of its own accord.
  async waitExit(timeout = 10_000) {
    const r = await this.app.waitExit(timeout);
    if (!r) throw new Error(`the launcher is still running after ${timeout} ms\n${this.app.tail()}`);
    return r;
  }

  // Stops everything this launcher started, in reverse order, and returns the launcher's
  // exit. Scratch folders go too unless ZARN_E2E_KEEP is set.
  async close({ keep = false } = {}) {
    while (this.cleanups.length) {
      const fn = this.cleanups.pop();
      try {
        await fn();
      } catch {}
    }
    const exit = this.app?.exitInfo;
    if (this.dirs && !keep && !process.env.ZARN_E2E_KEEP) rmSync(this.dirs.root, { recursive: true, force: true });
    return exit;
  }
}

export async function openLauncher(options = {}) {
  return new Launcher(options).open();
}
