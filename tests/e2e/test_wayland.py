"""The host on a Wayland session, headless: weston, and mutter (the
compositor of GNOME, Debian's default desktop). An X11 client through
XWayland where it exists, a Wayland client where it does not."""

import os
import subprocess

import pytest

import bandeja
from harness import AmbienteWayland, Host, ServidorDeAvisos, esperar
from test_modo_mini import ACIMA, COMPACTO, esperar_geometria, no_canto


@pytest.fixture
def sessao(request):
    compositor, xwayland = request.param
    a = AmbienteWayland(compositor=compositor, xwayland=xwayland)
    yield a
    a.fechar()


@pytest.fixture
def vigia(sessao):
    v = bandeja.Vigia(sessao.env["DBUS_SESSION_BUS_ADDRESS"], log=sessao.caminho("vigia.log"))
    yield v
    v.parar()


@pytest.fixture
def servidor(sessao):
    s = ServidorDeAvisos(sessao)
    yield s
    s.parar()


@pytest.fixture
def host(sessao, driver):
    h = Host(sessao)
    try:
        driver.esperar_pronto()
    except AssertionError:
        h.fechar()
        raise AssertionError("a página não ficou pronta:\n" + h.saida_texto())
    yield h
    h.fechar()


def brancos(sessao, arquivo, regiao=None):
    """How many pure white pixels the image (or its region x, y, largura, altura)
    has: the test page's background, which neither the compositor's desktop
    nor GTK's empty window has."""
    recorte = ["-crop", "{2}x{3}+{0}+{1}".format(*regiao), "+repage"] if regiao else []
    r = subprocess.run(["convert", arquivo, *recorte, "-fill", "black", "+opaque", "white", "-format",
                        "%[fx:mean*w*h]", "info:"], env=sessao.env, capture_output=True, text=True, check=True)
    return float(r.stdout.strip())


COM_XWAYLAND = [("weston", True), ("mutter", True)]
SO_WAYLAND = [("weston", False), ("mutter", False)]


@pytest.mark.parametrize("sessao", COM_XWAYLAND, indirect=True, ids=lambda p: p[0])
def test_com_xwayland_a_janela_e_cliente_x11_e_pintada(sessao, host, driver):
    janela = sessao.janela_principal_x()
    esperar(lambda: sessao.mapeada(janela), motivo="a janela mapeada no XWayland")
    g = sessao.geometria_x(janela)
    tela = sessao.caminho("tela.png")

    def pintada():
        if sessao.compositor == "weston":
            # The compositor's own output, where the window sits by its X geometry.
            sessao.captura_de_tela(tela)
            regiao = (g["X"], g["Y"], g["WIDTH"], g["HEIGHT"])
        else:
            subprocess.run(["import", "-window", str(janela), tela], env=sessao.env, check=True)
            regiao = None
        return brancos(sessao, tela, regiao) > 0.8 * g["WIDTH"] * g["HEIGHT"]
    esperar(pintada, passo=0.5, motivo="a página pintada na janela (" + tela + ")")
    assert driver.invocar("modo_mini", {"ativo": True, "compacto": True}) == (True, None)
    # weston's window manager takes the size but places X windows itself.
    esperar(lambda: (lambda v: (v["WIDTH"], v["HEIGHT"]))(sessao.geometria_x(janela)) == COMPACTO,
            motivo="o tamanho compacto")
    assert host.vivo()


@pytest.mark.parametrize("sessao", [("mutter", True)], indirect=True, ids=["mutter"])
def test_no_gnome_o_modo_mini_vai_ao_canto_por_cima_e_volta(sessao, host, driver):
    janela = sessao.janela_principal_x()
    sessao.xdotool("windowmove", "--sync", janela, 100, 50)
    antes = esperar(lambda: (lambda v: v if (v["X"], v["Y"]) == (100, 50) else None)(sessao.geometria_x(janela)),
                    motivo="a janela no lugar do usuário")
    area = (0, 0, 1920, 1080)  # the virtual monitor, nothing reserved
    assert driver.invocar("modo_mini", {"ativo": True, "compacto": True}) == (True, None)
    esperar_geometria(sessao, janela, no_canto(area, COMPACTO), "compacta no canto do monitor")
    assert ACIMA in sessao.estado_x(janela)
    assert driver.invocar("modo_mini", {"ativo": False, "compacto": False}) == (True, None)
    esperar_geometria(sessao, janela, (antes["X"], antes["Y"], antes["WIDTH"], antes["HEIGHT"]), "de volta")
    assert ACIMA not in sessao.estado_x(janela)


@pytest.mark.parametrize("sessao", SO_WAYLAND, indirect=True, ids=lambda p: p[0])
def test_so_wayland_o_host_roda_e_o_modo_mini_e_ignorado(sessao, vigia, servidor, host, driver):
    assert "DISPLAY" not in sessao.env
    # What lives on the session bus does not depend on the display server.
    vigia.esperar_item()
    assert driver.invocar("notificar_windows", {"titulo": "Oi", "corpo": "no wayland"}) == (True, None)
    assert servidor.esperar_avisos(1)[0]["body"] == "no wayland"
    assert driver.invocar("autostart|enable") == (True, None)
    assert os.path.exists(os.path.join(sessao.env["XDG_CONFIG_HOME"], "autostart", "com.vandrel.app.desktop"))
    driver.ok("log", nivel="info", mensagem="[janela] no wayland")
    log = sessao.arquivo_do_app("vandrel.log")
    esperar(lambda: os.path.exists(log) and b"[janela] no wayland" in sessao.ler(log), motivo="a linha no log")
    for compacto in (True, False):
        assert driver.invocar("modo_mini", {"ativo": True, "compacto": compacto}) == (True, None)
    assert driver.invocar("modo_mini", {"ativo": False, "compacto": False}) == (True, None)
    assert driver.executar("atalhos_registrar", atalhos=["Ctrl+Shift+K"]) == (
        False, "global shortcuts need an X display, and this session has none (Wayland only)")
    assert driver.ok("echo", valor="viva") == "viva"
    assert host.vivo()
    if sessao.compositor == "weston":
        tela = sessao.caminho("tela.png")
        # The window's 1100 × 750 of page.
        esperar(lambda: sessao.captura_de_tela(tela) or brancos(sessao, tela) > 0.8 * 1100 * 750, passo=0.5,
                motivo="a página pintada (" + tela + ")")
