import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { limparSomDaTela } from "./NativeScreenAudio";
import { ContextoFalso, FluxoFalso, TrilhaFalsa, instalarAudioFalso, renderizar } from "../testes_comuns/audio_falso";
import { esvaziarFila, instalarHostFalso, removerHostFalso, type Tratador } from "../testes_comuns/host_falso";
import type { EntradaDoLog } from "../core/logger";

function capturaDaTela(ajustesDoVideo: Record<string, unknown> | null = { displaySurface: "monitor" }, ajustesDoAudio = {}) {
  const audio = new TrilhaFalsa("audio", ajustesDoAudio);
  const trilhas = [audio];
  if (ajustesDoVideo) trilhas.unshift(new TrilhaFalsa("video", ajustesDoVideo));
  return { fluxo: new FluxoFalso(trilhas), audio };
}

const limpar = (fluxo: FluxoFalso) => limparSomDaTela(fluxo as unknown as MediaStream);

function ultimoLog(): EntradaDoLog | undefined {
  return (JSON.parse(localStorage.getItem("vandrel-log") ?? "[]") as EntradaDoLog[]).at(-1);
}

function hostQueCaptura(geracoes: number[] = [1], extra: Tratador = () => null) {
  return instalarHostFalso((cmd, args) => (cmd === "som_da_tela_sem_vandrel" ? geracoes.shift() : extra(cmd, args)));
}

let audio: ReturnType<typeof instalarAudioFalso>;
beforeEach(() => {
  localStorage.clear();
  audio = instalarAudioFalso();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  removerHostFalso();
  vi.unstubAllGlobals();
});

describe("answers without calling the host", () => {
  it.each([
    ["a capture without audio", () => new FluxoFalso([new TrilhaFalsa("video", { displaySurface: "monitor" })]), false],
    ["restrictOwnAudio", () => capturaDaTela({ displaySurface: "window" }, { restrictOwnAudio: true }).fluxo, true],
    ["a window capture", () => capturaDaTela({ displaySurface: "window" }).fluxo, false],
    ["a browser-tab capture", () => capturaDaTela({ displaySurface: "browser" }).fluxo, false],
    ["a capture without video", () => capturaDaTela(null).fluxo, false],
  ])("%s", async (_caso, fazer, esperado) => {
    const host = hostQueCaptura();
    const fluxo = fazer();
    const antes = [...fluxo.trilhas];
    await expect(limpar(fluxo)).resolves.toBe(esperado);
    expect(host.invoke).not.toHaveBeenCalled();
    expect(ContextoFalso.criados).toHaveLength(0);
    expect(fluxo.trilhas).toEqual(antes);
    expect(antes.some((t) => t.stop.mock.calls.length > 0)).toBe(false);
  });

  it("a page outside the host", async () => {
    const { fluxo, audio: capturada } = capturaDaTela();
    await expect(limpar(fluxo)).resolves.toBe(false);
    expect(ContextoFalso.criados).toHaveLength(0);
    expect(fluxo.getAudioTracks()).toEqual([capturada]);
  });
});

