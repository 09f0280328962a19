import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { soltarAbertura } from "./abertura";
import { montarBarraDeTitulo, type BarraDeTitulo } from "./barra_de_titulo";
import type { EntradaDoLog } from "./logger";
import { instalarHostFalso, removerHostFalso } from "../testes_comuns/host_falso";

const HTML = readFileSync(resolve(__dirname, "../index.html"), "utf8");

function carregarPagina(): void {
  document.documentElement.innerHTML = new DOMParser().parseFromString(HTML, "text/html").documentElement.innerHTML;
}

const el = <T extends Element = HTMLElement>(seletor: string) => document.querySelector(seletor) as T;

function rato(tipo: string, alvo: Element, opcoes: MouseEventInit = {}): void {
  alvo.dispatchEvent(new MouseEvent(tipo, { bubbles: true, cancelable: true, button: 0, ...opcoes }));
}

describe("index.html", () => {
  it("loads only module scripts from files and has no inline script", () => {
    const doc = new DOMParser().parseFromString(HTML, "text/html");
    const scripts = [...doc.querySelectorAll("script")];
    expect(scripts.length).toBeGreaterThan(0);
    for (const s of scripts) {
      expect(s.getAttribute("type")).toBe("module");
      expect(s.getAttribute("src")).toMatch(/^\//);
      expect(s.textContent?.trim()).toBe("");
    }
    expect(doc.querySelector("[onload],[onclick],[onerror]")).toBeNull();
  });

  it("has the splash with the emblem, the title bar and an empty main area", () => {
    carregarPagina();
    const emblema = el("#abertura svg");
    expect(emblema.querySelector("rect[rx]")).not.toBeNull();
    expect(emblema.querySelectorAll('circle[fill="none"]')).toHaveLength(1);
    expect(el("#principal").children).toHaveLength(0);
    expect([...document.querySelectorAll("#barra-de-titulo [data-acao]")].map((b) => b.getAttribute("data-acao"))).toEqual([
      "minimizar",
      "maximizar",
      "fechar",
    ]);
    expect(el("#barra-de-titulo [data-arrasto]").querySelector("button")).toBeNull();
  });
});

describe("the title bar", () => {
  let respostas: { is_maximized: boolean | (() => never) };
  let invocar: ReturnType<typeof vi.fn>;
  let barra: BarraDeTitulo;
  const comandos = () => invocar.mock.calls.map((c) => c[0]);

  beforeEach(() => {
    carregarPagina();
    localStorage.clear();
    respostas = { is_maximized: false };
    invocar = vi.fn(async (cmd: string) => {
      if (cmd === "window|is_maximized") {
        return typeof respostas.is_maximized === "function" ? respostas.is_maximized() : respostas.is_maximized;
      }
      return null;
    });
    barra = montarBarraDeTitulo(el("#barra-de-titulo"), invocar);
  });
  afterEach(() => barra.desmontar());

  it("drags the window on a primary press of the drag region only", () => {
    rato("mousedown", el(".barra-nome"));
    rato("mousedown", el("[data-arrasto]"), { button: 2 });
    rato("mousedown", el('[data-acao="fechar"]'));
    expect(comandos()).toEqual(["window|start_dragging"]);
  });

  it.each([
    ["minimizar", "window|minimize"],
    ["fechar", "window|close"],
  ])("the %s button sends %s", (acao, cmd) => {
    rato("click", el(`[data-acao="${acao}"]`));
    expect(comandos()).toEqual([cmd]);
  });

  it("maximise toggles, then shows restore while maximised", async () => {
    respostas.is_maximized = true;
    rato("click", el('[data-acao="maximizar"]'));
    expect(comandos()).toEqual(["window|toggle_maximize"]);
    await barra.atualizar();
    const botao = el<HTMLButtonElement>('[data-acao="maximizar"]');
    expect([botao.dataset.maximizada, botao.title, botao.getAttribute("aria-label")]).toEqual(["sim", "Restaurar", "Restaurar"]);
  });

  it("a double click toggles once and does not drag on its second press", () => {
    const regiao = el("[data-arrasto]");
    rato("mousedown", regiao, { detail: 1 });
    rato("mousedown", regiao, { detail: 2 });
    rato("dblclick", regiao, { detail: 2 });
    expect(comandos()).toEqual(["window|start_dragging", "window|toggle_maximize"]);

    invocar.mockClear();
    rato("dblclick", regiao);
    expect(comandos()).toEqual(["window|toggle_maximize"]);
  });

  it("asks again after a window resize", async () => {
    respostas.is_maximized = true;
    await barra.atualizar();
    respostas.is_maximized = false;
    invocar.mockClear();
    window.dispatchEvent(new Event("resize"));
    expect(comandos()).toEqual(["window|is_maximized"]);
    await barra.atualizar();
    expect(el<HTMLButtonElement>('[data-acao="maximizar"]').title).toBe("Maximizar");
  });

  it("a failing window command warns and changes nothing", async () => {
    await barra.atualizar();
    respostas.is_maximized = () => {
      throw "janela não encontrada";
    };
    await barra.atualizar();
    expect(el<HTMLButtonElement>('[data-acao="maximizar"]').title).toBe("Maximizar");
    const ultimo = (JSON.parse(localStorage.getItem("vandrel-log") ?? "[]") as EntradaDoLog[]).at(-1);
    expect(ultimo).toMatchObject({ nivel: "aviso", mensagem: "[nativo] window|is_maximized falhou", extra: "janela não encontrada" });
  });
});

describe("the splash", () => {
  beforeEach(() => {
    carregarPagina();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it("leaves no earlier than 1,050 ms after navigation start, fading for 360 ms", () => {
    const abertura = el("#abertura");
    soltarAbertura(abertura, 200);
    vi.advanceTimersByTime(849);
    expect(abertura.classList.contains("saindo")).toBe(false);
    vi.advanceTimersByTime(1);
    expect(abertura.classList.contains("saindo")).toBe(true);
    vi.advanceTimersByTime(359);
    expect(abertura.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(abertura.isConnected).toBe(false);
  });

  it("starts fading at once when the page came late, and goes at once without animations", () => {
    const abertura = el("#abertura");
    soltarAbertura(abertura, 3000);
    vi.advanceTimersByTime(0);
    expect(abertura.classList.contains("saindo")).toBe(true);

    carregarPagina();
    soltarAbertura(el<HTMLElement>("#abertura"), 0, false);
    expect(el("#abertura")).toBeNull();
  });
});

describe("start of the page", () => {
  afterEach(removerHostFalso);

  it("inside the host shows the title bar and logs its start", async () => {
    carregarPagina();
    localStorage.clear();
    vi.spyOn(console, "log").mockImplementation(() => {});
    const host = instalarHostFalso((cmd) => (cmd === "window|is_maximized" ? false : null));
    vi.resetModules();
    await import("./inicio");
    await host.esperarChamadas("registrar_no_arquivo", 1);

    expect(document.documentElement.dataset.app).toBe("sim");
    expect(host.chamadasDe("window|is_maximized")).toHaveLength(1);
    const [{ linha }] = host.chamadasDe("registrar_no_arquivo");
    expect(linha).toMatch(/^\[[^\]]+Z\] INFO \[janela\] /);
  });
});
