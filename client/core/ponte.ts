// Calls into the host; loaded on demand by its users. In a plain browser every
// wrapper resolves to nothing (listen to a no-op unlisten).
import { interfaceDaPagina, type CanalDoHost, type MensagemDoCanal } from "./dentro_do_app";

export type { MensagemDoCanal } from "./dentro_do_app";

/** A host-to-page stream of raw byte messages; pass the object itself as an argument value. */
export class Canal {
  /** The host's own channel object; null outside the host (the channel then stays silent). */
  readonly doHost: CanalDoHost | null;
  private tratador: ((m: MensagemDoCanal) => void) | null = null;
  private aoFechar: (() => void) | null = null;

  constructor() {
    const pagina = interfaceDaPagina();
    this.doHost = pagina ? new pagina.Canal() : null;
  }

  get id(): number {
    return this.doHost ? this.doHost.id : -1;
  }

  get onmessage(): ((m: MensagemDoCanal) => void) | null {
    return this.tratador;
  }

  set onmessage(tratador: ((m: MensagemDoCanal) => void) | null) {
    this.tratador = tratador;
    if (this.doHost) this.doHost.onmessage = tratador;
  }

  /** Called once the host's stream of this channel has ended. */
  get onclose(): (() => void) | null {
    return this.aoFechar;
  }

  set onclose(tratador: (() => void) | null) {
    this.aoFechar = tratador;
    if (this.doHost) this.doHost.onclose = tratador;
  }

  toJSON(): string {
    return this.doHost ? this.doHost.toJSON() : `__CANAL__:${this.id}`;
  }
}

// The host recognises its own channel objects: hand those over, not the
// wrappers. Most calls carry none, and their arguments go as they are.
function paraOHost(args: Record<string, unknown>): Record<string, unknown> {
  let saida: Record<string, unknown> | null = null;
  for (const chave of Object.keys(args)) {
    const valor = args[chave];
    if (valor instanceof Canal && valor.doHost) {
      saida ??= { ...args };
      saida[chave] = valor.doHost;
    }
  }
  return saida ?? args;
}

/** Invokes a host command ("nome") or a shell module command ("modulo|comando"). */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T | undefined> {
  const pagina = interfaceDaPagina();
  if (!pagina) return Promise.resolve(undefined);
  // No async wrapper: a call is on the client's hot path, and each extra
  // promise step shows in its round trip.
  try {
    return pagina.invoke(cmd, args ? paraOHost(args) : {}) as Promise<T>;
  } catch (erro) {
    return Promise.reject(erro);
  }
}

/** Listens to a host event; resolves to the function that stops listening. */
export async function listen(evento: string, tratador: (carga: unknown) => void): Promise<() => void> {
  const pagina = interfaceDaPagina();
  if (!pagina) return () => {};
  return pagina.listen(evento, tratador);
}
