import { afterEach, describe, expect, it, vi } from "vitest";
import { dentroDoApp } from "./dentro_do_app";
import { Canal, invoke, listen } from "./ponte";
import { instalarHostFalso, removerHostFalso } from "../testes_comuns/host_falso";

afterEach(removerHostFalso);

describe("dentroDoApp", () => {
  it.each([
    ["no page interface", undefined, false],
    ["an interface with invoke", { invoke: async () => null }, true],
    ["an interface whose invoke is no function", { invoke: "x" }, false],
  ])("%s", (_caso, pagina, esperado) => {
    (window as { __VANDREL__?: unknown }).__VANDREL__ = pagina;
    expect(dentroDoApp()).toBe(esperado);
  });

  it("answers false when reading the interface throws", () => {
    Object.defineProperty(window, "__VANDREL__", {
      configurable: true,
      get() {
        throw new Error("negado");
      },
    });
    expect(dentroDoApp()).toBe(false);
  });
});

describe("outside the host", () => {
  it("invoke and listen resolve to nothing and a channel stays inert", async () => {
    await expect(invoke("registrar_no_arquivo", { linha: "x" })).resolves.toBeUndefined();
    const parar = await listen("notificacao-clicada", () => {});
    expect(parar()).toBeUndefined();
    const canal = new Canal();
    canal.onmessage = () => {};
    expect(canal.doHost).toBeNull();
    expect(JSON.stringify({ canal })).toBe('{"canal":"__CANAL__:-1"}');
  });
});

describe("inside the host", () => {
  it("hands the host's own channel object over and forwards its messages", async () => {
    const host = instalarHostFalso(() => 7);
    const canal = new Canal();
    const recebidas: unknown[] = [];
    canal.onmessage = (m) => recebidas.push(m);

    await expect(invoke("som_da_tela_sem_vandrel", { canal, outro: 1 })).resolves.toBe(7);
    const args = host.chamadasDe("som_da_tela_sem_vandrel")[0];
    expect(args.canal).toBe(host.canais[0]);
    expect(args.outro).toBe(1);
    expect(JSON.stringify(args)).toBe(`{"canal":"__CANAL__:${host.canais[0].id}","outro":1}`);

    host.canais[0].onmessage?.([1, 2, 3]);
    expect(recebidas).toEqual([[1, 2, 3]]);
    let fechou = 0;
    canal.onclose = () => fechou++;
    host.canais[0].onclose?.();
    expect(fechou).toBe(1);
    expect(canal.id).toBe(host.canais[0].id);
  });

  it("passes the host's rejection value through unchanged", async () => {
    instalarHostFalso(() => {
      throw "comando desconhecido: x";
    });
    await expect(invoke("x")).rejects.toBe("comando desconhecido: x");
  });

  it("sends an empty argument object when none is given", async () => {
    const host = instalarHostFalso();
    await invoke("window|minimize");
    expect(host.invoke).toHaveBeenCalledWith("window|minimize", {});
  });

  it("listen answers the host's unlisten function", async () => {
    const host = instalarHostFalso();
    const pararDoHost = vi.fn();
    vi.mocked(host.interface.listen).mockResolvedValue(pararDoHost);
    const tratador = () => {};
    const parar = await listen("notificacao-clicada", tratador);
    expect(host.interface.listen).toHaveBeenCalledWith("notificacao-clicada", tratador);
    parar();
    expect(pararDoHost).toHaveBeenCalledOnce();
  });
});
