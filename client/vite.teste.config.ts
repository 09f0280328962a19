import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

// The test page that a test build of the host embeds instead of the real page.
// VITE_HARNESS (read from the environment) names the harness; `--outDir` overrides the folder.
export default defineConfig({
  root: fileURLToPath(new URL("../tests/e2e/pagina", import.meta.url)),
  base: "/",
  publicDir: false,
  envDir: fileURLToPath(new URL(".", import.meta.url)),
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    sourcemap: false,
  },
});
