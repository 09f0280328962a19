"""The release binary as a user first sees it: the frameless main window
with the client page, and the page's start line in the client log."""

import os
import re
import subprocess

from harness import BUILD, esperar


def test_release_abre_a_janela_sem_moldura_com_a_pagina(ambiente, iniciar):
    host = iniciar(nome="vandrel")
    log = ambiente.arquivo_do_app("vandrel.log")
    linha = esperar(lambda: os.path.exists(log) and ambiente.ler(log).decode(), limite=30,
                    motivo="a linha de início da página")
    assert re.match(r"^\[\d{4}-\d\d-\d\dT[\d:.]+Z\] INFO \[janela\] página iniciada no Vandrel", linha), linha

    janela = esperar(lambda: ambiente.janelas_x(), motivo="a janela no servidor X")[0]
    geometria = esperar(lambda: (g := ambiente.geometria_x(janela)) and g["WIDTH"] == 1100 and g, motivo="1100 px")
    assert (geometria["WIDTH"], geometria["HEIGHT"]) == (1100, 750)
    dicas = ambiente.xprop(janela, "WM_NORMAL_HINTS")
    assert "minimum size: 620 by 460" in dicas, dicas
    assert "maximum size" not in dicas, dicas
    # No frame: the window asks the window manager for no decorations.
    motif = ambiente.xprop(janela, "_MOTIF_WM_HINTS")
    assert re.search(r"= 0x2, 0x0, 0x0", motif), motif
    assert "Vandrel" in ambiente.xprop(janela, "_NET_WM_NAME")

    destino = os.path.join(BUILD, "capturas")
    os.makedirs(destino, exist_ok=True)
    captura = os.path.join(destino, "janela-principal.png")

    def pintada():
        # The page has painted once the window's title bar (dark) and its
        # main area differ from the blank first frame.
        ambiente.captura_de_tela(captura)
        x, y = geometria["X"], geometria["Y"]
        cores = subprocess.run(["convert", captura, "-crop", f"1100x750+{x}+{y}", "-format", "%k", "info:"],
                               capture_output=True, text=True).stdout.strip()
        return cores.isdigit() and int(cores) > 20

    esperar(pintada, limite=20, passo=0.5, motivo="a página pintada")
    assert host.vivo()


def test_timers_seguem_no_ritmo_com_a_janela_escondida_e_midia_toca_sem_gesto(pagina, ambiente):
    visivel = pagina.ok("ritmo", ms=1000)
    # A close request hides the window to the tray.
    assert pagina.invocar("window|close") == (True, None)
    esperar(lambda: not ambiente.janelas_x(), motivo="a janela escondida")
    escondida = pagina.ok("ritmo", ms=1000)
    assert escondida["ticks"] > 0.6 * visivel["ticks"], (visivel, escondida)
    assert pagina.ok("autoplay") == {"estado": "running"}
