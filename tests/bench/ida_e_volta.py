"""Round trip of a host command from the page, the time to serve the
page's main script, the start and the process tree's memory, for the host
and for a bare WebKitGTK program (webkit_nu.c) side by side, in alternating
runs. A benchmark: it prints figures and checks nothing; it is not part of
the test command.

Run, from the repository root (one command; a build without sanitizers
gives the figures that mean something):

    /usr/bin/python3 tests/bench/ida_e_volta.py --build BUILD_DIR [--repeticoes 3]

BUILD_DIR is a test build (it has host/vandrel-teste), e.g. made with
    cmake -S . -B BUILD_DIR -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DVANDREL_TEST_SERVICE_ORIGIN=http://127.0.0.1:47841
    ninja -C BUILD_DIR host/vandrel-teste
The harness port is read from the build's cache. Needs Xvfb, openbox,
dbus-daemon, cc and the WebKitGTK development files.

How it measures (each figure is the median over the --repeticoes runs of
each program, which alternate: host, bare, host, bare...):
- start: from starting the program to the page's first script, which posts
  the harness's /pronto (the same first step in both pages);
- memory: 5 s after the page is up, before any op, Rss and Pss
  (smaps_rollup) of each process of the program's tree (WebKit's web and
  network processes, the sandbox's helpers) and their sums;
- round trip: the page calls the command CMD (default preferencias_nativas,
  a synchronous host command) N times in a row and times each batch of 10
  with performance.now(), which ticks in whole ms in these pages; the
  figures are per call (batch time / 10), so the percentiles are those of
  batch means.
- main script: the page fetches /assets/index-*.js of the dist that the
  program serves (the test build embeds the test page's dist; the bare
  program serves the same folder). Timed on the harness's clock from the
  moment the op leaves the harness to the moment its answer arrives, for
  the page's `fetch` op minus the median of its `echo` op (the harness
  round trip), both interleaved.
"""

import argparse
import glob
import os
import queue
import re
import statistics
import subprocess
import sys
import time

from comum import carga, importar_harness, percentil, programa_medido

AQUI = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(os.path.dirname(AQUI), "e2e")


def compilar_nu(build):
    fonte = os.path.join(AQUI, "webkit_nu.c")
    saida = os.path.join(build, "bench", "webkit_nu")
    if not os.path.exists(saida) or os.path.getmtime(saida) < os.path.getmtime(fonte):
        os.makedirs(os.path.dirname(saida), exist_ok=True)
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1", "gtk+-3.0"], check=True,
                               capture_output=True, text=True).stdout.split()
        subprocess.run(["cc", "-O2", "-o", saida, fonte, *flags], check=True)
    return saida


def script_principal(dist):
    with open(os.path.join(dist, "index.html"), encoding="utf-8") as f:
        m = re.search(r'src="(/assets/index-[^"]+\.js)"', f.read())
    if m:
        return m.group(1)
    return "/assets/" + os.path.basename(glob.glob(os.path.join(dist, "assets", "index-*.js"))[0])


class FilaCronometrada(queue.Queue):
    """The driver's op queue, noting when each op leaves for the page."""

    def __init__(self):
        super().__init__()
        self.saidas = {}

    def get(self, *a, **kw):
        op = super().get(*a, **kw)
        self.saidas[op["id"]] = time.perf_counter()
        return op


class RespostasCronometradas(dict):
    """The driver's answers, noting when each one arrives."""

    def __init__(self):
        super().__init__()
        self.chegadas = {}

    def __setitem__(self, chave, valor):
        self.chegadas[chave] = time.perf_counter()
        super().__setitem__(chave, valor)


