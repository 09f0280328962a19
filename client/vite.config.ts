import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

// The page embedded into the host: served from the root of the local origin,
// files under /assets/ with content hashes. `--outDir` overrides the folder.
export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "/",
  publicDir: false,
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    sourcemap: false,
  },
});
