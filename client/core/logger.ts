// Client log: a ring of the newest entries in the browser storage, echoed to
// the console and, inside the host, one line each in the host's log file.
import { dentroDoApp } from "./dentro_do_app";

export type NivelDoLog = "info" | "aviso" | "erro";

export interface EntradaDoLog {
  t: string;
  nivel: NivelDoLog;
  mensagem: string;
  extra?: string;
}

const CHAVE = "vandrel-log";
const MAXIMO_DE_ENTRADAS = 300;
const MAXIMO_DA_MENSAGEM = 800;
const MAXIMO_DO_EXTRA = 2000;

const METODO_DO_CONSOLE = { info: "log", aviso: "warn", erro: "error" } as const;

let anel: EntradaDoLog[] | null = null;

/** The first `limite` characters (code points: a pair is never split). */
export function cortar(texto: string, limite: number): string {
  if (texto.length <= limite) return texto;
  let unidades = 0;
  for (let pontos = 0; pontos < limite && unidades < texto.length; pontos++) {
    const c = texto.charCodeAt(unidades);
    const par = c >= 0xd800 && c <= 0xdbff && unidades + 1 < texto.length;
    const baixa = par ? texto.charCodeAt(unidades + 1) : 0;
    unidades += par && baixa >= 0xdc00 && baixa <= 0xdfff ? 2 : 1;
  }
  return texto.slice(0, unidades);
}

/** Any value as text: errors with their name, message and stack, others as JSON where they can be. */
function pareceErro(valor: unknown): valor is Error {
  // DOMException of some engines, and errors of other realms, fail instanceof Error.
  return (
    valor instanceof Error ||
    (typeof valor === "object" && valor !== null && typeof (valor as Error).message === "string" && typeof (valor as Error).name === "string")
  );
}

export function comoTexto(valor: unknown): string {
  if (typeof valor === "string") return valor;
  if (pareceErro(valor)) {
    const cabeca = `${valor.name}: ${valor.message}`;
    const pilha = typeof valor.stack === "string" ? valor.stack : "";
    if (!pilha) return cabeca;
    return pilha.startsWith(cabeca) ? pilha : `${cabeca}\n${pilha}`;
  }
  try {
    const json = JSON.stringify(valor);
    if (json !== undefined) return json;
  } catch {
    // circular or bigint: fall back to String
  }
  return String(valor);
}

/** The text of a failure as a log extra: the rejection text itself, or the error's name and message. */
export function textoDoErro(erro: unknown): string {
  if (typeof erro === "string") return erro;
  if (pareceErro(erro)) return `${erro.name}: ${erro.message}`;
  return comoTexto(erro);
}

function carregar(): EntradaDoLog[] {
  try {
    const bruto = localStorage.getItem(CHAVE);
    const lido: unknown = bruto ? JSON.parse(bruto) : [];
    if (!Array.isArray(lido)) return [];
    return lido.filter((e) => e !== null && typeof e === "object").slice(-MAXIMO_DE_ENTRADAS);
  } catch {
    return [];
  }
}

function guardar(entradas: EntradaDoLog[]): void {
  try {
    localStorage.setItem(CHAVE, JSON.stringify(entradas));
  } catch {
    // storage full or refused: the ring stays in memory
  }
}

const QUEBRA = /\r\n|\r|\n/g;

/** The host log file's line for an entry. Line breaks of the message are shown too, so one entry stays one line. */
export function linhaDoArquivo(entrada: EntradaDoLog): string {
  let linha = `[${entrada.t}] ${entrada.nivel.toUpperCase()} ${entrada.mensagem.replace(QUEBRA, " ⏎ ")}`;
  if (entrada.extra !== undefined) linha += ` | ${entrada.extra.replace(QUEBRA, " ⏎ ")}`;
  return linha;
}

async function escreverNoHost(linha: string): Promise<void> {
  try {
    const { invoke } = await import("./ponte");
    await invoke("registrar_no_arquivo", { linha });
  } catch {
    // a failed write is never reported
  }
}

function registrar(nivel: NivelDoLog, mensagem: string, extra: unknown, temExtra: boolean): EntradaDoLog {
  const texto = String(mensagem);
  const entrada: EntradaDoLog = {
    t: new Date().toISOString(),
    nivel,
    mensagem: cortar(texto, MAXIMO_DA_MENSAGEM),
  };
  if (temExtra) entrada.extra = cortar(comoTexto(extra), MAXIMO_DO_EXTRA);

  anel ??= carregar();
  anel.push(entrada);
  if (anel.length > MAXIMO_DE_ENTRADAS) anel.splice(0, anel.length - MAXIMO_DE_ENTRADAS);
  guardar(anel);

  try {
    const metodo = METODO_DO_CONSOLE[nivel];
    if (temExtra) console[metodo](texto, extra);
    else console[metodo](texto);
  } catch {
    // a broken console must not break the caller
  }

  if (dentroDoApp()) void escreverNoHost(linhaDoArquivo(entrada));
  return entrada;
}

export const Logger = {
  info(mensagem: string, extra?: unknown): EntradaDoLog {
    return registrar("info", mensagem, extra, extra !== undefined);
  },
  aviso(mensagem: string, extra?: unknown): EntradaDoLog {
    return registrar("aviso", mensagem, extra, extra !== undefined);
  },
  erro(mensagem: string, extra?: unknown): EntradaDoLog {
    return registrar("erro", mensagem, extra, extra !== undefined);
  },
};
