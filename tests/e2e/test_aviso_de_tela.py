"""The sharing-bar hider on the real binary: another program's windows on
the X server, the bar among them, and the host's sweeps over them."""

import os
import re
import subprocess
import sys
import time

import pytest

from harness import esperar

AQUI = os.path.dirname(os.path.abspath(__file__))
CLASSE = b"Chrome_WidgetWin_1"
RISO = "\U0001F600".encode()  # two UTF-16 units
THREAD = "vandrel-varre"
# A sweep is 20 passes 250 ms apart.
DURACAO = 5.0


class JanelasAlheias:
    """Windows of another X client (janelas_x.py), made with the exact bytes given."""

    def __init__(self, ambiente, casos):
        self.processo = subprocess.Popen([sys.executable, os.path.join(AQUI, "janelas_x.py"), repr(casos)],
                                         env=ambiente.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         text=True, start_new_session=True)
        ambiente.processos.append(self.processo)
        self.ids = [int(x) for x in self.processo.stdout.readline().split()]
        assert len(self.ids) == len(casos), "o cliente X não criou as janelas"
        for caso, j in zip(casos, self.ids):
            if caso.get("mapear", True):
                esperar(lambda j=j: ambiente.mapeada(j), motivo=f"a janela {j:#x} mapeada")

    def mapear(self, j):
        self.processo.stdin.write(f"mapear {j}\n")
        self.processo.stdin.flush()


def threads_da_varredura(host):
    pasta = f"/proc/{host.processo.pid}/task"
    nomes = []
    for t in os.listdir(pasta):
        try:
            with open(os.path.join(pasta, t, "comm")) as f:
                nomes.append(f.read().strip())
        except OSError:
            pass  # the thread has just ended
    return nomes.count(THREAD)


def clientes_do_gerenciador(ambiente):
    texto = ambiente.xprop_raiz("_NET_CLIENT_LIST")
    return {int(x, 16) for x in re.findall(r"0x[0-9a-f]+", texto)}


def invocar(pagina):
    assert pagina.invocar("esconder_aviso_de_tela") == (True, None)


def test_a_barra_some_e_o_resto_fica(pagina, ambiente):
    casos = {
        "a barra": ({"classe": CLASSE, "titulo": "localhost está compartilhando sua tela.".encode()}, True),
        # ASCII: xwininfo prints the name as it is stored.
        "só WM_NAME": ({"classe": CLASSE, "wm_name": b"Compartilhando: localhost"}, True),
        "255 unidades em pares": ({"classe": CLASSE, "titulo": RISO * 123 + b"localhost"}, True),
        "par cortado no fim": ({"classe": CLASSE, "titulo": b"localhost " + RISO * 130}, True),
        "bytes inválidos": ({"classe": CLASSE, "titulo": b"\xff\xfe localhost"}, True),
        "ferramentas": ({"classe": CLASSE, "titulo": b"DevTools - localhost/index.html"}, False),
        "outra classe": ({"classe": b"Chrome_WidgetWin_0", "titulo": b"localhost"}, False),
        "classe de 64 unidades": ({"classe": CLASSE + b"_" * (64 - len(CLASSE)), "titulo": b"localhost"}, False),
        "host além da unidade 255": ({"classe": CLASSE, "titulo": RISO * 124 + b"localhost"}, False),
        "sem título": ({"classe": CLASSE}, False),
    }
    alheias = JanelasAlheias(ambiente, [c for c, _ in casos.values()])
    principal = ambiente.janela_principal_x()
    assert ambiente.mapeada(principal)

    invocar(pagina)
    inicio = time.monotonic()
    barras = [j for j, (_, some) in zip(alheias.ids, casos.values()) if some]
    esperar(lambda: not any(ambiente.mapeada(j) for j in barras), limite=DURACAO - 1,
            motivo="as barras escondidas")
    print(f"barras escondidas {time.monotonic() - inicio:.2f} s depois da resposta")
    # Withdrawn: the window manager has let go of them as well.
    esperar(lambda: not set(barras) & clientes_do_gerenciador(ambiente), motivo="as barras fora do gerenciador")

    esperar(lambda: threads_da_varredura(pagina.host) == 0, limite=DURACAO * 3, motivo="o fim da varredura")
    for nome, j in zip(casos, alheias.ids):
        assert ambiente.mapeada(j) == (not casos[nome][1]), nome
    assert ambiente.mapeada(principal)
    assert pagina.host.vivo()


def test_duas_chamadas_duas_varreduras_que_terminam_sozinhas(pagina, ambiente):
    alheias = JanelasAlheias(ambiente, [{"classe": CLASSE, "titulo": b"localhost", "mapear": False},
                                        {"classe": CLASSE, "titulo": b"localhost", "mapear": False}])
    durante, depois = alheias.ids
    inicio = time.monotonic()
    invocar(pagina)
    invocar(pagina)
    esperar(lambda: threads_da_varredura(pagina.host) == 2, limite=2, motivo="duas varreduras lado a lado")

    # A bar that shows up halfway through is caught by a later pass.
    time.sleep(max(0.0, DURACAO / 2 - (time.monotonic() - inicio)))
    alheias.mapear(durante)
    esperar(lambda: not ambiente.mapeada(durante), limite=DURACAO / 2 - 0.5, motivo="a barra tardia escondida")

    esperar(lambda: threads_da_varredura(pagina.host) == 0, limite=DURACAO * 3, motivo="o fim das varreduras")
    fim = time.monotonic() - inicio
    print(f"as duas varreduras terminaram {fim:.2f} s depois da primeira chamada")
    assert DURACAO - 0.1 <= fim < DURACAO * 2, fim

    # No sweep is left: a bar shown now stays.
    alheias.mapear(depois)
    esperar(lambda: ambiente.mapeada(depois), motivo="a barra depois das varreduras")
    time.sleep(0.75)
    assert ambiente.mapeada(depois)
