"""What the benchmarks share: the build's settings, percentiles, a program
started and measured in a fresh environment."""

import contextlib
import os
import re
import subprocess
import time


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


def _stat(pid, tid=None):
    """The fields of /proc/PID[/task/TID]/stat after the name, and the name."""
    caminho = f"/proc/{pid}/task/{tid}/stat" if tid else f"/proc/{pid}/stat"
    with open(caminho) as f:
        linha = f.read()
    return linha[linha.index("(") + 1:linha.rindex(")")], linha[linha.rindex(")") + 2:].split()


def threads(pid):
    """{tid: (name, cpu seconds)} of the process's threads."""
    tique = os.sysconf("SC_CLK_TCK")
    r = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            nome, campos = _stat(pid, tid)
        except OSError:
            continue
        r[int(tid)] = (nome, (int(campos[11]) + int(campos[12])) / tique)
    return r


def cpu_do_processo(pid):
    """utime + stime of the whole process, in seconds; 0 when it is gone."""
    try:
        _, campos = _stat(pid)
    except OSError:
        return 0.0
    return (int(campos[11]) + int(campos[12])) / os.sysconf("SC_CLK_TCK")


def nome_do_processo(pid):
    try:
        return _stat(pid)[0]
    except OSError:
        return "?"


def descendentes(raiz):
    """Every process under `raiz`, children first found first."""
    pais = {}
    for nome in os.listdir("/proc"):
        if nome.isdigit():
            try:
                pais[int(nome)] = int(_stat(nome)[1][1])
            except (OSError, ValueError, IndexError):
                pass
    achados, fila = [], [raiz]
    while fila:
        p = fila.pop()
        filhos = [f for f, pai in pais.items() if pai == p]
        achados += filhos
        fila += filhos
    return achados


def memoria_kib(pid):
    """(Rss, Pss) of the process in KiB, from smaps_rollup; (0, 0) when it is gone."""
    valores = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for linha in f:
                partes = linha.split()
                if len(partes) >= 2 and partes[0] in ("Rss:", "Pss:"):
                    valores[partes[0]] = int(partes[1])
    except OSError:
        return 0, 0
    return valores.get("Rss:", 0), valores.get("Pss:", 0)


def memoria_da_arvore(raiz):
    """[(pid, name, rss, pss)] of the process and its descendants, and the tree's (rss, pss) sums."""
    processos = []
    for pid in [raiz] + descendentes(raiz):
        rss, pss = memoria_kib(pid)
        if rss:
            processos.append((pid, nome_do_processo(pid), rss, pss))
    return processos, (sum(p[2] for p in processos), sum(p[3] for p in processos))


def carga():
    """The machine's load averages, as text."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])
