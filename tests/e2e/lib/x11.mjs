// The real window as the X server and the window manager see it. WebDriver input is
// synthetic inside WebKit and never reaches GTK, so drags, minimising and resize attempts
// go through xdotool.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { sleep, waitFor } from "./process.mjs";

const run = promisify(execFile);

export async function x(cmd, ...args) {
  const { stdout } = await run(cmd, args.map(String), { env: process.env, timeout: 15_000, maxBuffer: 64 << 20 });
  return stdout;
}

// Moves the pointer and waits until it is there. `mousemove --sync` waits for a motion, so a
// move to where the pointer already is would block until the time-out: that one is skipped.
export async function pointerTo(px, py) {
  const at = await x("xdotool", "getmouselocation", "--shell");
  const num = (k) => Number(new RegExp(`^${k}=(-?\\d+)$`, "m").exec(at)?.[1]);
  if (num("X") === px && num("Y") === py) return;
  await x("xdotool", "mousemove", "--sync", px, py);
}

export function requireDisplay() {
  if (!process.env.DISPLAY) throw new Error("DISPLAY is not set: run the suite through tools/run-e2e");
}

// Visible top-level windows of a process with this exact title, as decimal ids.
export async function findWindows({ pid, title }) {
  const args = ["search", "--all", "--onlyvisible"];
  if (pid) args.push("--pid", pid);
  if (title) args.push("--name", `^${title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
  try {
    return (await x("xdotool", ...args)).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

export async function waitForWindow({ pid, title, timeout = 15_000 }) {
  const ids = await waitFor(async () => {
    const found = await findWindows({ pid, title });
    return found.length ? found : undefined;
  }, { timeout, what: `a visible window "${title}"` });
  return new XWindow(ids[0]);
}

function parseCardinals(text) {
  const m = /=\s*(.*)$/.exec(text.trim());
  if (!m) return undefined;
  return m[1].split(",").map((s) => Number(s.trim()));
}

export class XWindow {
  constructor(id) {
    this.id = String(id);
  }

  // Client area as xwininfo reports it: absolute position, size and depth.
  async geometry() {
    const out = await x("xwininfo", "-id", this.id);
    const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)?.[1]);
    return {
      x: num("Absolute upper-left X"),
      y: num("Absolute upper-left Y"),
      width: num("Width"),
      height: num("Height"),
      depth: num("Depth"),
      mapState: /Map State:\s+(\w+)/.exec(out)?.[1],
    };
  }

  async prop(name) {
    const out = await x("xprop", "-id", this.id, name);
    return /not found|no such atom/.test(out) ? undefined : out.trim();
  }

  async title() {
    const out = await this.prop("_NET_WM_NAME");
    return out && /=\s*"(.*)"$/.exec(out)?.[1];
  }

  // The window's size hints: { min: [w, h], max: [w, h] } where set.
  async normalHints() {
    const out = (await x("xprop", "-id", this.id, "WM_NORMAL_HINTS")).split("\n");
    const size = (label) => {
      const line = out.find((l) => l.includes(`program specified ${label} size`));
      const m = line && /(\d+) by (\d+)/.exec(line);
      return m ? [Number(m[1]), Number(m[2])] : undefined;
    };
    return { min: size("minimum"), max: size("maximum") };
  }

  // Motif hints: flags bit 1 set and decorations 0 means "no frame, no title bar".
  async motifHints() {
    const out = await this.prop("_MOTIF_WM_HINTS");
    const v = out && parseCardinals(out);
    return v && { flags: v[0], functions: v[1], decorations: v[2] };
  }

  // What the window manager drew around the window: [left, right, top, bottom].
  async frameExtents() {
    const out = await this.prop("_NET_FRAME_EXTENTS");
    return out && parseCardinals(out);
  }

  // _NET_WM_ICON: [{ width, height, argb: [..] }], one entry per size.
  async icons() {
    const out = await x("xprop", "-id", this.id, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON");
    const values = parseCardinals(out.replace(/\s+/g, " ")) ?? [];
    const icons = [];
    for (let i = 0; i + 2 <= values.length; ) {
      const [width, height] = values.slice(i, i + 2);
      icons.push({ width, height, argb: values.slice(i + 2, i + 2 + width * height) });
      i += 2 + width * height;
    }
    return icons;
  }

  async netState() {
    const out = await this.prop("_NET_WM_STATE");
    return out ? (/=\s*(.*)$/.exec(out)?.[1] ?? "").split(",").map((s) => s.trim()).filter(Boolean) : [];
  }

  async minimized() {
    const out = await x("xprop", "-id", this.id, "WM_STATE");
    return /window state: Iconic/.test(out) || (await this.netState()).includes("_NET_WM_STATE_HIDDEN");
  }

  async activate() {
    await x("xdotool", "windowactivate", "--sync", this.id).catch(() => {});
  }

  // Asks for a new size the way a client or a window manager would.
  async requestSize(width, height) {
    await x("xdotool", "windowsize", this.id, width, height);
    await sleep(300);
  }

  // A real pointer drag from (fromX, fromY) inside the window by (dx, dy), in steps.
  async drag(fromX, fromY, dx, dy, { button = 1, steps = 10, keys = [] } = {}) {
    const g = await this.geometry();
    const sx = g.x + fromX;
    const sy = g.y + fromY;
    await pointerTo(sx, sy);
    for (const k of keys) await x("xdotool", "keydown", k);
    await x("xdotool", "mousedown", button);
    for (let i = 1; i <= steps; i++) {
      await pointerTo(Math.round(sx + (dx * i) / steps), Math.round(sy + (dy * i) / steps));
      await sleep(20);
    }
    await x("xdotool", "mouseup", button);
    for (const k of keys.reverse()) await x("xdotool", "keyup", k);
    await sleep(200);
  }

  async click(atX, atY, { button = 1, repeat = 1 } = {}) {
    const g = await this.geometry();
    await pointerTo(g.x + atX, g.y + atY);
    await x("xdotool", "click", "--repeat", repeat, "--delay", 80, button);
  }

  // The window's pixels as the X server composes them (the desktop shows through transparent
  // parts only when a compositor runs). ImageMagick's own `import`, not a stand-in.
  async screenshot(file) {
    await x("/usr/bin/import", "-window", "root", "-crop", await this.#crop(), "+repage", file);
    return file;
  }

  async #crop() {
    const g = await this.geometry();
    return `${g.width}x${g.height}+${g.x}+${g.y}`;
  }
}

// The colour of one pixel of a PNG file, as [r, g, b].
export async function pixel(file, px, py) {
  return (await pixels(file, px, py, 1))[0];
}

// A row of `width` pixels of a PNG file from (px, py), each as [r, g, b].
export async function pixels(file, px, py, width) {
  const out = await x("/usr/bin/convert", file, "-crop", `${width}x1+${px}+${py}`, "+repage", "-depth", "8", "txt:-");
  return [...out.matchAll(/^\d+,\d+: \((\d+),(\d+),(\d+)/gm)].map((m) => [1, 2, 3].map((i) => Number(m[i])));
}

export async function imageSize(file) {
  const out = await x("/usr/bin/identify", "-format", "%w %h", file);
  const [w, h] = out.trim().split(" ").map(Number);
  return { width: w, height: h };
}

// The colour of one pixel of the whole screen as composed right now, as [r, g, b].
export async function screenPixel(px, py) {
  const out = await x("/usr/bin/import", "-window", "root", "-crop", `1x1+${px}+${py}`, "+repage", "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:");
  return out.trim().split(",").map(Number);
}
