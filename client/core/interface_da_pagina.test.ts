// The page interface that the host injects, run as it ships, against a
// fake message handler and a fake fetch whose stream the test feeds.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it, vi } from "vitest";
import type { CanalDoHost, InterfaceDaPagina, MensagemDoCanal } from "./dentro_do_app";

const FONTE = readFileSync(resolve(__dirname, "../../host/shell/gtk/interface_da_pagina.js"), "utf8");
const PREAMBULO = [0x56, 0x43, 0x4e, 0x31];

/** A response body the test feeds chunk by chunk. */
class Corpo {
  private partes: Array<Uint8Array | null> = [];
  private esperando: ((p: { done: boolean; value?: Uint8Array }) => void) | null = null;
  cancelado = false;

  empurrar(parte: Uint8Array | null): void {
    if (this.esperando) {
      const e = this.esperando;
      this.esperando = null;
      e(parte ? { done: false, value: parte } : { done: true });
    } else {
      this.partes.push(parte);
    }
  }

  getReader() {
    return {
      read: () =>
        new Promise<{ done: boolean; value?: Uint8Array }>((r) => {
          if (this.partes.length) {
            const p = this.partes.shift()!;
            r(p ? { done: false, value: p } : { done: true });
          } else {
            this.esperando = r;
          }
        }),
      cancel: async () => {
        this.cancelado = true;
      },
    };
  }
}

const FLUXO = "7";

function carregar(status = 200, nomeDoFluxo: string | null = FLUXO) {
  const corpos: Corpo[] = [];
  const postMessage = vi.fn(async (texto: string) => JSON.stringify({ ok: true, valor: JSON.parse(texto) }));
  const relatos = vi.fn((_texto: string) => undefined);
  const fetch = vi.fn(async (_url: string) => {
    const corpo = new Corpo();
    corpos.push(corpo);
    const headers = { get: (nome: string) => (nome === "Vandrel-Fluxo" ? nomeDoFluxo : null) };
    return { ok: status === 200, status, body: corpo, headers };
  });
  const manipuladores = { vandrel: { postMessage }, vandrel_consumo: { postMessage: relatos } };
  const janela: Record<string, unknown> = { webkit: { messageHandlers: manipuladores }, fetch };
  new Function("window", "location", FONTE)(janela, { href: "vandrel://localhost/index.html" });
  const pagina = janela.__VANDREL__ as InterfaceDaPagina;
  return { pagina, corpos, fetch, postMessage, relatos };
}

const quadro = (bytes: number[]) => [bytes.length & 255, (bytes.length >> 8) & 255, (bytes.length >> 16) & 255, bytes.length >>> 24, ...bytes];
const vazia = () => new Promise((r) => setTimeout(r, 0));

async function canalAberto(status = 200, nomeDoFluxo: string | null = FLUXO) {
  const h = carregar(status, nomeDoFluxo);
  const canal: CanalDoHost = new h.pagina.Canal();
  const recebidas: MensagemDoCanal[] = [];
  canal.onmessage = (m) => recebidas.push(m);
  const chamada = h.pagina.invoke("som_da_tela_sem_vandrel", { canal });
  return { ...h, canal, recebidas, chamada };
}

describe("the page channel's stream", () => {
  const pequenas = [[1, 2, 3, 4], [], [255, 0, 255, 0]];
  const grande = Array.from({ length: 70000 }, (_, i) => i % 251);
  const fluxo = (mensagens: number[][]) => Uint8Array.from([...PREAMBULO, ...mensagens.flatMap(quadro)]);

  it.each([
    ["one chunk", [...pequenas, grande], (n: number) => [n]],
    ["byte by byte", pequenas, (n: number) => Array(n).fill(1)],
    ["cut in the preamble, a header and a body", [...pequenas, grande], (n: number) => [2, 5, 3, 9, 40000, n]],
  ])("delivers whole messages in order as ArrayBuffers: %s", async (_caso, mensagens, cortes) => {
    const { corpos, recebidas } = await canalAberto();
    await vazia();
    const bytes = fluxo(mensagens);
    let i = 0;
    for (const n of cortes(bytes.length)) {
      if (i >= bytes.length) break;
      corpos[0].empurrar(bytes.slice(i, i + n));
      i += n;
    }
    await vi.waitFor(() => expect(recebidas).toHaveLength(mensagens.length));
    expect(recebidas.map((m) => Object.prototype.toString.call(m))).toEqual(mensagens.map(() => "[object ArrayBuffer]"));
    expect(recebidas.map((m) => [...new Uint8Array(m as ArrayBuffer)])).toEqual(mensagens);
    // Each message has a buffer of its own, so it can be moved elsewhere.
    expect(new Set(recebidas).size).toBe(mensagens.length);
  });

  it.each([
    ["a wrong preamble", [0x56, 0x43, 0x4e, 0x32, ...quadro([1, 2, 3, 4])]],
    ["a frame longer than a message may be", [...PREAMBULO, 0x01, 0x00, 0x00, 0x01, 1, 2, 3, 4]],
  ])("refuses %s: nothing is delivered and the stream is cancelled", async (_caso, bytes) => {
    const { corpos, recebidas } = await canalAberto();
    await vazia();
    corpos[0].empurrar(Uint8Array.from(bytes));
    corpos[0].empurrar(Uint8Array.from(quadro([9, 9, 9, 9])));
    await vazia();
    await vazia();
    expect(recebidas).toEqual([]);
    expect(corpos[0].cancelado).toBe(true);
  });
});

