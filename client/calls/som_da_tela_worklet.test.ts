import { describe, expect, it } from "vitest";
import { avaliarWorklet, renderizar, type ProcessadorFalso } from "../testes_comuns/audio_falso";

function novoProcessador(): ProcessadorFalso {
  const Classe = avaliarWorklet().get("som-da-tela");
  if (!Classe) throw new Error("som-da-tela não registrado");
  return new Classe();
}

/** A chunk of `n` 16-bit samples valued inicio, inicio+1, ... (wrapping inside the 16-bit range). */
function rampa(n: number, inicio = 0): ArrayBuffer {
  const amostras = new Int16Array(n);
  for (let i = 0; i < n; i++) amostras[i] = ((inicio + i) % 32768) - 16384;
  return amostras.buffer;
}
const valorDaRampa = (k: number) => ((k % 32768) - 16384) / 32768;

function enviar(p: ProcessadorFalso, buffer: ArrayBuffer) {
  p.port.onmessage?.({ data: buffer });
}

describe("SomDaTela", () => {
  it("is registered as som-da-tela with an empty one-second ring", () => {
    const registrados = avaliarWorklet();
    expect([...registrados.keys()]).toEqual(["som-da-tela"]);
    const p = new (registrados.get("som-da-tela")!)();
    expect(p.constructor.name).toBe("SomDaTela");
    expect([p.fila.length, p.ler, p.escrever, p.cheio]).toEqual([96000, 0, 0, 0]);
  });

  it("plays interleaved samples as left and right at s / 32768", () => {
    const p = novoProcessador();
    const amostras = new Int16Array(256);
    amostras.set([-32768, 16384, 32767, -1]);
    enviar(p, amostras.buffer);
    const { vivo, esquerda, direita } = renderizar(p);
    expect(vivo).toBe(true);
    expect([esquerda[0], direita[0], esquerda[1], direita[1]]).toEqual([-1, 0.5, 32767 / 32768, -1 / 32768]);
    expect(p.cheio).toBe(0);
  });

  it.each([
    [9600, 9600, 0],
    [9601, 3840, 9601 - 3840],
  ])("%i samples queued leave %i, reading from %i", (queued, cheio, ler) => {
    const p = novoProcessador();
    enviar(p, rampa(queued - 1000));
    enviar(p, rampa(1000, queued - 1000));
    expect([p.cheio, p.ler, p.escrever]).toEqual([cheio, ler, queued]);
    const { esquerda, direita } = renderizar(p);
    expect(esquerda[0]).toBeCloseTo(valorDaRampa(ler), 10);
    expect(direita[127]).toBeCloseTo(valorDaRampa(ler + 255), 10);
  });

  it("leaves the quantum untouched and consumes nothing on an underrun", () => {
    const p = novoProcessador();
    enviar(p, rampa(255));
    const { vivo, esquerda, direita } = renderizar(p, 128, 0.25);
    expect(vivo).toBe(true);
    expect(esquerda.every((v) => v === 0.25) && direita.every((v) => v === 0.25)).toBe(true);
    expect([p.cheio, p.ler]).toEqual([255, 0]);

    enviar(p, rampa(1, 255));
    expect(renderizar(p).esquerda[0]).toBeCloseTo(valorDaRampa(0), 10);
    expect(renderizar(p, 128, 0.25).esquerda[0]).toBe(0.25);
    const vazio = novoProcessador();
    expect(renderizar(vazio).vivo).toBe(true);
  });

  it("stays continuous across the end of the ring", () => {
    const p = novoProcessador();
    let enviado = 0;
    let lido = 0;
    const quebras: number[] = [];
    // 30 chunks of 40 ms: the ring wraps after 25.
    for (let c = 0; c < 30; c++) {
      enviar(p, rampa(3840, enviado));
      enviado += 3840;
      for (let q = 0; q < 15; q++) {
        const { esquerda, direita } = renderizar(p);
        for (let i = 0; i < 128; i++) {
          if (Math.abs(esquerda[i] - valorDaRampa(lido)) > 1e-9) quebras.push(lido);
          if (Math.abs(direita[i] - valorDaRampa(lido + 1)) > 1e-9) quebras.push(lido + 1);
          lido += 2;
        }
      }
    }
    expect(enviado).toBeGreaterThan(96000);
    expect(quebras).toEqual([]);
    expect(p.cheio).toBe(0);
  });

  it("keeps the newest 40 ms of a chunk longer than the ring", () => {
    const p = novoProcessador();
    enviar(p, rampa(100000));
    expect(p.cheio).toBe(3840);
    const { esquerda } = renderizar(p);
    expect(esquerda[0]).toBeCloseTo(valorDaRampa(100000 - 3840), 10);
  });
});
