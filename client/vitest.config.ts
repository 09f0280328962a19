import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const aqui = (caminho: string) => fileURLToPath(new URL(caminho, import.meta.url));

export default defineConfig({
  root: aqui("."),
  // The test page's own tests live beside it, outside this folder.
  server: { fs: { allow: [aqui("."), aqui("../tests/e2e/pagina")] } },
  test: {
    environment: "jsdom",
    dir: aqui(".."),
    include: ["client/core/**/*.test.ts", "client/calls/**/*.test.ts", "tests/e2e/pagina/**/*.test.ts"],
    exclude: ["**/node_modules/**", "**/dist/**"],
    restoreMocks: true,
  },
});
