// The ops that the end-to-end tests drive the test page with.
import { limparSomDaTela } from "../../../client/calls/NativeScreenAudio";
import { Logger, type NivelDoLog } from "../../../client/core/logger";
import type { MensagemDoCanal } from "../../../client/core/ponte";
import { DepoisDaResposta, Recusa, comoValor, type Op, type Operacao } from "./laco";

declare global {
  interface Window {
    __scriptEmbutidoRodou?: boolean;
    __scriptDinamicoRodou?: boolean;
  }
}

const texto = (op: Op, campo: string): string => {
  const v = op[campo];
  if (typeof v !== "string") throw new Recusa(`campo ${campo} deve ser texto`);
  return v;
};
const numero = (op: Op, campo: string, padrao?: number): number => {
  const v = op[campo] ?? padrao;
  if (typeof v !== "number" || !Number.isFinite(v)) throw new Recusa(`campo ${campo} deve ser número`);
  return v;
};
const argumentos = (op: Op): Record<string, unknown> | undefined => {
  const v = op.args;
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined;
};
// Loaded on demand, as the client's own modules load it.
const ponte = () => import("../../../client/core/ponte");
const esperar = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const ehArrayBuffer = (v: unknown): v is ArrayBuffer => Object.prototype.toString.call(v) === "[object ArrayBuffer]";

function hex(bytes: ArrayBuffer): string {
  return Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, "0")).join("");
}

async function invocarOuRecusar(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  try {
    return await (await ponte()).invoke(cmd, args);
  } catch (erro) {
    throw new Recusa(comoValor(erro));
  }
}

function workerDeBlobResponde(limiteMs: number): Promise<boolean> {
  return new Promise((resolve) => {
    let url = "";
    let worker: Worker | null = null;
    const fim = (ok: boolean) => {
      clearTimeout(relogio);
      worker?.terminate();
      if (url) URL.revokeObjectURL(url);
      resolve(ok);
    };
    const relogio = setTimeout(() => fim(false), limiteMs);
    try {
      url = URL.createObjectURL(new Blob(["postMessage('vivo');"], { type: "text/javascript" }));
      worker = new Worker(url);
      worker.onmessage = () => fim(true);
      worker.onerror = () => fim(false);
    } catch {
      fim(false);
    }
  });
}

interface EstadoDoSom {
  fluxo: MediaStream | null;
  analisador: AnalyserNode | null;
  contextos: AudioContext[];
  proprio: AudioContext | null;
}
const som: EstadoDoSom = { fluxo: null, analisador: null, contextos: [], proprio: null };

function novoContexto(): AudioContext {
  const c = new AudioContext();
  c.resume().catch(() => {});
  return c;
}

/** The audio track an engine gives a display capture, played in the page: a 440 Hz tone. */
function somDoMotor(contexto: AudioContext): MediaStreamTrack {
  const oscilador = contexto.createOscillator();
  oscilador.frequency.value = 440;
  const destino = contexto.createMediaStreamDestination();
  oscilador.connect(destino);
  oscilador.start();
  return destino.stream.getAudioTracks()[0];
}

/** A display capture as the engine would give it: a "monitor" video track and an audio track (a 440 Hz tone). */
function capturaFalsaDaTela(contexto: AudioContext): MediaStream {
  const fluxo = new MediaStream([somDoMotor(contexto)]);

  const tela = { displaySurface: "monitor" };
  let video: MediaStreamTrack | undefined;
  try {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 16;
    canvas.getContext("2d")?.fillRect(0, 0, 16, 16);
    video = (canvas as HTMLCanvasElement & { captureStream?: (fps?: number) => MediaStream }).captureStream?.(1).getVideoTracks()[0];
  } catch {
    video = undefined;
  }
  if (video) {
    const ajustes = video.getSettings.bind(video);
    video.getSettings = () => ({ ...ajustes(), ...tela }) as MediaTrackSettings;
    fluxo.addTrack(video);
  } else {
    const falsa = { kind: "video", getSettings: () => tela, stop() {} } as unknown as MediaStreamTrack;
    fluxo.getVideoTracks = () => [falsa];
  }
  return fluxo;
}

interface Medida {
  rms: number;
  nivel: number;
  hz: number;
  leituras: number;
  /** Level in dB of each asked frequency, over the averaged spectrum (-Infinity comes back as null). */
  niveis: Record<string, number | null>;
  estado: AudioContextState;
}

