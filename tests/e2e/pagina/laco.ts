// The test page's protocol with the harness: long-poll an op, run it, post the answer.

export interface Op {
  id: unknown;
  op: string;
  [campo: string]: unknown;
}

export interface Resposta {
  id: unknown;
  ok: boolean;
  valor: unknown;
}

/** Thrown by an op to answer ok false with this exact value. */
export class Recusa {
  constructor(readonly valor: unknown) {}
}

/** Returned by an op whose action must wait until its answer has been posted. */
export class DepoisDaResposta {
  constructor(
    readonly valor: unknown,
    readonly acao: () => void,
  ) {}
}

export type Operacao = (op: Op) => unknown;

export interface Transporte {
  fetch(url: string, init?: RequestInit): Promise<Response>;
  esperar(ms: number): Promise<void>;
}

export const ESPERA_APOS_ERRO_MS = 200;
const TENTATIVAS_DE_POST = 25;

/** A JSON-safe form of a failure: JSON values as they are, errors as their name and message. */
export function comoValor(erro: unknown): unknown {
  if (erro === undefined) return null;
  if (typeof erro === "object" && erro !== null && typeof (erro as Error).message === "string") {
    const e = erro as Error;
    return `${e.name ?? "Error"}: ${e.message}`;
  }
  return erro;
}

/** Posts JSON as text/plain without CORS (no preflight); retried only on network errors. */
export async function postar(t: Transporte, url: string, corpo: unknown): Promise<boolean> {
  const texto = JSON.stringify(corpo);
  for (let tentativa = 0; tentativa < TENTATIVAS_DE_POST; tentativa++) {
    try {
      await t.fetch(url, {
        method: "POST",
        mode: "no-cors",
        cache: "no-store",
        headers: { "Content-Type": "text/plain;charset=UTF-8" },
        body: texto,
      });
      return true;
    } catch {
      await t.esperar(ESPERA_APOS_ERRO_MS);
    }
  }
  return false;
}

/** Runs one op: its answer and, for some ops, what to do once the answer is out. */
export async function executar(op: Op, operacoes: Record<string, Operacao>): Promise<{ resposta: Resposta; depois?: () => void }> {
  const id = op?.id ?? null;
  const fazer = typeof op?.op === "string" && Object.hasOwn(operacoes, op.op) ? operacoes[op.op] : undefined;
  if (!fazer) return { resposta: { id, ok: false, valor: "op desconhecida" } };
  try {
    const valor = await fazer(op);
    if (valor instanceof DepoisDaResposta) {
      return { resposta: { id, ok: true, valor: valor.valor ?? null }, depois: valor.acao };
    }
    return { resposta: { id, ok: true, valor: valor ?? null } };
  } catch (erro) {
    return { resposta: { id, ok: false, valor: erro instanceof Recusa ? erro.valor : comoValor(erro) } };
  }
}

/** The page's loop: /pronto once, then one op at a time until `continuar` says stop. */
export async function executarLaco(
  base: string,
  operacoes: Record<string, Operacao>,
  t: Transporte,
  enderecoDaPagina: string,
  continuar: () => boolean = () => true,
): Promise<void> {
  while (!(await postar(t, `${base}/pronto`, { url: enderecoDaPagina }))) {
    if (!continuar()) return;
  }
  while (continuar()) {
    let op: Op;
    try {
      const r = await t.fetch(`${base}/proximo`, { cache: "no-store" });
      if (r.status === 204) continue;
      if (!r.ok) {
        await t.esperar(ESPERA_APOS_ERRO_MS);
        continue;
      }
      op = (await r.json()) as Op;
    } catch {
      await t.esperar(ESPERA_APOS_ERRO_MS);
      continue;
    }
    const { resposta, depois } = await executar(op, operacoes);
    await postar(t, `${base}/resposta`, resposta);
    depois?.();
  }
}
