import { describe, expect, it } from "vitest";
import { downloadUrl, encodePath } from "./download-url";

describe("download addresses", () => {
  it.each([
    ["zarn/maps/#dv2.bsp", "zarn/maps/%23dv2.bsp"],
    ["zarn/textures/Copy of grnd.tga", "zarn/textures/Copy%20of%20grnd.tga"],
    ["zarn/sound/hedge/cañon.wav", "zarn/sound/hedge/ca%C3%B1on.wav"],
    ["zarn/textures/+0~generic86.png", "zarn/textures/%2B0~generic86.png"],
    ["zarn/±.pcx", "zarn/%C2%B1.pcx"],
    ["zarn/100%.txt", "zarn/100%25.txt"],
    ["zarn/a\\b.wav", "zarn/a%5Cb.wav"],
    ["zarn//x", "zarn//x"],
    ["/zarn/", "/zarn/"],
    ["zarn/{@}&=?:;,$[].txt", "zarn/%7B%40%7D%26%3D%3F%3A%3B%2C%24%5B%5D.txt"],
    ["AZaz09-_.!~*'()", "AZaz09-_.!~*'()"],
    ["zarn/\u{1F600}", "zarn/%F0%9F%98%80"],
  ])("%s → %s", (path, tail) => {
    expect(encodePath(path)).toBe(tail);
    expect(downloadUrl("https://b.example/bucket/assets/", path)).toBe(`https://b.example/bucket/assets/${tail}`);
  });

  it("refuses a lone surrogate", () => {
    expect(() => encodePath("zarn/\uD800.wav")).toThrow(URIError);
  });
});
