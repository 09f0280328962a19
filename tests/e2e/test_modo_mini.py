"""Mini mode on the real binary, read back from the X server: geometry
(xdotool), always on top (_NET_WM_STATE) and the minimum size
(WM_NORMAL_HINTS)."""

import subprocess

import pytest

from harness import esperar

COMPACTO = (320, 160)
NORMAL = (400, 250)
MARGEM = 16
MINIMO = (620, 460)
ACIMA = "_NET_WM_STATE_ABOVE"
MAXIMIZADA = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


def geometria(ambiente, janela):
    """(x, y, largura, altura) from the X server; None when the query failed."""
    g = ambiente.geometria_x(janela)
    return (g["X"], g["Y"], g["WIDTH"], g["HEIGHT"]) if len(g) == 4 else None


def esperar_geometria(ambiente, janela, esperada, motivo):
    vista = []

    def igual():
        vista.append(geometria(ambiente, janela))
        return vista[-1] == esperada
    try:
        esperar(igual, motivo=motivo)
    except AssertionError:
        raise AssertionError(f"{motivo}: esperava {esperada}, a janela está em {vista[-1]}") from None


def no_canto(area, tamanho):
    x, y, largura, altura = area
    return x + largura - (tamanho[0] + MARGEM), y + altura - (tamanho[1] + MARGEM), *tamanho


def modo_mini(pagina, **args):
    assert pagina.invocar("modo_mini", args) == (True, None)


def mover_como_o_usuario(ambiente, janela, x, y, largura, altura):
    subprocess.run(["xdotool", "windowsize", "--sync", str(janela), str(largura), str(altura)], env=ambiente.env,
                   check=True)
    subprocess.run(["xdotool", "windowmove", "--sync", str(janela), str(x), str(y)], env=ambiente.env, check=True)
    esperar_geometria(ambiente, janela, (x, y, largura, altura), "a janela no lugar do usuário")


def janela_num_lugar_proprio(ambiente, pagina):
    """The main window moved and resized as a user would, so that a restore
    cannot pass by luck."""
    janela = ambiente.janela_principal_x()
    mover_como_o_usuario(ambiente, janela, 123, 77, 900, 600)
    return janela


@pytest.mark.parametrize("painel", [0, 40], ids=["tela-toda", "painel-embaixo"])
def test_entrar_compacto_depois_normal_e_sair(ambiente, pagina, painel):
    if painel:
        # A bottom panel reserves its strip: the work area shrinks to 1920 × 1040.
        ambiente.abrir_janela_alheia(titulo="Painel", x=0, y=1080 - painel, largura=1920, altura=painel,
                                     tipo="dock", strut=[0, 0, 0, painel, 0, 0, 0, 0, 0, 0, 0, 1919])
        esperar(lambda: ambiente.area_de_trabalho() == (0, 0, 1920, 1080 - painel), motivo="a área do painel")
    area = ambiente.area_de_trabalho()
    janela = janela_num_lugar_proprio(ambiente, pagina)
    assert ACIMA not in ambiente.estado_x(janela)

    modo_mini(pagina, ativo=True, compacto=True)
    esperada = no_canto(area, COMPACTO)
    esperar_geometria(ambiente, janela, esperada, "compacta no canto da área de trabalho")
    assert ACIMA in ambiente.estado_x(janela)
    assert ambiente.tamanho_minimo_x(janela) in (None, (0, 0)), "o mínimo de 620 × 460 impediria o tamanho mini"

    # Not compact any more: the bottom-right corner stays where it was.
    modo_mini(pagina, ativo=True, compacto=False)
    direita, baixo = esperada[0] + COMPACTO[0], esperada[1] + COMPACTO[1]
    esperar_geometria(ambiente, janela, (direita - NORMAL[0], baixo - NORMAL[1], *NORMAL), "maior no mesmo canto")
    assert ACIMA in ambiente.estado_x(janela)

    # Leaving gives back the geometry from before the first entry.
    modo_mini(pagina, ativo=False)
    esperar_geometria(ambiente, janela, (123, 77, 900, 600), "a geometria de antes")
    esperar(lambda: ACIMA not in ambiente.estado_x(janela), motivo="sempre no topo desligado")
    assert ambiente.tamanho_minimo_x(janela) == MINIMO
    assert ambiente.janela_ativa_x() == janela


