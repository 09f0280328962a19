"""What the benchmarks share: the build's settings, percentiles, a program
started and measured in a fresh environment."""

import contextlib
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
from processos import cpu_do_processo, descendentes, memoria_da_arvore, memoria_kib, nome_do_processo, threads  # noqa: E402,F401


def ler_cache(build):
    cache = {}
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for linha in f:
            m = re.match(r"^([A-Za-z_]+):[A-Z]+=(.*)$", linha.strip())
            if m:
                cache[m.group(1)] = m.group(2)
    return cache


def importar_harness(build, e2e):
    """The end-to-end harness (folder `e2e`), pointed at `build` (it takes
    the harness port from that build); answers the module and the build's cache."""
    import importlib
    import sys
    cache = ler_cache(build)
    os.environ["VANDREL_BUILD"] = build
    sys.path.insert(0, e2e)
    return importlib.import_module("harness"), cache  # it reads VANDREL_BUILD


@contextlib.contextmanager
def programa_medido(harness, argv_ou_host, driver=None):
    """Starts the host ("host") or a bare program (its argv) in a fresh
    Ambiente, with `driver` (a new harness.Driver when None); yields
    {"pid", "driver", "partida": ms from the start to the page's first
    script, "processos", "rss", "pss": the tree 5 s after}. Stops it all
    on leaving."""
    ambiente = harness.Ambiente()
    driver = driver or harness.Driver()
    # A long poll cut when a program ends is no figure's concern.
    driver.servidor.handle_error = lambda *_: None
    processo = host = None
    try:
        inicio = time.perf_counter()
        if argv_ou_host == "host":
            host = harness.Host(ambiente)
            pid = host.processo.pid
        else:
            processo = subprocess.Popen(argv_ou_host, env=ambiente.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
            pid = processo.pid
        driver.esperar_pronto(limite=60)
        partida = (time.perf_counter() - inicio) * 1000
        time.sleep(5)
        processos, (rss, pss) = memoria_da_arvore(pid)
        yield {"pid": pid, "driver": driver, "partida": partida, "processos": processos, "rss": rss, "pss": pss}
    finally:
        if host:
            host.fechar()
        if processo and processo.poll() is None:
            os.killpg(processo.pid, 15)
            processo.wait(timeout=10)
        driver.fechar()
        ambiente.fechar()


def percentil(valores, p):
    ordenados = sorted(valores)
    if not ordenados:
        return float("nan")
    k = (len(ordenados) - 1) * p / 100
    baixo = int(k)
    alto = min(baixo + 1, len(ordenados) - 1)
    return ordenados[baixo] + (ordenados[alto] - ordenados[baixo]) * (k - baixo)


def carga():
    """The machine's load averages, as text."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])
