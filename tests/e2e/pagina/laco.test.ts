import { describe, expect, it, vi } from "vitest";
import { DepoisDaResposta, Recusa, executar, executarLaco, type Operacao, type Transporte } from "./laco";

type Passo = { status: number; corpo?: unknown } | "rede";

/** A harness fake: answers /proximo from `passos`, records every POST; the loop stops when `passos` runs out. */
function harnessFalso(passos: Passo[], falhasDoPronto = 0) {
  const postados: Array<{ caminho: string; corpo: unknown; init: RequestInit }> = [];
  const esperas: number[] = [];
  const transporte: Transporte = {
    fetch: vi.fn(async (url: string, init: RequestInit = {}) => {
      const caminho = new URL(url).pathname;
      if (init.method === "POST") {
        if (caminho === "/pronto" && falhasDoPronto-- > 0) throw new TypeError("rede");
        postados.push({ caminho, corpo: JSON.parse(String(init.body)), init });
        return new Response(null, { status: 200 });
      }
      const passo = passos.shift();
      if (!passo || passo === "rede") throw new TypeError("rede");
      return new Response(passo.corpo === undefined ? null : JSON.stringify(passo.corpo), { status: passo.status });
    }),
    esperar: async (ms) => void esperas.push(ms),
  };
  return { transporte, postados, esperas, continuar: () => passos.length > 0 };
}

const operacoes: Record<string, Operacao> = {
  echo: (op) => op.valor,
  dobro: async (op) => (op.x as number) * 2,
  recusa: () => {
    throw new Recusa("comando desconhecido: x");
  },
  quebra: () => {
    throw new TypeError("deu ruim");
  },
};

describe("the test page's loop", () => {
  it("says it is ready, polls again after 204 and retries after network errors", async () => {
    const h = harnessFalso(
      [{ status: 204 }, "rede", { status: 500 }, { status: 200, corpo: { id: 1, op: "echo", valor: { a: [1] } } }, { status: 204 }],
      2,
    );
    await executarLaco("http://127.0.0.1:47811", operacoes, h.transporte, "vandrel://localhost/", h.continuar);

    expect(h.postados.map((p) => [p.caminho, p.corpo])).toEqual([
      ["/pronto", { url: "vandrel://localhost/" }],
      ["/resposta", { id: 1, ok: true, valor: { a: [1] } }],
    ]);
    // Two failed /pronto posts, one network error and one 500, each followed by 200 ms.
    expect(h.esperas).toEqual([200, 200, 200, 200]);
    const init = h.postados[0].init;
    expect(init.mode).toBe("no-cors");
    expect(new Headers(init.headers).get("content-type")).toMatch(/^text\/plain/);
  });

  it.each([
    [{ id: 2, op: "dobro", x: 21 }, { id: 2, ok: true, valor: 42 }],
    [{ id: 3, op: "recusa" }, { id: 3, ok: false, valor: "comando desconhecido: x" }],
    [{ id: 4, op: "quebra" }, { id: 4, ok: false, valor: "TypeError: deu ruim" }],
    [{ id: 5, op: "nada" }, { id: 5, ok: false, valor: "op desconhecida" }],
    [{ id: 6, op: "toString" }, { id: 6, ok: false, valor: "op desconhecida" }],
    [{ id: 7, op: "echo" }, { id: 7, ok: true, valor: null }],
  ])("answers %j with %j", async (op, resposta) => {
    expect((await executar(op, operacoes)).resposta).toEqual(resposta);
  });

  it("runs an op's follow-up only after its answer was posted", async () => {
    const ordem: string[] = [];
    const h = harnessFalso([{ status: 200, corpo: { id: 9, op: "ir" } }]);
    const fetchOriginal = h.transporte.fetch;
    h.transporte.fetch = async (url, init) => {
      if (init?.method === "POST") ordem.push(new URL(url).pathname);
      return fetchOriginal(url, init);
    };
    const ops: Record<string, Operacao> = { ir: () => new DepoisDaResposta("indo", () => ordem.push("navegou")) };
    await executarLaco("http://h", ops, h.transporte, "x", h.continuar);
    expect(ordem).toEqual(["/pronto", "/resposta", "navegou"]);
    expect(h.postados[1].corpo).toEqual({ id: 9, ok: true, valor: "indo" });
  });
});
