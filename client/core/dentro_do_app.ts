// The page interface that the host injects at document start (local origin only).

export type MensagemDoCanal = ArrayBuffer | number[];

export interface CanalDoHost {
  readonly id: number;
  onmessage: ((m: MensagemDoCanal) => void) | null;
  /** Called once the channel's stream has ended (the host ended it, or it could not be read). */
  onclose: (() => void) | null;
  toJSON(): string;
}

export interface InterfaceDaPagina {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  Canal: new () => CanalDoHost;
  listen(evento: string, tratador: (carga: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __VANDREL__?: InterfaceDaPagina;
  }
}

/** The host's page interface, or null in a plain browser. Never throws. */
export function interfaceDaPagina(): InterfaceDaPagina | null {
  try {
    const pagina = typeof window === "undefined" ? undefined : window.__VANDREL__;
    return pagina && typeof pagina.invoke === "function" ? pagina : null;
  } catch {
    return null;
  }
}

/** True when the page runs inside the desktop host. */
export function dentroDoApp(): boolean {
  return interfaceDaPagina() !== null;
}
