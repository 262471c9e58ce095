// The harness's real pointer, without a launcher.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { pointerTo, x } from "./lib/harness.mjs";

const where = async () => {
  const at = await x("xdotool", "getmouselocation", "--shell");
  return ["X", "Y"].map((k) => Number(new RegExp(`^${k}=(\\d+)$`, "m").exec(at)[1]));
};

describe("pointer", () => {
  it("moves to a point, also to the one it is already at", async () => {
    for (const [px, py] of [[101, 57], [101, 57], [640, 400], [640, 400]]) {
      await pointerTo(px, py);
      assert.deepEqual(await where(), [px, py]);
    }
  });
});