def medir(harness, argv_ou_host, args):
    """Starts one program in a fresh environment and measures it."""
    driver = harness.Driver()
    # Timed from the op's departure, so the page's long-poll wait is not counted.
    driver.ops = FilaCronometrada()
    driver.respostas = RespostasCronometradas()
    with programa_medido(harness, argv_ou_host, driver) as medida:
        def op(nome, **kw):
            ok, valor = driver.executar(nome, limite=300, **kw)
            if not ok:
                raise RuntimeError(f"{nome} {kw}: {valor!r}")
            return valor

        def cronometrar(nome, **kw):
            valor = op(nome, **kw)
            ident = driver.proximo_id - 1
            return valor, (driver.respostas.chegadas.pop(ident) - driver.ops.saidas.pop(ident)) * 1000

        # Warm-up: the page's code paths, the engine's caches, the host's first calls.
        op("bench", cmd=args.cmd, n=100)
        for _ in range(20):
            op("fetch", url=args.script)
            op("echo", valor=1)

        por_chamada = []
        totais = 0.0
        chamadas = 0
        for _ in range(args.rodadas):
            r = op("bench", cmd=args.cmd, n=args.n)
            por_chamada += [lote / 10 for lote in r["lotes"]]
            totais += r["total_ms"]
            chamadas += r["n"]

        busca, eco = [], []
        tamanho = None
        for _ in range(args.buscas):
            r, t_busca = cronometrar("fetch", url=args.script)
            _, t_eco = cronometrar("echo", valor=1)
            if r["status"] != 200:
                raise RuntimeError(f"{args.script}: status {r['status']}")
            tamanho = r["tamanho"]
            busca.append(t_busca)
            eco.append(t_eco)
        base = statistics.median(eco)
        return {
            "partida": medida["partida"],
            "rss": medida["rss"],
            "pss": medida["pss"],
            "processos": medida["processos"],
            "ida_mediana": statistics.median(por_chamada),
            "ida_p90": percentil(por_chamada, 90),
            "ida_p99": percentil(por_chamada, 99),
            "ida_media": totais / chamadas,
            "chamadas": chamadas,
            "script_mediana": statistics.median(busca) - base,
            "script_p99": percentil(busca, 99) - base,
            "eco_mediana": base,
            "tamanho": tamanho,
        }


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", required=True, help="a test build folder (with host/vandrel-teste)")
    p.add_argument("--cmd", default="preferencias_nativas", help="the host command to time")
    p.add_argument("--n", type=int, default=1000, help="calls per round (a multiple of 10)")
    p.add_argument("--rodadas", type=int, default=3, help="rounds of N calls")
    p.add_argument("--buscas", type=int, default=200, help="fetches of the main script")
    p.add_argument("--repeticoes", type=int, default=3, help="alternating runs of each program")
    p.add_argument("--alavanca-do-nu", action="append", default=[], metavar="LEVER",
                   help="an engine lever for the bare program (webkit_nu.c), to tell what a lever costs")
    args = p.parse_args()

    build = os.path.abspath(args.build)
    harness, cache = importar_harness(build, E2E)

    dist = os.path.join(build, "pagina-de-teste-dist")
    args.script = script_principal(dist)
    nu = compilar_nu(build)
    if cache.get("VANDREL_SANITIZE", "OFF").upper() in ("ON", "TRUE", "1"):
        print("warning: this build has the sanitizers on; the host's figures are slowed by them", file=sys.stderr)

    programas = {"vandrel-teste": "host", "webkit_nu": [nu, dist, harness.ORIGEM_DO_HARNESS, *args.alavanca_do_nu]}
    carga_inicial = carga()
    rodadas = {nome: [] for nome in programas}
    for _ in range(args.repeticoes):
        for nome, argv in programas.items():
            rodadas[nome].append(medir(harness, argv, args))

    def mediana(nome, chave):
        return statistics.median(r[chave] for r in rodadas[nome])

    linhas = [
        ("start to the page's first script (ms)", "partida", "{:.0f}"),
        ("whole tree Pss, 5 s after start (KiB)", "pss", "{:.0f}"),
        ("whole tree Rss, 5 s after start (KiB)", "rss", "{:.0f}"),
        (f"round trip of {args.cmd}, p50 (ms)", "ida_mediana", "{:.3f}"),
        (f"round trip of {args.cmd}, p90 (ms)", "ida_p90", "{:.3f}"),
        (f"round trip of {args.cmd}, p99 (ms)", "ida_p99", "{:.3f}"),
        ("round trip, mean (ms)", "ida_media", "{:.3f}"),
        (f"serve {args.script}, median (ms)", "script_mediana", "{:.3f}"),
        (f"serve {args.script}, p99 (ms)", "script_p99", "{:.3f}"),
        ("harness round trip (echo), median (ms)", "eco_mediana", "{:.3f}"),
    ]
    largura = max(len(t) for t, _, _ in linhas)
    print(f"medians of {args.repeticoes} alternating runs each; {rodadas['vandrel-teste'][0]['chamadas']} calls "
          f"timed per run; main script {rodadas['vandrel-teste'][0]['tamanho']} bytes")
    print(f"{'':<{largura}}  {'vandrel-teste':>14}  {'webkit_nu':>14}  {'ratio':>6}")
    for titulo, chave, formato in linhas:
        h, n = mediana("vandrel-teste", chave), mediana("webkit_nu", chave)
        razao = f"{h / n:.2f}" if n else "-"
        print(f"{titulo:<{largura}}  {formato.format(h):>14}  {formato.format(n):>14}  {razao:>6}")
    for nome in programas:
        print(f"{nome}, per process in each run (Rss / Pss KiB):")
        for i, r in enumerate(rodadas[nome]):
            partes = ", ".join(f"{p[1]} {p[2]}/{p[3]}" for p in r["processos"])
            print(f"  run {i + 1}: {partes}")
    print(f"build: {build} ({cache.get('CMAKE_BUILD_TYPE') or 'no build type'}, "
          f"sanitizers {cache.get('VANDREL_SANITIZE', 'OFF')}); load average {carga_inicial} at the start, "
          f"{carga()} at the end")


if __name__ == "__main__":
    main()
