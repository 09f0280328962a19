"""The screen sound's figures on the real host with a private PipeWire
daemon: the delay from a sound starting in another program to its arrival
in the page, the capture thread's CPU time per second of sound, and the
host's memory before and after a long capture. A benchmark: it prints
figures and checks nothing; it is not part of the test command.

Run, from the repository root (one command; a build without sanitizers
gives the figures that mean something):

    /usr/bin/python3 tests/bench/som_da_tela.py --build BUILD_DIR [--minutos 10]

BUILD_DIR is a test build (it has host/vandrel-teste), e.g. made with
    cmake -S . -B BUILD_DIR -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DVANDREL_TEST_SERVICE_ORIGIN=http://127.0.0.1:47851
    ninja -C BUILD_DIR host/vandrel-teste
The harness port is read from the build's cache. --minutos is the length of
the long capture (default 10, as the figure is asked for; --minutos 1 for a
quick look). Needs Xvfb, openbox, dbus-daemon, pipewire, wireplumber,
pipewire-pulse and pw-cat.

How it measures:
- the other program is pw-cat playing a WAV stream that this script writes
  into its standard input through a 4 KiB pipe, so what it is handed is
  played at once (at most ~21 ms of the pipe plus pw-cat's 10 ms buffer,
  both counted in the delay: they are part of that program playing);
- delay: bursts of a 1,000 Hz tone between stretches of silence; each
  burst starts when its first tone bytes are handed to the player; it
  arrives when the page's raw channel (op canal_bruto) gets the first chunk
  above the threshold after a silent one. The page's clock (whole ms) is
  mapped onto this script's by the round trip of the page's `agora` op with
  the smallest round trip; its half is printed as the mapping's error;
- CPU: utime + stime of the host's thread named "vandrel-som" (the capture
  thread) over the long capture, divided by the seconds of sound played;
  every other host thread that used CPU meanwhile (PipeWire's threads inside
  the host among them), the host process as a whole, and each of its
  descendants (WebKit's web and network processes) likewise;
- beside it, a bare PipeWire capture of the same sink (pw-cat -r) over the
  same time: what any PipeWire client pays per second of this graph's cycles;
- memory: Rss of the host process before the capture starts, every minute,
  at the end of the long capture and after it stopped; and the summed Rss
  of the host's descendants (WebKit's processes) at the same moments.
"""

import argparse
import os
import statistics
import struct
import subprocess
import threading
import time

from comum import carga, cpu_do_processo, descendentes, importar_harness, memoria_kib, nome_do_processo, percentil, threads

AQUI = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(os.path.dirname(AQUI), "e2e")

TAXA = 48000
BLOCO = 960  # frames per write: 20 ms
TOM_HZ = 1000
AMPLITUDE = 8000
LIMIAR = 2000  # a chunk above this peak is sound
F_SETPIPE_SZ = 1031


def blocos_de_tom():
    """One second of the tone as 50 blocks of 20 ms (whole periods: seamless)."""
    import array
    import math
    um = array.array("h")
    for i in range(TAXA):
        s = int(round(AMPLITUDE * math.sin(2 * math.pi * TOM_HZ * i / TAXA)))
        um.extend((s, s))
    dados = um.tobytes()
    return [dados[i:i + BLOCO * 4] for i in range(0, len(dados), BLOCO * 4)]


