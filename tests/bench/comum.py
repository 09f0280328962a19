"""What the benchmarks share: the build's settings and percentiles."""

import os
import re


def ler_cache(build):
    cache = {}
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for linha in f:
            m = re.match(r"^([A-Za-z_]+):[A-Z]+=(.*)$", linha.strip())
            if m:
                cache[m.group(1)] = m.group(2)
    return cache


def percentil(valores, p):
    ordenados = sorted(valores)
    if not ordenados:
        return float("nan")
    k = (len(ordenados) - 1) * p / 100
    baixo = int(k)
    alto = min(baixo + 1, len(ordenados) - 1)
    return ordenados[baixo] + (ordenados[alto] - ordenados[baixo]) * (k - baixo)
