// Entry of the test page.
import { executarLaco, postar, type Transporte } from "./laco";
import { criarOperacoes } from "./operacoes";

const HARNESS = (import.meta.env.VITE_HARNESS || "http://127.0.0.1:47811").replace(/\/+$/, "");

const transporte: Transporte = {
  fetch: (url, init) => fetch(url, init),
  esperar: (ms) => new Promise((r) => setTimeout(r, ms)),
};

const operacoes = criarOperacoes((evento, carga) => {
  void postar(transporte, `${HARNESS}/evento`, { evento, carga: carga ?? null });
});

void executarLaco(HARNESS, operacoes, transporte, location.href);