describe("inside the host, sharing the whole screen", () => {
  it("replaces the captured sound with the host's stream", async () => {
    const host = hostQueCaptura([41]);
    const { fluxo, audio: capturada } = capturaDaTela();

    await expect(limpar(fluxo)).resolves.toBe(true);

    const [contexto] = ContextoFalso.criados;
    expect(contexto.opcoes).toEqual({ sampleRate: 48000 });
    const [url, blob] = [...audio.blobsCriados][0];
    expect(blob.type).toBe("application/javascript");
    expect(audio.revogados.has(url)).toBe(true);
    const [no] = contexto.nos;
    expect(no.nome).toBe("som-da-tela");
    expect(no.opcoes.outputChannelCount).toEqual([2]);
    expect(no.destino).not.toBeNull();

    const [args] = host.chamadasDe("som_da_tela_sem_vandrel");
    expect(args.canal).toBe(host.canais[0]);
    expect(capturada.stop).toHaveBeenCalledOnce();
    expect(fluxo.getAudioTracks()).toEqual([contexto.trilhaDoDestino]);
    expect(fluxo.getVideoTracks()).toHaveLength(1);
    expect(ultimoLog()).toMatchObject({ nivel: "info", mensagem: "[tela] som da tela sem o Vandrel (captura nativa)" });
  });

  it("plays a chunk of byte values the same as an ArrayBuffer, moving the buffer", async () => {
    const host = hostQueCaptura([1, 2]);
    await limpar(capturaDaTela().fluxo);
    await limpar(capturaDaTela().fluxo);
    const [canalA, canalB] = host.canais;
    const amostras = new Int16Array(256).map((_, i) => (i * 257) % 65536 - 32768);
    const bytes = new Uint8Array(amostras.buffer);

    const buffer = bytes.slice().buffer;
    canalA.onmessage?.(buffer);
    canalB.onmessage?.(Array.from(bytes));

    expect(buffer.byteLength).toBe(0);
    const [a, b] = ContextoFalso.criados.map((c) => renderizar(c.nos[0].processador));
    expect(a.esquerda).toEqual(b.esquerda);
    expect(a.direita).toEqual(b.direita);
    expect(a.esquerda[1]).toBeCloseTo(amostras[2] / 32768, 10);
  });

  it("stopping the new track stops the capture of its own generation only", async () => {
    const host = hostQueCaptura([7, 8]);
    const primeira = capturaDaTela().fluxo;
    const segunda = capturaDaTela().fluxo;
    await limpar(primeira);
    await limpar(segunda);
    const [contexto7, contexto8] = ContextoFalso.criados;

    primeira.getAudioTracks()[0].stop();
    await esvaziarFila();

    expect(host.chamadasDe("parar_som_da_tela")).toEqual([{ geracao: 7 }]);
    expect(contexto7.close).toHaveBeenCalledOnce();
    expect(contexto7.pararDoDestino).toHaveBeenCalledOnce();
    expect(contexto8.close).not.toHaveBeenCalled();
    expect(contexto8.pararDoDestino).not.toHaveBeenCalled();
  });

  it("stopping ignores a failing stop command and a failing close", async () => {
    hostQueCaptura([3], (cmd) => {
      if (cmd === "parar_som_da_tela") throw "falhou";
      return null;
    });
    const { fluxo } = capturaDaTela();
    await limpar(fluxo);
    const [contexto] = ContextoFalso.criados;
    contexto.close.mockRejectedValue(new DOMException("fechado", "InvalidStateError"));

    fluxo.getAudioTracks()[0].stop();
    await esvaziarFila();
    expect(contexto.pararDoDestino).toHaveBeenCalledOnce();
  });
});

describe("failures", () => {
  it("a host failure answers false, warns with its text and keeps the captured track", async () => {
    const host = instalarHostFalso((cmd) => {
      if (cmd === "som_da_tela_sem_vandrel") throw "captura nativa indisponível";
      return null;
    });
    const { fluxo, audio: capturada } = capturaDaTela();

    await expect(limpar(fluxo)).resolves.toBe(false);

    expect(ultimoLog()).toMatchObject({
      nivel: "aviso",
      mensagem: "[tela] captura nativa sem o Vandrel indisponível",
      extra: "captura nativa indisponível",
    });
    expect(ContextoFalso.criados[0].close).toHaveBeenCalledOnce();
    expect(fluxo.getAudioTracks()).toEqual([capturada]);
    expect(capturada.stop).not.toHaveBeenCalled();
    expect(host.chamadasDe("parar_som_da_tela")).toEqual([]);
  });

  it("a worklet that does not load answers false and the URL is still revoked", async () => {
    const host = hostQueCaptura();
    const { fluxo, audio: capturada } = capturaDaTela();
    vi.stubGlobal(
      "AudioContext",
      class extends ContextoFalso {
        override audioWorklet = { addModule: vi.fn(async () => Promise.reject(new DOMException("sem módulo", "AbortError"))) };
      },
    );

    await expect(limpar(fluxo)).resolves.toBe(false);
    expect(audio.revogados.size).toBe(1);
    expect(ultimoLog()).toMatchObject({ nivel: "aviso", extra: "AbortError: sem módulo" });
    expect(host.chamadasDe("som_da_tela_sem_vandrel")).toEqual([]);
    expect(fluxo.getAudioTracks()).toEqual([capturada]);
  });

  it("a failure after the host started capturing stops that capture", async () => {
    const host = hostQueCaptura([5]);
    ContextoFalso.semTrilhaNoDestino = true;
    const { fluxo, audio: capturada } = capturaDaTela();

    await expect(limpar(fluxo)).resolves.toBe(false);
    await esvaziarFila();
    expect(host.chamadasDe("parar_som_da_tela")).toEqual([{ geracao: 5 }]);
    expect(fluxo.getAudioTracks()).toEqual([capturada]);
  });

  it("rejects when the audio context cannot be made", async () => {
    const host = hostQueCaptura();
    vi.stubGlobal(
      "AudioContext",
      class {
        constructor() {
          throw new DOMException("sem áudio", "NotSupportedError");
        }
      },
    );
    await expect(limpar(capturaDaTela().fluxo)).rejects.toThrow("sem áudio");
    expect(host.invoke).not.toHaveBeenCalled();
  });
});
