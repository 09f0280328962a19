import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EntradaDoLog } from "./logger";
import { esvaziarFila, instalarHostFalso, removerHostFalso } from "../testes_comuns/host_falso";

// The ring is read from storage once per module instance: every test gets a fresh one.
async function novoLogger() {
  vi.resetModules();
  return (await import("./logger")).Logger;
}

function guardado(): EntradaDoLog[] {
  return JSON.parse(localStorage.getItem("vandrel-log") ?? "[]");
}

beforeEach(() => {
  localStorage.clear();
  for (const m of ["log", "warn", "error"] as const) vi.spyOn(console, m).mockImplementation(() => {});
});

afterEach(() => {
  removerHostFalso();
  vi.useRealTimers();
});

describe("entries", () => {
  it("carry the UTC time, the level, the message cut at 800 and the extra cut at 2,000", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2025-03-04T05:06:07.089Z"));
    const Logger = await novoLogger();

    const entrada = Logger.erro("m".repeat(801), "x".repeat(2001));
    expect(entrada).toEqual({
      t: "2025-03-04T05:06:07.089Z",
      nivel: "erro",
      mensagem: "m".repeat(800),
      extra: "x".repeat(2000),
    });
    expect(Logger.info("curta")).not.toHaveProperty("extra");
    expect(Logger.aviso("a", "b").nivel).toBe("aviso");
  });

  it("keeps a character of two code units whole at the cut", async () => {
    const Logger = await novoLogger();
    const entrada = Logger.info("a".repeat(799) + "😀" + "b");
    expect(entrada.mensagem).toBe("a".repeat(799) + "😀");
  });

  it.each([
    ["an object", { codigo: 3, lista: [1] }, '{"codigo":3,"lista":[1]}'],
    ["a number", 42, "42"],
    ["null", null, "null"],
    ["a circular object", (() => { const o: Record<string, unknown> = {}; o.o = o; return o; })(), "[object Object]"],
  ])("turn %s given as extra into text", async (_caso, extra, texto) => {
    const Logger = await novoLogger();
    expect(Logger.info("m", extra).extra).toBe(texto);
  });

  it("turn an error given as extra into its name and message", async () => {
    const Logger = await novoLogger();
    expect(Logger.info("m", new TypeError("quebrou")).extra).toMatch(/^TypeError: quebrou/);
  });
});

describe("the ring", () => {
  it("keeps the newest 300 entries in storage, after those stored before", async () => {
    localStorage.setItem(
      "vandrel-log",
      JSON.stringify(Array.from({ length: 298 }, (_, i) => ({ t: "x", nivel: "info", mensagem: `velha ${i}` }))),
    );
    const Logger = await novoLogger();
    for (let i = 0; i < 5; i++) Logger.info(`nova ${i}`);

    const anel = guardado();
    expect(anel).toHaveLength(300);
    expect(anel[0].mensagem).toBe("velha 3");
    expect(anel[294].mensagem).toBe("velha 297");
    expect(anel[299].mensagem).toBe("nova 4");
  });

  it("starts empty over a stored value that is not a list of entries", async () => {
    localStorage.setItem("vandrel-log", "{não é json");
    const Logger = await novoLogger();
    Logger.info("primeira");
    expect(guardado().map((e) => e.mensagem)).toEqual(["primeira"]);
  });

  it("still answers the entry when the storage refuses to write", async () => {
    const Logger = await novoLogger();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("cheio", "QuotaExceededError");
    });
    expect(Logger.aviso("sem espaço").mensagem).toBe("sem espaço");
  });
});

describe("the console", () => {
  it.each([
    ["info", "log"],
    ["aviso", "warn"],
    ["erro", "error"],
  ] as const)("%s echoes at console.%s, with the extra uncut", async (nivel, metodo) => {
    const Logger = await novoLogger();
    const extra = "e".repeat(2500);
    Logger[nivel]("olá", extra);
    Logger[nivel]("só a mensagem");
    expect(vi.mocked(console[metodo]).mock.calls).toEqual([["olá", extra], ["só a mensagem"]]);
  });
});

describe("the host's log file", () => {
  it("gets one line per entry, line breaks shown as ⏎", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2025-01-02T03:04:05.006Z"));
    const host = instalarHostFalso();
    const Logger = await novoLogger();

    Logger.aviso("[tela] algo", "linha 1\nlinha 2\r\nlinha 3\rfim");
    Logger.info("[janela] sem extra");
    Logger.erro("duas\nlinhas");
    await host.esperarChamadas("registrar_no_arquivo", 3);

    expect(host.chamadasDe("registrar_no_arquivo")).toEqual([
      { linha: "[2025-01-02T03:04:05.006Z] AVISO [tela] algo | linha 1 ⏎ linha 2 ⏎ linha 3 ⏎ fim" },
      { linha: "[2025-01-02T03:04:05.006Z] INFO [janela] sem extra" },
      { linha: "[2025-01-02T03:04:05.006Z] ERRO duas ⏎ linhas" },
    ]);
  });

  it("writes the cut extra", async () => {
    const host = instalarHostFalso();
    const Logger = await novoLogger();
    Logger.info("m", "y".repeat(3000));
    await host.esperarChamadas("registrar_no_arquivo", 1);
    const linha = host.chamadasDe("registrar_no_arquivo")[0].linha as string;
    expect(linha.endsWith(" | " + "y".repeat(2000))).toBe(true);
  });

  it("neither holds the caller up nor reports a failed write", async () => {
    let falhas = 0;
    const host = instalarHostFalso(() => {
      falhas++;
      throw "sem pasta";
    });
    const Logger = await novoLogger();
    const nunca = new Promise(() => {});
    vi.mocked(host.invoke).mockImplementationOnce(() => nunca);

    expect(Logger.info("pendurada").mensagem).toBe("pendurada");
    expect(Logger.erro("falha").mensagem).toBe("falha");
    await host.esperarChamadas("registrar_no_arquivo", 2);
    await esvaziarFila();
    // The rejected write left no unhandled rejection (the run would fail) and logged nothing more.
    expect(falhas).toBe(1);
    expect(guardado().map((e) => e.mensagem)).toEqual(["pendurada", "falha"]);
  });
});
