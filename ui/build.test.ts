// @vitest-environment node
// The page build as the launcher's CMake runs it: `npm run build -- --outDir <dir>`.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const uiDir = import.meta.dirname;
const scratch = mkdtempSync(join(tmpdir(), "zarn-ui-build-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

// The footer's settings as CMake passes them.
const footer = {
  ZARN_LINK_MAIL: "mailto:probe@zarn.invalid",
  ZARN_LINK_WEB: "https://probe-web.zarn.invalid/",
  ZARN_WEB_LABEL: "PROBE-WEB.ZARN.INVALID",
  ZARN_LINK_CODE: "https://probe-code.zarn.invalid/org",
  ZARN_LINK_CHAT: "https://probe-chat.zarn.invalid/invite",
  ZARN_CREDIT_LINE: "Probe credit ©",
};

function build(outDir: string, remote: string | undefined, settings: Record<string, string> = footer) {
  // As CMake runs it: none of the test runner's variables (NODE_ENV=test gives a development build).
  const env: NodeJS.ProcessEnv = { PATH: process.env.PATH, HOME: process.env.HOME, ...settings };
  if (remote !== undefined) env.ZARN_REMOTE_FILES_BASE = remote;
  return spawnSync(join(uiDir, "node_modules/.bin/vite"), ["build", "--outDir", outDir, "--logLevel", "error"], {
    cwd: uiDir,
    env,
    encoding: "utf8",
    timeout: 60_000,
  });
}

function tree(dir: string): Map<string, Buffer> {
  const files = new Map<string, Buffer>();
  const walk = (d: string) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else files.set(relative(dir, p), readFileSync(p));
    }
  };
  walk(dir);
  return files;
}

// Each case runs one or two whole builds.
const slow = 60_000;

