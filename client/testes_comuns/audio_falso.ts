// Small fakes of the audio objects that the screen-sound receiver touches.
import { vi } from "vitest";
import { FONTE_DO_SOM_DA_TELA } from "../calls/NativeScreenAudio";

export interface PortaFalsa {
  onmessage: ((e: { data: unknown }) => void) | null;
  postMessage(dados: unknown, transferir?: Transferable[]): void;
}

export interface ProcessadorFalso {
  port: PortaFalsa;
  fila: Float32Array;
  ler: number;
  escrever: number;
  cheio: number;
  process(entradas: Float32Array[][], saidas: Float32Array[][]): boolean;
}

export type ClasseDeProcessador = new () => ProcessadorFalso;

/** Evaluates the worklet source with fakes of AudioWorkletProcessor and registerProcessor. */
export function avaliarWorklet(fonte = FONTE_DO_SOM_DA_TELA): Map<string, ClasseDeProcessador> {
  const registrados = new Map<string, ClasseDeProcessador>();
  class AudioWorkletProcessor {
    port: PortaFalsa = { onmessage: null, postMessage: () => {} };
  }
  const registerProcessor = (nome: string, classe: ClasseDeProcessador) => registrados.set(nome, classe);
  new Function("AudioWorkletProcessor", "registerProcessor", fonte)(AudioWorkletProcessor, registerProcessor);
  return registrados;
}

/** Renders one quantum of n frames into a fresh stereo output pre-filled with `marca`. */
export function renderizar(p: ProcessadorFalso, n = 128, marca = 0): { vivo: boolean; esquerda: Float32Array; direita: Float32Array } {
  const esquerda = new Float32Array(n).fill(marca);
  const direita = new Float32Array(n).fill(marca);
  const vivo = p.process([[]], [[esquerda, direita]]);
  return { vivo, esquerda, direita };
}

export class TrilhaFalsa {
  stop = vi.fn();
  constructor(
    readonly kind: "audio" | "video",
    private readonly ajustes: Record<string, unknown> = {},
  ) {}
  getSettings(): Record<string, unknown> {
    return this.ajustes;
  }
}

export class FluxoFalso {
  constructor(public trilhas: TrilhaFalsa[]) {}
  getAudioTracks() {
    return this.trilhas.filter((t) => t.kind === "audio");
  }
  getVideoTracks() {
    return this.trilhas.filter((t) => t.kind === "video");
  }
  removeTrack(t: TrilhaFalsa) {
    this.trilhas = this.trilhas.filter((x) => x !== t);
  }
  addTrack(t: TrilhaFalsa) {
    this.trilhas.push(t);
  }
}

export class NoFalso {
  readonly processador: ProcessadorFalso;
  destino: unknown = null;
  readonly port: PortaFalsa;
  constructor(
    readonly contexto: ContextoFalso,
    readonly nome: string,
    readonly opcoes: AudioWorkletNodeOptions,
  ) {
    const Classe = contexto.registrados.get(nome);
    if (!Classe) throw new DOMException(`processador ${nome} desconhecido`, "InvalidStateError");
    this.processador = new Classe();
    // Like a real port: the transferred buffer is moved to the other side.
    this.port = {
      onmessage: null,
      postMessage: (dados, transferir = []) => {
        const chegou = structuredClone(dados, { transfer: transferir });
        this.processador.port.onmessage?.({ data: chegou });
      },
    };
    contexto.nos.push(this);
  }
  connect(destino: unknown) {
    this.destino = destino;
  }
}

export class ContextoFalso {
  static criados: ContextoFalso[] = [];
  static semTrilhaNoDestino = false;
  readonly registrados = new Map<string, ClasseDeProcessador>();
  readonly nos: NoFalso[] = [];
  readonly trilhaDoDestino = new TrilhaFalsa("audio");
  readonly pararDoDestino = this.trilhaDoDestino.stop;
  close = vi.fn(async () => {});
  resume = vi.fn(async () => {});
  readonly audioWorklet = {
    addModule: vi.fn(async (url: string) => {
      const blob = blobsCriados.get(url);
      if (!blob || revogados.has(url)) throw new DOMException("módulo não carregou", "AbortError");
      for (const [nome, classe] of avaliarWorklet(await lerBlob(blob))) this.registrados.set(nome, classe);
    }),
  };
  constructor(readonly opcoes: AudioContextOptions) {
    ContextoFalso.criados.push(this);
  }
  createMediaStreamDestination() {
    const trilhas = ContextoFalso.semTrilhaNoDestino ? [] : [this.trilhaDoDestino];
    return { stream: { getAudioTracks: () => trilhas } };
  }
}

// jsdom's Blob has no text(); its FileReader reads it.
export function lerBlob(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const leitor = new FileReader();
    leitor.onload = () => resolve(String(leitor.result));
    leitor.onerror = () => reject(leitor.error);
    leitor.readAsText(blob);
  });
}

const blobsCriados = new Map<string, Blob>();
const revogados = new Set<string>();

/** Installs the fakes as globals; answers the blobs made and the URLs revoked. */
export function instalarAudioFalso() {
  ContextoFalso.criados = [];
  ContextoFalso.semTrilhaNoDestino = false;
  blobsCriados.clear();
  revogados.clear();
  let proximo = 0;
  // jsdom has no object URLs: give the spies something to stand in for.
  URL.createObjectURL ??= () => "";
  URL.revokeObjectURL ??= () => {};
  vi.stubGlobal("AudioContext", ContextoFalso);
  vi.stubGlobal("AudioWorkletNode", NoFalso);
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
    const url = `blob:falso/${proximo++}`;
    blobsCriados.set(url, blob as Blob);
    return url;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revogados.add(url));
  return { blobsCriados, revogados };
}
