"""Round trip of a host command from the page, and the time to serve the
page's main script, for the host and for a bare WebKitGTK program
(webkit_nu.c) side by side. A benchmark: it prints figures and checks
nothing; it is not part of the test command.

Run, from the repository root (one command; a build without sanitizers
gives the figures that mean something):

    /usr/bin/python3 tests/bench/ida_e_volta.py --build BUILD_DIR

BUILD_DIR is a test build (it has host/vandrel-teste), e.g. made with
    cmake -S . -B BUILD_DIR -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DVANDREL_TEST_SERVICE_ORIGIN=http://127.0.0.1:47841
    ninja -C BUILD_DIR host/vandrel-teste
The harness port is read from the build's cache. Needs Xvfb, openbox,
dbus-daemon, cc and the WebKitGTK development files.

How it measures:
- round trip: the page calls the command CMD (default preferencias_nativas,
  a synchronous host command) N times in a row and times each batch of 10
  with performance.now(), which ticks in whole ms in these pages; the
  figures are per call (batch time / 10), so p99 is the p99 of batch means.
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

from comum import ler_cache, percentil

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
    ambiente = harness.Ambiente()
    driver = harness.Driver()
    # Timed from the op's departure, so the page's long-poll wait is not counted.
    driver.ops = FilaCronometrada()
    driver.respostas = RespostasCronometradas()
    # A long poll cut when a program ends is no figure's concern.
    driver.servidor.handle_error = lambda *_: None
    processo = None
    host = None
    try:
        if argv_ou_host == "host":
            host = harness.Host(ambiente)
        else:
            processo = subprocess.Popen(argv_ou_host, env=ambiente.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        driver.esperar_pronto(limite=60)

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
            "ida_mediana": statistics.median(por_chamada),
            "ida_p99": percentil(por_chamada, 99),
            "ida_media": totais / chamadas,
            "chamadas": chamadas,
            "script_mediana": statistics.median(busca) - base,
            "script_p99": percentil(busca, 99) - base,
            "eco_mediana": base,
            "tamanho": tamanho,
        }
    finally:
        if host:
            host.fechar()
        if processo and processo.poll() is None:
            os.killpg(processo.pid, 15)
            processo.wait(timeout=10)
        driver.fechar()
        ambiente.fechar()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", required=True, help="a test build folder (with host/vandrel-teste)")
    p.add_argument("--cmd", default="preferencias_nativas", help="the host command to time")
    p.add_argument("--n", type=int, default=1000, help="calls per round (a multiple of 10)")
    p.add_argument("--rodadas", type=int, default=3, help="rounds of N calls")
    p.add_argument("--buscas", type=int, default=200, help="fetches of the main script")
    args = p.parse_args()

    build = os.path.abspath(args.build)
    cache = ler_cache(build)
    origem = cache.get("VANDREL_TEST_SERVICE_ORIGIN", "http://127.0.0.1:47811")
    os.environ["VANDREL_BUILD"] = build
    os.environ["VANDREL_PORTA_DO_HARNESS"] = re.search(r"(\d+)$", origem).group(1)
    sys.path.insert(0, E2E)
    import harness  # noqa: E402  (reads the two variables above)

    dist = os.path.join(build, "pagina-de-teste-dist")
    args.script = script_principal(dist)
    nu = compilar_nu(build)
    if cache.get("VANDREL_SANITIZE", "OFF").upper() in ("ON", "TRUE", "1"):
        print("warning: this build has the sanitizers on; the host's figures are slowed by them", file=sys.stderr)

    resultados = {
        "vandrel-teste": medir(harness, "host", args),
        "webkit_nu": medir(harness, [nu, dist, origem], args),
    }
    linhas = [
        (f"round trip of {args.cmd}, median (ms)", "ida_mediana", "{:.3f}"),
        (f"round trip of {args.cmd}, p99 (ms)", "ida_p99", "{:.3f}"),
        ("round trip, mean (ms)", "ida_media", "{:.3f}"),
        ("calls timed", "chamadas", "{}"),
        (f"serve {args.script}, median (ms)", "script_mediana", "{:.3f}"),
        (f"serve {args.script}, p99 (ms)", "script_p99", "{:.3f}"),
        ("harness round trip (echo), median (ms)", "eco_mediana", "{:.3f}"),
        ("main script size (bytes)", "tamanho", "{}"),
    ]
    largura = max(len(t) for t, _, _ in linhas)
    print(f"{'':<{largura}}  {'vandrel-teste':>14}  {'webkit_nu':>14}")
    for titulo, chave, formato in linhas:
        valores = [formato.format(resultados[n][chave]) for n in ("vandrel-teste", "webkit_nu")]
        print(f"{titulo:<{largura}}  {valores[0]:>14}  {valores[1]:>14}")
    print(f"build: {build} ({cache.get('CMAKE_BUILD_TYPE') or 'no build type'}, "
          f"sanitizers {cache.get('VANDREL_SANITIZE', 'OFF')})")


if __name__ == "__main__":
    main()
