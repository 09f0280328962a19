"""The processes and threads of a program under test, from /proc: their
names, CPU time and memory."""

import os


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
