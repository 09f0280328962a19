// A fake of the host's page interface for page tests.
import { vi } from "vitest";
import type { CanalDoHost, InterfaceDaPagina, MensagemDoCanal } from "../core/dentro_do_app";

export type Tratador = (cmd: string, args: Record<string, unknown>) => unknown;

export interface HostFalso {
  interface: InterfaceDaPagina;
  invoke: ReturnType<typeof vi.fn>;
  canais: CanalFalso[];
  /** Calls of one command, by their arguments. */
  chamadasDe(cmd: string): Record<string, unknown>[];
  /** Resolves once the command has been invoked `vezes` times in all. */
  esperarChamadas(cmd: string, vezes: number): Promise<void>;
}

export class CanalFalso implements CanalDoHost {
  static proximo = 1;
  readonly id = CanalFalso.proximo++;
  onmessage: ((m: MensagemDoCanal) => void) | null = null;
  onclose: (() => void) | null = null;
  toJSON(): string {
    return `__CANAL__:${this.id}`;
  }
}

/** Installs a fake `window.__VANDREL__`; `tratar` answers each invoke (a throw rejects). */
export function instalarHostFalso(tratar: Tratador = () => null): HostFalso {
  const canais: CanalFalso[] = [];
  const esperas: Array<() => void> = [];
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    esperas.splice(0).forEach((f) => f());
    return tratar(cmd, args);
  });
  class Canal extends CanalFalso {
    constructor() {
      super();
      canais.push(this);
    }
  }
  const pagina: InterfaceDaPagina = {
    invoke,
    Canal,
    listen: vi.fn(async () => () => {}),
  };
  window.__VANDREL__ = pagina;
  const chamadasDe = (cmd: string) =>
    invoke.mock.calls.filter((c) => c[0] === cmd).map((c) => (c[1] ?? {}) as Record<string, unknown>);
  const esperarChamadas = async (cmd: string, vezes: number) => {
    while (chamadasDe(cmd).length < vezes) await new Promise<void>((r) => esperas.push(r));
  };
  return { interface: pagina, invoke, canais, chamadasDe, esperarChamadas };
}

export function removerHostFalso(): void {
  delete window.__VANDREL__;
}

/** Lets pending promise callbacks and dynamic imports run. */
export async function esvaziarFila(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
}
