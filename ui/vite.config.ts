import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// Build settings of the page: CMake passes each one in the environment of the build (its
// cache variables hold the defaults). Tests and the development server use the values here.
const settings = {
  // The loopback folder of the test build and the end-to-end fixtures.
  ZARN_REMOTE_FILES_BASE: "http://127.0.0.1:18481/zarn-bucket/assets/",
  ZARN_LINK_MAIL: "mailto:mail@zarn.test",
  ZARN_LINK_WEB: "https://web.zarn.test/",
  ZARN_WEB_LABEL: "WEB.ZARN.TEST",
  ZARN_LINK_CODE: "https://code.zarn.test/org",
  ZARN_LINK_CHAT: "https://chat.zarn.test/invite",
  ZARN_CREDIT_LINE: "Credit line of the test page",
} as const;

type Setting = keyof typeof settings;

function setting(env: NodeJS.ProcessEnv, name: Setting, building: boolean): string {
  const value = env[name];
  if (value === undefined || value === "") {
    // A page built without it would carry a wrong value into the executable.
    if (building) throw new Error(`${name} is not set: the CMake build sets it (product and test builds differ)`);
    return settings[name];
  }
  if (name === "ZARN_REMOTE_FILES_BASE" && !value.endsWith("/")) {
    throw new Error(`ZARN_REMOTE_FILES_BASE must end with "/": ${value}`);
  }
  return value;
}

// The bundled font families are under the SIL Open Font License, whose text must travel
// with the fonts: the packages' own copies go beside the page.
const fontLicences = {
  "licenses/Rajdhani-OFL.txt": "@fontsource/rajdhani/LICENSE",
  "licenses/Share-Tech-Mono-OFL.txt": "@fontsource/share-tech-mono/LICENSE",
};

function fontLicencesPlugin(): Plugin {
  return {
    name: "zarn-font-licences",
    apply: "build",
    generateBundle() {
      for (const [fileName, from] of Object.entries(fontLicences)) {
        const source = readFileSync(fileURLToPath(import.meta.resolve(from)));
        this.emitFile({ type: "asset", fileName, source });
      }
    },
  };
}

export default defineConfig(({ command, mode }) => {
  const building = command === "build" && mode !== "test";
  const define = Object.fromEntries(
    (Object.keys(settings) as Setting[]).map((name) => [
      `__${name}__`,
      JSON.stringify(setting(process.env, name, building)),
    ]),
  );
  return {
    plugins: [react(), fontLicencesPlugin()],
    base: "/",
    resolve: {
      alias: { "@platform": fileURLToPath(new URL("../platform/js", import.meta.url)) },
    },
    define,
    build: {
      outDir: "dist",
      // The whole folder is embedded: files of an earlier build must not linger.
      emptyOutDir: true,
      assetsDir: "assets",
      sourcemap: false,
      // Gzip figures of a 1.6 MB manifest only slow the build down.
      reportCompressedSize: false,
    },
    server: { host: "127.0.0.1", port: 1420, strictPort: true },
    test: {
      environment: "jsdom",
      setupFiles: ["./src/test-setup.ts"],
      include: ["src/**/*.test.{ts,tsx}", "build.test.ts"],
    },
  };
});