describe("page build", () => {
  const remote = "http://127.0.0.1:9/probe-bucket/assets/";
  let first: ReturnType<typeof build>;
  let files = new Map<string, Buffer>();
  beforeAll(() => {
    const out = join(scratch, "out");
    mkdirSync(out, { recursive: true });
    writeFileSync(join(out, "stale-from-last-build.js"), "old");
    first = build(out, remote);
    if (first.status === 0) files = tree(out);
  }, slow);

  it("writes the page document, one script, one style sheet, its fonts and their licences, every public file, nothing else", () => {
    expect(first.stderr).toBe("");
    expect(first.status).toBe(0);
    const names = [...files.keys()].sort();
    const publicFiles = readdirSync(join(uiDir, "public")).sort();
    const script = names.filter((n) => /^assets\/index-[\w-]+\.js$/.test(n));
    const style = names.filter((n) => /^assets\/index-[\w-]+\.css$/.test(n));
    const fonts = names.filter((n) => n.endsWith(".woff2"));
    expect(script).toHaveLength(1);
    expect(style).toHaveLength(1);
    // WOFF2 only, Latin and Latin Extended: no fallback formats or unused scripts ride along.
    expect(fonts.map((n) => n.replace(/-[\w]{8}\.woff2$/, ""))).toEqual(
      [
        "assets/rajdhani-latin-500-normal",
        "assets/rajdhani-latin-600-normal",
        "assets/rajdhani-latin-700-normal",
        "assets/rajdhani-latin-ext-500-normal",
        "assets/rajdhani-latin-ext-600-normal",
        "assets/rajdhani-latin-ext-700-normal",
        "assets/share-tech-mono-latin-400-normal",
      ].sort(),
    );
    const licences = ["licenses/Rajdhani-OFL.txt", "licenses/Share-Tech-Mono-OFL.txt"];
    expect(names).toEqual([...script, ...style, ...fonts, ...licences, "index.html", ...publicFiles].sort());
    for (const p of publicFiles) expect(files.get(p)!.equals(readFileSync(join(uiDir, "public", p))), p).toBe(true);
  });

  it("keeps every font's licence text with the page", () => {
    const sources = {
      "licenses/Rajdhani-OFL.txt": "node_modules/@fontsource/rajdhani/LICENSE",
      "licenses/Share-Tech-Mono-OFL.txt": "node_modules/@fontsource/share-tech-mono/LICENSE",
    };
    for (const [name, from] of Object.entries(sources)) {
      const text = files.get(name)!;
      expect(text.equals(readFileSync(join(uiDir, from))), name).toBe(true);
      expect(text.toString("utf8")).toContain("SIL Open Font License, Version 1.1");
    }
  });

  it("lets the style sheet reach only files of the build: no web-font service, no other host", () => {
    const css = [...files.entries()].find(([n]) => n.endsWith(".css"))![1].toString("utf8");
    expect(css).not.toMatch(/@import/);
    expect(css).not.toMatch(/https?:|\/\/[\w.-]+\//);
    const urls = [...css.matchAll(/url\(\s*["']?([^"')\s]+)/g)].map((m) => m[1]);
    expect(urls.length).toBeGreaterThan(0);
    for (const u of urls) expect(files.has(u.replace(/^\//, "")), u).toBe(true);
    // Each family and weight the screen uses has a face of its own in the sheet.
    for (const [family, weight] of [["Rajdhani", 500], ["Rajdhani", 600], ["Rajdhani", 700], ["Share Tech Mono", 400]]) {
      const face = new RegExp(`@font-face\\{font-family:"?${family}"?;[^}]*font-weight:${weight}[;}]`);
      expect(css, `${family} ${weight}`).toMatch(face);
    }
  });

  it("loads exactly the built names from a document with an empty #root", () => {
    const html = files.get("index.html")!.toString("utf8");
    const script = [...files.keys()].find((n) => n.endsWith(".js"))!;
    const style = [...files.keys()].find((n) => n.endsWith(".css"))!;
    expect(html).toContain('<html lang="en">');
    expect(html).toContain('<meta charset="UTF-8" />');
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
    expect(html).toMatch(new RegExp(`<script type="module"[^>]* src="/${script}"></script>`));
    expect(html).toMatch(new RegExp(`<link rel="stylesheet"[^>]* href="/${style}">`));
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });

  it("compiles the remote folder and the footer settings from the environment into the script", () => {
    const script = [...files.entries()].find(([n]) => n.endsWith(".js"))![1].toString("utf8");
    // Plain booleans: a failure must not print a 200 kB bundle.
    expect(script.includes(remote)).toBe(true);
    expect(script.includes("18481")).toBe(false);
    for (const value of Object.values(footer)) expect(script.includes(value), value).toBe(true);
    expect(script.includes("zarn.test")).toBe(false);
  });

  it("is reproducible, and a different remote folder gives a different script name", () => {
    const again = join(scratch, "again");
    expect(build(again, remote).status).toBe(0);
    const second = tree(again);
    expect([...second.keys()].sort()).toEqual([...files.keys()].sort());
    for (const [name, bytes] of files) expect(second.get(name)!.equals(bytes), name).toBe(true);

    const other = join(scratch, "other");
    expect(build(other, "http://127.0.0.1:9/elsewhere/").status).toBe(0);
    const scriptOf = (m: Map<string, Buffer>) => [...m.keys()].find((n) => n.endsWith(".js"));
    expect(scriptOf(tree(other))).not.toBe(scriptOf(files));
  }, slow);

  it.each([
    { remote: undefined, message: "ZARN_REMOTE_FILES_BASE is not set" },
    { remote: "", message: "ZARN_REMOTE_FILES_BASE is not set" },
    { remote: "http://127.0.0.1:9/no-slash", message: 'ZARN_REMOTE_FILES_BASE must end with "/"' },
    { remote, settings: { ...footer, ZARN_LINK_CHAT: "" }, message: "ZARN_LINK_CHAT is not set" },
  ])("refuses to build with the remote folder $remote and a missing setting: $message", ({ remote, settings, message }) => {
    const dir = join(scratch, `bad-${Math.random().toString(36).slice(2)}`);
    const r = build(dir, remote, settings);
    expect(r.status).not.toBe(0);
    expect(r.stdout + r.stderr).toContain(message);
  }, slow);
});