/** RMS, dominant frequency and the level of some frequencies of the analyser's input over `ms`. */
async function medir(a: AnalyserNode, taxa: number, ms: number, frequencias: number[] = []): Promise<Medida> {
  const tempo = new Float32Array(a.fftSize);
  const espectro = new Float32Array(a.frequencyBinCount);
  const soma = new Float64Array(a.frequencyBinCount);
  let quadrados = 0;
  let amostras = 0;
  let leituras = 0;
  const fim = performance.now() + Math.max(0, ms);
  do {
    await esperar(50);
    a.getFloatTimeDomainData(tempo);
    for (const v of tempo) quadrados += v * v;
    amostras += tempo.length;
    a.getFloatFrequencyData(espectro);
    for (let i = 0; i < espectro.length; i++) soma[i] += Number.isFinite(espectro[i]) ? 10 ** (espectro[i] / 20) : 0;
    leituras++;
  } while (performance.now() < fim);

  let pico = 1;
  for (let i = 2; i < soma.length - 1; i++) if (soma[i] > soma[pico]) pico = i;
  let hz = 0;
  if (soma[pico] > 0) {
    // Parabolic interpolation between the neighbouring bins.
    const [e, c, d] = [soma[pico - 1], soma[pico], soma[pico + 1]];
    const divisor = e - 2 * c + d;
    const desvio = divisor !== 0 ? (0.5 * (e - d)) / divisor : 0;
    hz = ((pico + desvio) * taxa) / a.fftSize;
  }
  const niveis: Record<string, number | null> = {};
  for (const f of frequencias) {
    // The strongest bin within 3 of the frequency's own, as the tone's energy spreads.
    const centro = Math.round((f * a.fftSize) / taxa);
    let maior = 0;
    for (let i = Math.max(0, centro - 3); i <= Math.min(soma.length - 1, centro + 3); i++) maior = Math.max(maior, soma[i]);
    const db = 20 * Math.log10(maior / Math.max(1, leituras));
    niveis[String(f)] = Number.isFinite(db) ? db : null;
  }
  const rms = Math.sqrt(quadrados / Math.max(1, amostras));
  return { rms, nivel: Math.min(100, 320 * rms), hz, leituras, niveis, estado: (a.context as AudioContext).state };
}

/** An analyser fed by `trilha`, pulled through a silent path to the output so every engine keeps it running. */
function analisadorDe(trilha: MediaStreamTrack): AnalyserNode {
  const medida = novoContexto();
  som.contextos.push(medida);
  const analisador = medida.createAnalyser();
  analisador.fftSize = 8192;
  analisador.smoothingTimeConstant = 0;
  medida.createMediaStreamSource(new MediaStream([trilha])).connect(analisador);
  const mudo = medida.createGain();
  mudo.gain.value = 0;
  analisador.connect(mudo).connect(medida.destination);
  return analisador;
}

async function limparEMedir(fluxo: MediaStream): Promise<{ telaLimpa: boolean }> {
  const telaLimpa = await limparSomDaTela(fluxo);
  som.fluxo = fluxo;
  som.analisador = analisadorDe(fluxo.getAudioTracks()[0]);
  return { telaLimpa };
}

/** Media the page asked the engine for: the requests in order, the microphone's analyser, the screen's stream. */
const midia = {
  pedidos: [] as Promise<MediaStream>[],
  obtidos: [] as MediaStream[],
  microfone: null as AnalyserNode | null,
  tela: null as Promise<MediaStream> | null,
};

function descreverTrilhas(fluxo: MediaStream) {
  return fluxo.getTracks().map((t) => {
    const ajustes = t.getSettings() as MediaTrackSettings & { displaySurface?: string };
    return {
      kind: t.kind,
      label: t.label,
      estado: t.readyState,
      superficie: ajustes.displaySurface ?? null,
      largura: ajustes.width ?? null,
      altura: ajustes.height ?? null,
    };
  });
}

/** The outcome of a capture request: its tracks, or the error's name and message. */
async function desfecho(pedido: Promise<MediaStream>): Promise<{ ok: boolean; fluxo?: MediaStream; [campo: string]: unknown }> {
  try {
    const fluxo = await pedido;
    midia.obtidos.push(fluxo);
    return { ok: true, fluxo, trilhas: descreverTrilhas(fluxo) };
  } catch (erro) {
    const e = erro as Error;
    return { ok: false, erro: e?.name ?? String(erro), mensagem: e?.message ?? "" };
  }
}

/** What one raw page channel has received. */
interface EstadoDoCanal {
  mensagens: number;
  bytes: number;
  todos: boolean;
  ultimo: number | null;
  /** Page times at which the sound rose above `limiar` after a stretch below it. */
  inicios: number[];
  alto: boolean;
  /** Page time at which the channel's stream ended. */
  fim: number | null;
}
const canaisBrutos: EstadoDoCanal[] = [];
// Calls started by lote_iniciar, in order.
const lote: Promise<{ ok: boolean; valor: unknown }>[] = [];

