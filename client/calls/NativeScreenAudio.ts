// The shared screen's sound without the application's own: inside the host the
// capture's audio is replaced by the host's process-loopback PCM stream.
import { dentroDoApp } from "../core/dentro_do_app";
import { Logger, textoDoErro } from "../core/logger";
import type { MensagemDoCanal } from "../core/ponte";

/**
 * Audio worklet module: a one-second ring of interleaved stereo fed with
 * signed 16-bit PCM chunks; more than 100 ms queued is cut to the newest 40 ms.
 */
export const FONTE_DO_SOM_DA_TELA = `
const TAMANHO = 96000;
const LIMITE = 9600;
const MANTIDO = 3840;

class SomDaTela extends AudioWorkletProcessor {
  constructor() {
    super();
    this.fila = new Float32Array(TAMANHO);
    this.ler = 0;
    this.escrever = 0;
    this.cheio = 0;
    this.port.onmessage = (evento) => this.receber(evento.data);
  }

  receber(buffer) {
    // By its tag: a buffer made in another realm fails instanceof.
    if (Object.prototype.toString.call(buffer) !== "[object ArrayBuffer]") return;
    const amostras = new Int16Array(buffer, 0, buffer.byteLength >> 1);
    const fila = this.fila;
    let escrever = this.escrever;
    for (let i = 0; i < amostras.length; i++) {
      fila[escrever] = amostras[i] / 32768;
      escrever = escrever + 1 === TAMANHO ? 0 : escrever + 1;
    }
    this.escrever = escrever;
    this.cheio = Math.min(this.cheio + amostras.length, TAMANHO);
    if (this.cheio > LIMITE) {
      // Counted from the write position, so a chunk longer than the ring still keeps its newest samples.
      this.ler = (escrever + TAMANHO - MANTIDO) % TAMANHO;
      this.cheio = MANTIDO;
    }
  }

  process(entradas, saidas) {
    const saida = saidas[0];
    if (!saida || saida.length === 0) return true;
    const esquerda = saida[0];
    const direita = saida.length > 1 ? saida[1] : null;
    const n = esquerda.length;
    if (this.cheio < 2 * n) return true;
    const fila = this.fila;
    let ler = this.ler;
    for (let i = 0; i < n; i++) {
      esquerda[i] = fila[ler];
      if (direita) direita[i] = fila[(ler + 1) % TAMANHO];
      ler = (ler + 2) % TAMANHO;
    }
    this.ler = ler;
    this.cheio -= 2 * n;
    return true;
  }
}

registerProcessor("som-da-tela", SomDaTela);
`;

interface AjustesDaCaptura extends MediaTrackSettings {
  restrictOwnAudio?: boolean;
  displaySurface?: string;
}

function ehArrayBuffer(valor: unknown): valor is ArrayBuffer {
  return Object.prototype.toString.call(valor) === "[object ArrayBuffer]";
}

function paraArrayBuffer(mensagem: MensagemDoCanal | ArrayBufferView): ArrayBuffer {
  if (ehArrayBuffer(mensagem)) return mensagem;
  if (ArrayBuffer.isView(mensagem)) {
    return new Uint8Array(mensagem.buffer, mensagem.byteOffset, mensagem.byteLength).slice().buffer;
  }
  return Uint8Array.from(mensagem).buffer;
}

/**
 * Answers whether the display capture's sound is free of the application's own
 * sound, replacing its audio track with the host's capture where it can.
 */
export async function limparSomDaTela(stream: MediaStream): Promise<boolean> {
  const capturada = stream.getAudioTracks()[0];
  if (!capturada) return false;
  if ((capturada.getSettings() as AjustesDaCaptura).restrictOwnAudio === true) return true;
  if (!dentroDoApp()) return false;
  const video = stream.getVideoTracks()[0];
  if (!video || (video.getSettings() as AjustesDaCaptura).displaySurface !== "monitor") return false;

  const ponte = await import("../core/ponte");
  const contexto = new AudioContext({ sampleRate: 48000 });
  let geracao: unknown;
  let capturando = false;
  try {
    const url = URL.createObjectURL(new Blob([FONTE_DO_SOM_DA_TELA], { type: "application/javascript" }));
    try {
      await contexto.audioWorklet.addModule(url);
    } finally {
      URL.revokeObjectURL(url);
    }
    const no = new AudioWorkletNode(contexto, "som-da-tela", { outputChannelCount: [2] });
    const destino = contexto.createMediaStreamDestination();
    no.connect(destino);

    const canal = new ponte.Canal();
    canal.onmessage = (mensagem) => {
      const buffer = paraArrayBuffer(mensagem);
      no.port.postMessage(buffer, [buffer]);
    };
    geracao = await ponte.invoke("som_da_tela_sem_vandrel", { canal });
    capturando = true;

    const nova = destino.stream.getAudioTracks()[0];
    if (!nova) throw new Error("o destino não deu uma trilha de áudio");
    const pararDaTrilha = nova.stop.bind(nova);
    nova.stop = () => {
      ponte.invoke("parar_som_da_tela", { geracao }).catch(() => {});
      fecharContexto(contexto);
      pararDaTrilha();
    };

    stream.removeTrack(capturada);
    capturada.stop();
    stream.addTrack(nova);
    // A context made without a user gesture may start suspended.
    contexto.resume?.().catch(() => {});
    Logger.info("[tela] som da tela sem o Vandrel (captura nativa)");
    return true;
  } catch (erro) {
    Logger.aviso("[tela] captura nativa sem o Vandrel indisponível", textoDoErro(erro));
    // A capture already started would otherwise run on with nobody listening.
    if (capturando) ponte.invoke("parar_som_da_tela", { geracao }).catch(() => {});
    fecharContexto(contexto);
    return false;
  }
}

function fecharContexto(contexto: AudioContext): void {
  try {
    contexto.close().catch(() => {});
  } catch {
    // already closed
  }
}

export const NativeScreenAudio = { limparSomDaTela };
