import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// The loopback folder that the test build and the end-to-end fixtures use.
const loopbackFilesBase = "http://127.0.0.1:18481/zarn-bucket/assets/";

function remoteFilesBase(env: NodeJS.ProcessEnv, building: boolean): string {
  const value = env.ZARN_REMOTE_FILES_BASE;
  if (value === undefined || value === "") {
    // A page built without it would carry a wrong address into the executable.
    if (building) {
      throw new Error(
        "ZARN_REMOTE_FILES_BASE is not set: the CMake build sets it (product and test builds differ)",
      );
    }
    return loopbackFilesBase;
  }
  if (!value.endsWith("/")) {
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

export default defineConfig(({ command, mode }) => ({
  plugins: [react(), fontLicencesPlugin()],
  base: "/",
  resolve: {
    alias: { "@platform": fileURLToPath(new URL("../platform/js", import.meta.url)) },
  },
  define: {
    __ZARN_REMOTE_FILES_BASE__: JSON.stringify(
      remoteFilesBase(process.env, command === "build" && mode !== "test"),
    ),
  },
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
}));