def test_mesmo_tamanho_de_novo_nao_move_e_ainda_esta_no_topo(ambiente, pagina):
    janela = janela_num_lugar_proprio(ambiente, pagina)
    esperada = no_canto(ambiente.area_de_trabalho(), NORMAL)
    modo_mini(pagina, ativo=True)  # compacto absent counts as false
    esperar_geometria(ambiente, janela, esperada, "normal no canto")
    modo_mini(pagina, ativo=True, compacto=None)
    modo_mini(pagina, ativo=True, compacto=False)
    assert geometria(ambiente, janela) == esperada
    assert ACIMA in ambiente.estado_x(janela)
    # A move in between would show here: the corner is still the first one.
    modo_mini(pagina, ativo=True, compacto=True)
    direita, baixo = esperada[0] + NORMAL[0], esperada[1] + NORMAL[1]
    esperar_geometria(ambiente, janela, (direita - COMPACTO[0], baixo - COMPACTO[1], *COMPACTO), "compacta no canto")


def test_sair_sem_geometria_salva_nao_move(ambiente, pagina):
    janela = janela_num_lugar_proprio(ambiente, pagina)
    modo_mini(pagina, ativo=False)
    modo_mini(pagina, ativo=True, compacto=True)
    esperar(lambda: ambiente.tamanho_minimo_x(janela) in (None, (0, 0)), motivo="o mínimo retirado")
    modo_mini(pagina, ativo=False)
    esperar_geometria(ambiente, janela, (123, 77, 900, 600), "a geometria de antes")

    # The saved geometry was taken out: after the user moves the window, a
    # second leave keeps it where the user put it.
    mover_como_o_usuario(ambiente, janela, 300, 200, 800, 500)
    modo_mini(pagina, ativo=False)
    assert pagina.invocar("window|outer_position") == (True, {"x": 300, "y": 200})
    assert geometria(ambiente, janela) == (300, 200, 800, 500)
    assert ambiente.tamanho_minimo_x(janela) == MINIMO
    assert ACIMA not in ambiente.estado_x(janela)


def test_maximizada_volta_maximizada(ambiente, pagina):
    janela = ambiente.janela_principal_x()
    area = ambiente.area_de_trabalho()
    assert pagina.invocar("window|maximize") == (True, None)
    esperar(lambda: MAXIMIZADA <= ambiente.estado_x(janela), motivo="a janela maximizada")
    esperar_geometria(ambiente, janela, area, "a janela ocupando a área de trabalho")

    modo_mini(pagina, ativo=True, compacto=True)
    esperar_geometria(ambiente, janela, no_canto(area, COMPACTO), "compacta no canto")
    assert not MAXIMIZADA & ambiente.estado_x(janela)

    modo_mini(pagina, ativo=False)
    esperar(lambda: MAXIMIZADA <= ambiente.estado_x(janela), motivo="maximizada de novo")
    esperar_geometria(ambiente, janela, area, "a janela ocupando a área de trabalho de novo")
    assert ACIMA not in ambiente.estado_x(janela)
    assert pagina.invocar("window|is_maximized") == (True, True)


def test_argumentos_errados_nao_mexem_na_janela(ambiente, pagina):
    janela = janela_num_lugar_proprio(ambiente, pagina)
    for args in ({}, {"ativo": "true"}, {"ativo": True, "compacto": 1}):
        ok, erro = pagina.invocar("modo_mini", args)
        assert not ok and "modo_mini" in erro, args
    assert geometria(ambiente, janela) == (123, 77, 900, 600)
    assert ACIMA not in ambiente.estado_x(janela)
