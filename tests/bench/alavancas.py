"""What each engine lever costs or saves on the bare WebKitGTK program
(webkit_nu.c): start to the page's first script and the process tree's Rss
and Pss 5 s after, one lever at a time, in alternating runs. A benchmark:
it prints figures and checks nothing; it is not part of the test command.

Run, from the repository root:

    /usr/bin/python3 tests/bench/alavancas.py --build BUILD_DIR [--repeticoes 3] [LEVERS...]

BUILD_DIR is a test build (its test page's dist is served, its harness
port is used). Each argument is one configuration: lever names of
webkit_nu.c joined by "+" (e.g. "sandbox+cache-documento"); "nu" is the
bare program. Default: the bare program, then each lever on its own over
the sandbox (which the host keeps on).
"""

import argparse
import os
import statistics

from comum import carga, importar_harness, programa_medido
from ida_e_volta import E2E, compilar_nu

PADRAO = ["nu", "sandbox", "sandbox+cache-documento", "sandbox+sem-aceleracao", "sandbox+sem-webgl",
          "sandbox+sem-canvas-acelerado", "sandbox+sem-cache-de-paginas", "sandbox+pressao=200,0.2,0.3,5"]


def medir(harness, argv):
    with programa_medido(harness, argv) as m:
        return {chave: m[chave] for chave in ("partida", "rss", "pss", "processos")}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", required=True, help="a test build folder")
    p.add_argument("--repeticoes", type=int, default=3, help="alternating runs of each configuration")
    p.add_argument("configuracoes", nargs="*", default=PADRAO, help="lever sets joined by +; nu is none")
    args = p.parse_args()

    build = os.path.abspath(args.build)
    harness, _ = importar_harness(build, E2E)

    nu = compilar_nu(build)
    dist = os.path.join(build, "pagina-de-teste-dist")
    carga_inicial = carga()
    medidas = {c: [] for c in args.configuracoes}
    for _ in range(args.repeticoes):
        for c in args.configuracoes:
            alavancas = [] if c == "nu" else c.split("+")
            medidas[c].append(medir(harness, [nu, dist, harness.ORIGEM_DO_HARNESS, *alavancas]))

    base = args.configuracoes[0]

    def mediana(c, chave):
        return statistics.median(m[chave] for m in medidas[c])

    largura = max(len(c) for c in args.configuracoes)
    print(f"medians of {args.repeticoes} alternating runs; ratios against {base}")
    print(f"{'':<{largura}}  {'start ms':>9} {'ratio':>6}  {'Pss KiB':>9} {'ratio':>6}  {'Rss KiB':>9} {'ratio':>6}")
    for c in args.configuracoes:
        linha = f"{c:<{largura}}"
        for chave in ("partida", "pss", "rss"):
            v = mediana(c, chave)
            linha += f"  {v:>9.0f} {v / mediana(base, chave):>6.2f}"
        print(linha)
    for c in args.configuracoes:
        ultimo = medidas[c][-1]["processos"]
        print(f"{c}, last run (Rss / Pss KiB): " + ", ".join(f"{p[1]} {p[2]}/{p[3]}" for p in ultimo))
    print(f"load average {carga_inicial} at the start, {carga()} at the end")


if __name__ == "__main__":
    main()
