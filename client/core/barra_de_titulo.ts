// The page's own title bar: the window has no system frame.
import { Logger, textoDoErro } from "./logger";

export type Invocar = (cmd: string) => Promise<unknown>;

const invocarNoHost: Invocar = async (cmd) => {
  const { invoke } = await import("./ponte");
  return invoke(cmd);
};

export interface BarraDeTitulo {
  /** Asks the host whether the window is maximised and shows maximise or restore. */
  atualizar(): Promise<void>;
  desmontar(): void;
}

/** Wires the title bar found under `raiz` ([data-arrasto], [data-acao] buttons). */
export function montarBarraDeTitulo(raiz: ParentNode, invocar: Invocar = invocarNoHost): BarraDeTitulo {
  const arrasto = raiz.querySelector<HTMLElement>("[data-arrasto]");
  const maximizar = raiz.querySelector<HTMLButtonElement>('[data-acao="maximizar"]');
  const desfazer: Array<() => void> = [];

  const comandar = async (cmd: string): Promise<unknown> => {
    try {
      return await invocar(cmd);
    } catch (erro) {
      Logger.aviso(`[nativo] ${cmd} falhou`, textoDoErro(erro));
      return undefined;
    }
  };

  const mostrar = (maximizada: boolean) => {
    if (!maximizar) return;
    const rotulo = maximizada ? "Restaurar" : "Maximizar";
    maximizar.dataset.maximizada = maximizada ? "sim" : "nao";
    maximizar.title = rotulo;
    maximizar.setAttribute("aria-label", rotulo);
  };

  // One question at a time; resizes meanwhile ask once more afterwards.
  let emCurso: Promise<void> | null = null;
  let deNovo = false;
  const atualizar = (): Promise<void> => {
    if (emCurso) {
      deNovo = true;
      return emCurso;
    }
    emCurso = (async () => {
      do {
        deNovo = false;
        const resposta = await comandar("window|is_maximized");
        if (typeof resposta === "boolean") mostrar(resposta);
      } while (deNovo);
      emCurso = null;
    })();
    return emCurso;
  };

  const alternar = async () => {
    await comandar("window|toggle_maximize");
    await atualizar();
  };

  const ouvir = <K extends keyof HTMLElementEventMap>(
    alvo: HTMLElement | Window,
    tipo: K,
    tratador: (e: HTMLElementEventMap[K]) => void,
  ) => {
    alvo.addEventListener(tipo, tratador as EventListener);
    desfazer.push(() => alvo.removeEventListener(tipo, tratador as EventListener));
  };

  if (arrasto) {
    // The second press of a double click maximises instead of starting a drag
    // (a drag grabs the pointer, and the double click might never arrive).
    let alternadoNoToque = false;
    ouvir(arrasto, "mousedown", (e) => {
      if (e.button !== 0) return;
      if (e.target instanceof Element && e.target.closest("button, a, input, [data-sem-arrasto]")) return;
      if (e.detail === 2) {
        alternadoNoToque = true;
        void alternar();
        return;
      }
      alternadoNoToque = false;
      void comandar("window|start_dragging");
    });
    ouvir(arrasto, "dblclick", (e) => {
      if (e.target instanceof Element && e.target.closest("button, a, input, [data-sem-arrasto]")) return;
      if (alternadoNoToque) {
        alternadoNoToque = false;
        return;
      }
      void alternar();
    });
  }

  for (const botao of raiz.querySelectorAll<HTMLButtonElement>("[data-acao]")) {
    const acao = botao.dataset.acao;
    ouvir(botao, "click", () => {
      if (acao === "minimizar") void comandar("window|minimize");
      else if (acao === "maximizar") void alternar();
      else if (acao === "fechar") void comandar("window|close");
    });
  }

  if (typeof window !== "undefined") ouvir(window, "resize", () => void atualizar());

  return {
    atualizar,
    desmontar: () => desfazer.splice(0).forEach((f) => f()),
  };
}
