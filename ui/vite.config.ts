/// <reference types="vitest/config" />
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

// Qt WebEngine 6.4 ships Chromium 102: everything we emit must run there.
const TARGET = "chrome102";

// The dev server injects inline module scripts (fast refresh) that the page's
// CSP forbids. Drop the policy while serving only; builds keep it.
function devWithoutCsp(): Plugin {
  return {
    name: "ostrel-dev-without-csp",
    apply: "serve",
    transformIndexHtml: (html) => html.replace(/\s*<meta\s+http-equiv="Content-Security-Policy"[\s\S]*?\/>/, ""),
  };
}

export default defineConfig({
  base: "/",
  plugins: [react(), devWithoutCsp()],
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  esbuild: { target: TARGET },
  optimizeDeps: { esbuildOptions: { target: TARGET } },
  build: {
    target: TARGET,
    cssTarget: TARGET,
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // A bound on a hang, not a measure: a loaded machine runs some cases for seconds.
    testTimeout: 30_000,
    unstubEnvs: true,
  },
});
