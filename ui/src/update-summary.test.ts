import { describe, expect, it } from "vitest";
import { failureSummary, failureText } from "./update-summary";

describe("update failures", () => {
  it("writes a failed download with its error, a failed check by its path", () => {
    expect(failureText({ path: "zarn/a b.pak", error: "HTTP status client error (404 Not Found)" })).toBe(
      "zarn/a b.pak (HTTP status client error (404 Not Found))",
    );
    expect(failureText({ path: "zarn/a b.pak" })).toBe("zarn/a b.pak");
  });

  it.each([
    [["a"], "FALLARON: a"],
    [["zarn/textures/Copy of grnd.tga", "b", "c"], "FALLARON: zarn/textures/Copy of grnd.tga, b, c"],
    [["a", "b", "c", "d"], "4 ARCHIVOS FALLARON. REVISA LA CONSOLA."],
    [Array.from({ length: 12 }, (_, i) => `f${i}`), "12 ARCHIVOS FALLARON. REVISA LA CONSOLA."],
  ])("summarises %j as %s", (paths, summary) => {
    expect(failureSummary(paths.map((path) => ({ path, error: "x" })))).toBe(summary);
  });
});