/** The largest absolute 16-bit sample of a chunk. */
function picoDoPedaco(m: MensagemDoCanal): number {
  const bytes = ehArrayBuffer(m) ? new Uint8Array(m) : Uint8Array.from(m);
  const amostras = new Int16Array(bytes.buffer, 0, bytes.byteLength >> 1);
  let pico = 0;
  for (const a of amostras) pico = Math.max(pico, Math.abs(a));
  return pico;
}

export function criarOperacoes(postarEvento: (evento: string, carga: unknown) => void): Record<string, Operacao> {
  return {
    echo: (op) => op.valor,

    // Ticks of a 10 ms timer over `ms`, and whether the page counts as hidden.
    ritmo: (op) =>
      new Promise((resolver) => {
        const ms = typeof op.ms === "number" ? op.ms : 1000;
        let ticks = 0;
        const id = setInterval(() => ticks++, 10);
        setTimeout(() => {
          clearInterval(id);
          resolver({ ticks, oculta: document.hidden });
        }, ms);
      }),

    // An audio context made without any gesture: "running" when media may
    // play without one.
    autoplay: async () => {
      const contexto = new AudioContext();
      await new Promise((r) => setTimeout(r, 300));
      const estado = contexto.state;
      await contexto.close();
      return { estado };
    },

    invoke: (op) => invocarOuRecusar(texto(op, "cmd"), argumentos(op)),

    // Starts `n` calls of a command at once and answers at once;
    // lote_resultado waits for how each of them ended.
    lote_iniciar: async (op) => {
      const { invoke } = await ponte();
      const n = Math.max(0, Math.floor(numero(op, "n")));
      for (let i = 0; i < n; i++) {
        lote.push(
          invoke(texto(op, "cmd"), argumentos(op)).then(
            (valor) => ({ ok: true, valor: valor ?? null }),
            (erro: unknown) => ({ ok: false, valor: comoValor(erro) }),
          ),
        );
      }
      return lote.length;
    },
    lote_resultado: async () => Promise.all(lote.splice(0)),

    // Invokes a command with a new page channel as the argument `canal_em`;
    // answers how the call ended and every message of the channel as text.
    invocar_com_canal: async (op) => {
      const canal = new (await ponte()).Canal();
      const mensagens: string[] = [];
      canal.onmessage = (m) => {
        mensagens.push(new TextDecoder().decode(ehArrayBuffer(m) ? new Uint8Array(m) : Uint8Array.from(m)));
      };
      let fim: { ok: boolean; valor: unknown };
      try {
        const valor = await (await ponte()).invoke(texto(op, "cmd"), { ...argumentos(op), [texto(op, "canal_em")]: canal });
        fim = { ok: true, valor: valor ?? null };
      } catch (erro) {
        fim = { ok: false, valor: comoValor(erro) };
      }
      // Channel messages queued before the answer may land just after it.
      await esperar(300);
      return { ...fim, mensagens };
    },

    // Something the web view keeps on disk for the page.
    armazenar: (op) => {
      localStorage.setItem(texto(op, "chave"), texto(op, "valor"));
      return null;
    },

    listen: async (op) => {
      const evento = texto(op, "evento");
      await (await ponte()).listen(evento, (carga) => postarEvento(evento, carga));
      return null;
    },

    csp: async () => {
      let avaliou = false;
      try {
        const avaliar = globalThis["eval" as keyof typeof globalThis] as (s: string) => unknown;
        avaliou = avaliar("1+1") === 2;
      } catch {
        avaliou = false;
      }
      const wasm = await WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])).then(
        () => true,
        () => false,
      );
      // The page's own inline script is hashed into its policy at build
      // time; one made at run time has no hash and must be refused.
      const dinamico = document.createElement("script");
      dinamico.textContent = "window.__scriptDinamicoRodou = true;";
      document.head.appendChild(dinamico);
      return {
        inline: window.__scriptDinamicoRodou === true,
        inline_com_hash: window.__scriptEmbutidoRodou === true,
        eval: avaliou,
        wasm,
        worker: await workerDeBlobResponde(2000),
      };
    },

    fetch: async (op) => {
      const r = await fetch(texto(op, "url"), { cache: "no-store" });
      const corpo = await r.arrayBuffer();
      if (!crypto?.subtle) throw new Recusa("crypto.subtle indisponível");
      return {
        status: r.status,
        csp: r.headers.get("content-security-policy"),
        tipo: r.headers.get("content-type"),
        tamanho: corpo.byteLength,
        sha256: hex(await crypto.subtle.digest("SHA-256", corpo)),
      };
    },

    log: (op) => {
      const nivel = texto(op, "nivel");
      if (nivel !== "info" && nivel !== "aviso" && nivel !== "erro") throw new Recusa(`nível desconhecido: ${nivel}`);
      const mensagem = texto(op, "mensagem");
      const metodo = Logger[nivel as NivelDoLog];
      return "extra" in op ? metodo(mensagem, op.extra) : metodo(mensagem);
    },

    clicar: (op) => {
      const a = document.createElement("a");
      a.href = texto(op, "href");
      if (typeof op.target === "string") a.target = op.target;
      if (typeof op.download === "string") a.download = op.download;
      a.textContent = "ligação de teste";
      document.body.append(a);
      const evento = new MouseEvent("click", {
        bubbles: true,
        cancelable: true,
        view: window,
        ctrlKey: op.ctrl === true,
        shiftKey: op.shift === true,
        metaKey: op.meta === true,
        altKey: op.alt === true,
        button: numero(op, "botao", 0),
      });
      a.dispatchEvent(evento);
      a.remove();
      return { cancelado: evento.defaultPrevented };
    },

    // performance.now() ticks in whole ms on this origin: time batches of 10 calls.
    bench: async (op) => {
      const cmd = texto(op, "cmd");
      const args = argumentos(op);
      const n = Math.max(0, Math.floor(numero(op, "n")));
      const lotes: number[] = [];
      // Loaded once, as the client's callers do: the figure is the call's own.
      const { invoke } = await ponte();
      const inicio = performance.now();
      let inicioDoLote = inicio;
      for (let i = 1; i <= n; i++) {
        await invoke(cmd, args);
        if (i % 10 === 0) {
          const agora = performance.now();
          lotes.push(agora - inicioDoLote);
          inicioDoLote = agora;
        }
      }
      return { total_ms: performance.now() - inicio, n, lotes };
    },

    som_iniciar: () => {
      const tom = novoContexto();
      som.contextos.push(tom);
      return limparEMedir(capturaFalsaDaTela(tom));
    },

    // Starts getUserMedia and answers at once with the request's number: the
    // engine may wait for the user's answer.
    midia_pedir: (op) => {
      midia.pedidos.push(navigator.mediaDevices.getUserMedia({ audio: op.audio === true, video: op.video === true }));
      return midia.pedidos.length - 1;
    },

    // Waits for request `pedido`; an audio track obtained is what midia_medir measures.
    midia_resultado: async (op) => {
      const pedido = midia.pedidos[numero(op, "pedido")];
      if (!pedido) throw new Recusa("pedido desconhecido");
      const { fluxo, ...resultado } = await desfecho(pedido);
      const audio = fluxo?.getAudioTracks()[0];
      if (audio) midia.microfone = analisadorDe(audio);
      return resultado;
    },

    midia_medir: (op) => {
      if (!midia.microfone) throw new Recusa("nenhum microfone obtido");
      const frequencias = Array.isArray(op.frequencias) ? op.frequencias.filter((f): f is number => typeof f === "number") : [];
      return medir(midia.microfone, midia.microfone.context.sampleRate, numero(op, "ms", 500), frequencias);
    },

    // Ends every track obtained so far.
    midia_parar: () => {
      for (const f of midia.obtidos) for (const t of f.getTracks()) t.stop();
      midia.obtidos = [];
      return null;
    },

    // A button whose click (a real one: the engine wants a gesture) asks for
    // the screen; answers its centre in the page's CSS pixels.
    tela_botao: () => {
      const botao = document.createElement("button");
      botao.textContent = "compartilhar a tela";
      botao.style.cssText = "position:fixed;left:200px;top:200px;width:320px;height:160px;font-size:24px;z-index:99";
      botao.onclick = () => {
        midia.tela = navigator.mediaDevices.getDisplayMedia({ video: true });
        botao.remove();
      };
      document.body.append(botao);
      const r = botao.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, escala: devicePixelRatio };
    },

    tela_resultado: async () => {
      if (!midia.tela) throw new Recusa("o botão da tela não foi clicado");
      const resultado = await desfecho(midia.tela);
      delete resultado.fluxo;
      return resultado;
    },

    // The screen-sound receiver on the screen obtained: its stream gets the
    // engine's audio track first, the page's own tone, as a capture with
    // sound has.
    tela_som_iniciar: async () => {
      if (!midia.tela) throw new Recusa("o botão da tela não foi clicado");
      const fluxo = await midia.tela;
      const tom = novoContexto();
      som.contextos.push(tom);
      fluxo.addTrack(somDoMotor(tom));
      return limparEMedir(fluxo);
    },

    som_medir: async (op) => {
      if (!som.analisador) throw new Recusa("som_iniciar não rodou");
      const frequencias = Array.isArray(op.frequencias) ? op.frequencias.filter((f): f is number => typeof f === "number") : [];
      return medir(som.analisador, som.analisador.context.sampleRate, numero(op, "ms", 500), frequencias);
    },

    som_parar: () => {
      const trilha = som.fluxo?.getAudioTracks()[0];
      if (!trilha) throw new Recusa("som_iniciar não rodou");
      trilha.stop();
      return null;
    },

    tocar_tom: (op) => {
      const hz = numero(op, "hz");
      const ms = numero(op, "ms");
      som.proprio ??= novoContexto();
      const c = som.proprio;
      const oscilador = c.createOscillator();
      oscilador.type = "sine";
      oscilador.frequency.value = hz;
      const ganho = c.createGain();
      ganho.gain.value = 0.5;
      oscilador.connect(ganho).connect(c.destination);
      oscilador.start();
      oscilador.stop(c.currentTime + ms / 1000);
      return null;
    },

    // A page channel that only counts; every earlier one keeps counting, so a
    // test sees when an older capture's messages stop.
    canal_bruto: async (op) => {
      const limiar = numero(op, "limiar", 1000);
      const estado: EstadoDoCanal = { mensagens: 0, bytes: 0, todos: true, ultimo: null, inicios: [], alto: false, fim: null };
      const canal = new (await ponte()).Canal();
      canal.onmessage = (m) => {
        const agora = performance.now();
        const n = ehArrayBuffer(m) ? m.byteLength : m.length;
        estado.mensagens++;
        estado.bytes += n;
        estado.todos &&= n > 0 && n % 4 === 0;
        estado.ultimo = agora;
        const alto = picoDoPedaco(m) > limiar;
        if (alto && !estado.alto) estado.inicios.push(agora);
        estado.alto = alto;
      };
      canal.onclose = () => {
        estado.fim = performance.now();
      };
      canaisBrutos.push(estado);
      const indice = canaisBrutos.length - 1;
      const geracao = await invocarOuRecusar("som_da_tela_sem_vandrel", { canal });
      return { geracao, canal: indice };
    },

    // The state of channel `canal` (default: the latest).
    canal_bruto_estado: (op) => {
      const estado = canaisBrutos[numero(op, "canal", canaisBrutos.length - 1)];
      if (!estado) throw new Recusa("canal_bruto não rodou");
      return {
        mensagens: estado.mensagens,
        bytes: estado.bytes,
        todos_multiplos_de_4: estado.todos,
        ultimo_ms: estado.ultimo,
        inicios_ms: estado.inicios,
        fim_ms: estado.fim,
        agora_ms: performance.now(),
      };
    },

    // Answers, then keeps the page's thread busy for `ms`: nothing of the
    // page runs meanwhile, its channels' streams included.
    ocupar: (op) => {
      const ms = numero(op, "ms");
      return new DepoisDaResposta(null, () => {
        const fim = performance.now() + ms;
        while (performance.now() < fim) {
          // busy
        }
      });
    },

    // Posts each value as a consumption report, as a page's own script could.
    relatar_consumo: (op) => {
      const manipulador = (window as unknown as { webkit: { messageHandlers: Record<string, { postMessage(v: unknown): unknown }> } })
        .webkit.messageHandlers.vandrel_consumo;
      for (const v of Array.isArray(op.valores) ? op.valores : []) manipulador.postMessage(v);
      return null;
    },

    // Registers global shortcuts; every message of their channel is posted as the event "atalho".
    atalhos_registrar: async (op) => {
      const atalhos = op.atalhos;
      const canal = new (await ponte()).Canal();
      canal.onmessage = (m) => {
        const bytes = ehArrayBuffer(m) ? new Uint8Array(m) : Uint8Array.from(m);
        postarEvento("atalho", JSON.parse(new TextDecoder().decode(bytes)));
      };
      return invocarOuRecusar("global-shortcut|register", { shortcuts: atalhos, handler: canal });
    },

    agora: () => performance.now(),

    navegar: (op) => {
      const url = texto(op, "url");
      return new DepoisDaResposta(null, () => {
        location.href = url;
      });
    },
  };
}
