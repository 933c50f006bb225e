// Benchmarks of UI modules live in ../bench; this runs them with the UI's own resolution.
import { fileURLToPath } from "node:url";
import { defineConfig, mergeConfig } from "vitest/config";
import base from "./vite.config";

const repo = fileURLToPath(new URL("..", import.meta.url));

export default mergeConfig(
  base,
  defineConfig({
    server: { fs: { allow: [repo] } },
    test: {
      dir: fileURLToPath(new URL("../bench", import.meta.url)),
      setupFiles: [fileURLToPath(new URL("./src/test/setup.ts", import.meta.url))],
    },
  }),
);