describe("invoke with a channel", () => {
  it("opens the channel's stream on the page's origin before the host is asked, once while it is open", async () => {
    const { pagina, canal, chamada, fetch, postMessage, corpos } = await canalAberto();
    expect(await chamada).toEqual({ cmd: "som_da_tela_sem_vandrel", args: { canal: `__CANAL__:${canal.id}` } });
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch.mock.calls[0][0]).toBe(`vandrel://localhost/__canal__/${canal.id}`);
    expect(fetch.mock.invocationCallOrder[0]).toBeLessThan(postMessage.mock.invocationCallOrder[0]);

    await pagina.invoke("outro", { canal, mais: [canal] });
    await pagina.invoke("sem_canal");
    expect(fetch).toHaveBeenCalledTimes(1);

    // Ended by the host: the next call opens a new stream.
    corpos[0].empurrar(null);
    await vazia();
    await pagina.invoke("outro", { canal });
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it("rejects without asking the host when the stream is refused", async () => {
    const { chamada, postMessage } = await canalAberto(403);
    await expect(chamada).rejects.toBe("the page channel could not be opened (403)");
    expect(postMessage).not.toHaveBeenCalled();
  });
});

describe("what the page has consumed", () => {
  const KIB = 1024;
  const mensagem = (n: number) => new Uint8Array(4 + n).fill(1).map((v, i) => (i < 4 ? (n >>> (8 * i)) & 255 : v));

  it("is reported with the stream's name once per 256 KiB of frames handed to the page, never per message", async () => {
    const { corpos, recebidas, relatos, canal } = await canalAberto();
    await vazia();
    corpos[0].empurrar(Uint8Array.from(PREAMBULO));
    // 1,000 small messages: 8,000 bytes of frames, far below a report.
    for (let i = 0; i < 1000; i++) corpos[0].empurrar(mensagem(4));
    await vi.waitFor(() => expect(recebidas).toHaveLength(1000));
    expect(relatos).not.toHaveBeenCalled();
    // Frames of 70,004 bytes: the fourth passes 256 KiB, the eighth the next 256 KiB.
    for (let i = 0; i < 8; i++) corpos[0].empurrar(mensagem(70000));
    await vi.waitFor(() => expect(recebidas).toHaveLength(1008));
    expect(relatos.mock.calls.map((c) => c[0])).toEqual([
      `${canal.id}:${FLUXO}:${8000 + 4 * 70004}`,
      `${canal.id}:${FLUXO}:${8000 + 8 * 70004}`,
    ]);
    expect(8000 + 3 * 70004).toBeLessThan(256 * KIB);
  });

  it("counts what is handed over whether or not the page listens or its handler throws", async () => {
    const h = carregar();
    const canal: CanalDoHost = new h.pagina.Canal();
    canal.onmessage = () => {
      throw new Error("falhou");
    };
    const erro = vi.spyOn(console, "error").mockImplementation(() => {});
    await h.pagina.invoke("x", { canal });
    h.corpos[0].empurrar(Uint8Array.from(PREAMBULO));
    for (let i = 0; i < 2; i++) h.corpos[0].empurrar(mensagem(140000));
    canal.onmessage = null;
    for (let i = 0; i < 2; i++) h.corpos[0].empurrar(mensagem(140000));
    await vi.waitFor(() => expect(h.relatos).toHaveBeenCalledTimes(2));
    expect(h.relatos.mock.calls.map((c) => c[0])).toEqual([`${canal.id}:7:280008`, `${canal.id}:7:560016`]);
    erro.mockRestore();
  });

  it("is not reported for a stream the host did not name", async () => {
    const { corpos, recebidas, relatos } = await canalAberto(200, null);
    await vazia();
    corpos[0].empurrar(Uint8Array.from(PREAMBULO));
    for (let i = 0; i < 8; i++) corpos[0].empurrar(mensagem(70000));
    await vi.waitFor(() => expect(recebidas).toHaveLength(8));
    expect(relatos).not.toHaveBeenCalled();
  });
});

describe("the end of a channel's stream", () => {
  it.each([
    ["ended by the host", (c: Corpo) => c.empurrar(null)],
    ["not a channel stream", (c: Corpo) => c.empurrar(Uint8Array.from([1, 2, 3, 4]))],
  ])("is told to the page once: %s", async (_caso, terminar) => {
    const { pagina, canal, corpos, chamada } = await canalAberto();
    await chamada;
    let fechou = 0;
    canal.onclose = () => fechou++;
    terminar(corpos[0]);
    await vi.waitFor(() => expect(fechou).toBe(1));
    // A new stream for the same channel ends on its own.
    await pagina.invoke("outro", { canal });
    expect(corpos).toHaveLength(2);
    await vazia();
    expect(fechou).toBe(1);
    corpos[1].empurrar(null);
    await vi.waitFor(() => expect(fechou).toBe(2));
  });
});
