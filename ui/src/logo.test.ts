import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const text = readFileSync(join(import.meta.dirname, "../public/logo-zarn-temp.svg"), "utf8");
const doc = new DOMParser().parseFromString(text, "image/svg+xml");
const root = doc.documentElement;
const paths = [...doc.querySelectorAll("path")];

describe("logo", () => {
  it("is a well-formed picture of 672 × 272 px without a view box, with the root rendering style", () => {
    expect(doc.querySelector("parsererror")).toBeNull();
    expect(root.localName).toBe("svg");
    expect(root.getAttribute("width")).toBe("672px");
    expect(root.getAttribute("height")).toBe("272px");
    expect(root.hasAttribute("viewBox")).toBe(false);
    const style = Object.fromEntries(
      root
        .getAttribute("style")!
        .split(";")
        .filter((d) => d.trim())
        .map((d) => d.split(":").map((s) => s.trim())),
    );
    expect(style).toEqual({
      "shape-rendering": "geometricPrecision",
      "text-rendering": "geometricPrecision",
      "image-rendering": "optimizeQuality",
      "fill-rule": "evenodd",
      "clip-rule": "evenodd",
    });
  });

  it("draws 36 filled paths and nothing else: no strokes, text, gradients, images, scripts or animation", () => {
    expect(paths).toHaveLength(36);
    const kinds = new Set([...root.querySelectorAll("*")].map((e) => e.localName));
    expect([...kinds].sort()).toEqual(["g", "path"]);
    for (const e of root.querySelectorAll("*")) {
      expect(e.hasAttribute("stroke"), e.outerHTML).toBe(false);
      expect(e.hasAttribute("style"), e.outerHTML).toBe(false);
    }
    expect(text).not.toMatch(/stroke|url\(|href/);
  });

  it("is near-white at opacities from 0.25 to 1, with the emblem's blues and reds", () => {
    const opacity = (p: Element) => Number(p.getAttribute("opacity") ?? "1");
    const fills = paths.map((p) => p.getAttribute("fill"));
    const emblem = ["#0933a5", "#7e9fd5", "#769bd3", "#e2e6f4", "#fc2d1c", "#ff8b82"];
    expect(fills.filter((f) => f === "#fefefe")).toHaveLength(1);
    expect(fills.filter((f) => f === "#fefffe")).toHaveLength(36 - 1 - emblem.length);
    expect(fills.filter((f) => emblem.includes(f!)).sort()).toEqual([...emblem].sort());
    for (const p of paths) {
      expect(opacity(p)).toBeGreaterThanOrEqual(0.25);
      expect(opacity(p)).toBeLessThanOrEqual(1);
    }
    // The two rows of small shapes: nine along the top edge, fourteen along the bottom, about 0.8.
    const row = (id: string) => [...doc.querySelectorAll(`g#${id} > path`)];
    expect(row("top-row")).toHaveLength(9);
    expect(row("bottom-row")).toHaveLength(14);
    for (const p of [...row("top-row"), ...row("bottom-row")]) expect(opacity(p)).toBeCloseTo(0.8, 1);
  });
});