class Tocador:
    """pw-cat fed through a small pipe: silence until told to play the tone."""

    def __init__(self, ambiente, alvo):
        self.p = subprocess.Popen(["pw-cat", "-p", "--latency", "10ms", "--target", alvo, "-"],
                                  stdin=subprocess.PIPE, env=ambiente.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        import fcntl
        fcntl.fcntl(self.p.stdin.fileno(), F_SETPIPE_SZ, 4096)
        # A WAV stream of unknown length.
        cabecalho = (b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVEfmt "
                     + struct.pack("<IHHIIHH", 16, 1, 2, TAXA, TAXA * 4, 4, 16)
                     + b"data" + struct.pack("<I", 0xFFFFFFFF))
        os.write(self.p.stdin.fileno(), cabecalho)
        self.tom = blocos_de_tom()
        self.silencio = bytes(BLOCO * 4)
        self.tocando = False
        self.inicios = []  # time.monotonic() of each burst's first tone write
        self.segundos_de_tom = 0.0
        self.fim = False
        self.thread = threading.Thread(target=self._laco, daemon=True)
        self.thread.start()

    def _laco(self):
        i = 0
        tocava = False
        fd = self.p.stdin.fileno()
        while not self.fim:
            tocando = self.tocando
            if tocando and not tocava:
                self.inicios.append(time.monotonic())
            tocava = tocando
            try:
                os.write(fd, self.tom[i % len(self.tom)] if tocando else self.silencio)
            except OSError:
                return
            if tocando:
                i += 1
                self.segundos_de_tom += BLOCO / TAXA

    def parar(self):
        self.fim = True
        self.p.kill()
        self.p.wait(timeout=10)


def memoria(pid):
    """Rss of the host and the summed Rss of its descendants, in KiB."""
    return memoria_kib(pid)[0], sum(memoria_kib(d)[0] for d in descendentes(pid))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", required=True, help="a test build folder (with host/vandrel-teste)")
    p.add_argument("--minutos", type=float, default=10.0, help="length of the long capture in minutes")
    p.add_argument("--rajadas", type=int, default=30, help="tone bursts for the delay")
    args = p.parse_args()

    build = os.path.abspath(args.build)
    harness, _ = importar_harness(build, E2E)

    carga_inicial = carga()
    ambiente = harness.Ambiente()
    driver = harness.Driver()
    driver.servidor.handle_error = lambda *_: None
    host = tocador = None
    try:
        som = harness.SomDoSistema(ambiente)
        host = harness.Host(ambiente)
        driver.esperar_pronto(limite=60)
        pid = host.processo.pid

        def op(nome, limite=60, **kw):
            ok, valor = driver.executar(nome, limite=limite, **kw)
            if not ok:
                raise RuntimeError(f"{nome} {kw}: {valor!r}")
            return valor

        # The page's clock on this script's: the round trip with the least time.
        melhor = None
        for _ in range(50):
            t0 = time.monotonic()
            agora = op("agora")
            t1 = time.monotonic()
            if melhor is None or t1 - t0 < melhor[0]:
                melhor = (t1 - t0, agora / 1000 - (t0 + t1) / 2)
        ida_e_volta, desvio = melhor

        tocador = Tocador(ambiente, som.SAIDA)
        time.sleep(1)
        antes = memoria(pid)
        iniciada = op("canal_bruto", limiar=LIMIAR)
        canal = iniciada["canal"]
        time.sleep(1)

        # Delay: bursts of 300 ms of tone after 700 ms of silence.
        for _ in range(args.rajadas):
            tocador.tocando = True
            time.sleep(0.3)
            tocador.tocando = False
            time.sleep(0.7)
        chegadas = [t / 1000 - desvio for t in op("canal_bruto_estado", canal=canal)["inicios_ms"]]
        atrasos = []
        inicios = tocador.inicios[:]
        for k, inicio in enumerate(inicios):
            proximo = inicios[k + 1] if k + 1 < len(inicios) else float("inf")
            chegou = next((c for c in chegadas if inicio <= c + ida_e_volta / 2 < proximo), None)
            if chegou is not None:
                atrasos.append((chegou - inicio) * 1000)

        # The long capture: the tone all along, with a bare PipeWire capture
        # of the same sink beside the host's, the floor of any client's cost.
        cru = subprocess.Popen(["pw-cat", "-r", "--latency", "20ms", "--target", som.SAIDA, "-"],
                               env=ambiente.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
        time.sleep(1)
        cru_antes = cpu_do_processo(cru.pid)
        inicio_longo = time.monotonic()
        cpu_antes = threads(pid)
        arvore_antes = {d: cpu_do_processo(d) for d in descendentes(pid)}
        host_antes = cpu_do_processo(pid)
        tom_antes = tocador.segundos_de_tom
        tocador.tocando = True
        amostras_de_memoria = []
        duracao = args.minutos * 60
        while time.monotonic() - inicio_longo < duracao:
            time.sleep(min(60.0, duracao - (time.monotonic() - inicio_longo)))
            amostras_de_memoria.append((time.monotonic() - inicio_longo, memoria(pid)))
        cpu_depois = threads(pid)
        host_depois = cpu_do_processo(pid)
        cru_depois = cpu_do_processo(cru.pid)
        cru.kill()
        cru.wait(timeout=10)
        arvore_depois = {d: (nome_do_processo(d), cpu_do_processo(d)) for d in descendentes(pid)}
        segundos_de_som = tocador.segundos_de_tom - tom_antes
        fim_da_captura = memoria(pid)
        estado = op("canal_bruto_estado", canal=canal)
        op("invoke", cmd="parar_som_da_tela", args={"geracao": iniciada["geracao"]})
        tocador.tocando = False
        time.sleep(2)
        depois = memoria(pid)

        print(f"vandrel-teste, build {build}; load average at the start: {carga_inicial}")
        print(f"page clock mapping: round trip {ida_e_volta * 1000:.1f} ms (error up to ±{ida_e_volta * 500:.1f} ms)")
        print(f"delay from another program's sound to the page, {len(atrasos)} of {len(inicios)} bursts:")
        if atrasos:
            print(f"  median {statistics.median(atrasos):.1f} ms, p90 {percentil(atrasos, 90):.1f} ms, "
                  f"min {min(atrasos):.1f} ms, max {max(atrasos):.1f} ms")
        print(f"long capture: {duracao / 60:.1f} min, {segundos_de_som:.0f} s of sound, "
              f"{estado['mensagens']} messages, {estado['bytes'] / 1e6:.1f} MB to the page")
        gastos = []
        for tid, (nome, cpu) in cpu_depois.items():
            anterior = cpu_antes.get(tid, (nome, 0.0))[1]
            if cpu - anterior > 0:
                gastos.append((cpu - anterior, nome, tid))
        gastos.sort(reverse=True)
        captura = [g for g in gastos if g[1] == "vandrel-som"]
        if captura and segundos_de_som > 0:
            cpu = sum(g[0] for g in captura)
            print(f"capture thread (vandrel-som): {cpu:.2f} s CPU, {cpu / segundos_de_som * 1000:.2f} ms per second "
                  f"of sound ({cpu / segundos_de_som * 100:.3f} % of one core)")
        else:
            print("capture thread (vandrel-som): not found or no CPU time counted")
        por_segundo = 1000 / max(segundos_de_som, 1e-9)
        print("host threads with CPU time during the long capture (ms per second of sound):")
        for cpu, nome, tid in gastos:
            print(f"  {nome:<16} tid {tid:<8} {cpu * por_segundo:8.2f}")
        print(f"host process, all threads: {(host_depois - host_antes) * por_segundo:.2f} ms per second of sound")
        print(f"a bare PipeWire capture of the same sink beside it (pw-cat -r --latency 20ms): "
              f"{(cru_depois - cru_antes) * por_segundo:.2f} ms per second of sound")
        print("the host's descendants (ms per second of sound):")
        for d, (nome, cpu) in sorted(arvore_depois.items()):
            print(f"  {nome:<22} pid {d:<8} {(cpu - arvore_antes.get(d, 0.0)) * por_segundo:8.2f}")
        print(f"load average at the end: {carga()}")
        print("memory (Rss, KiB): host / its descendants")
        print(f"  before the capture      {antes[0]:>9} / {antes[1]:>9}")
        for t, (h, d) in amostras_de_memoria:
            print(f"  after {t / 60:5.1f} min          {h:>9} / {d:>9}")
        print(f"  end of the capture      {fim_da_captura[0]:>9} / {fim_da_captura[1]:>9}")
        print(f"  2 s after the stop      {depois[0]:>9} / {depois[1]:>9}")
        print(f"  host growth over the capture: {fim_da_captura[0] - antes[0]:+} KiB")
    finally:
        if tocador:
            tocador.parar()
        if host:
            host.fechar()
        driver.fechar()
        ambiente.fechar()


if __name__ == "__main__":
    main()
