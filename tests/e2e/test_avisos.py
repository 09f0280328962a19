"""Badge, tray tooltip, taskbar flash and toasts on the real binary, read
back from the X server (_NET_WM_ICON, WM_HINTS), from the tray item on the
private bus, and from a fake notification server that records its calls."""

import os
import re
import struct
import urllib.parse
import zlib

import pytest

import bandeja
from harness import ServidorDeAvisos, esperar

EVENTO = "notificacao-clicada"


def png_solido(largura, altura, rgba):
    """A PNG file of one colour, made here (no image library needed)."""
    def pedaco(tipo, dados):
        return struct.pack(">I", len(dados)) + tipo + dados + struct.pack(">I", zlib.crc32(tipo + dados))
    linhas = b"".join(b"\x00" + bytes(rgba) * largura for _ in range(altura))
    return (b"\x89PNG\r\n\x1a\n" + pedaco(b"IHDR", struct.pack(">IIBBBBB", largura, altura, 8, 6, 0, 0, 0)) +
            pedaco(b"IDAT", zlib.compress(linhas)) + pedaco(b"IEND", b""))


def argb(rgba):
    r, g, b, a = rgba
    return (a << 24) | (r << 16) | (g << 8) | b


def assert_icone_png(ambiente, app_icon):
    """app_icon names the toast icon's file, an existing PNG, as a file URI."""
    assert app_icon.startswith("file:///"), app_icon
    caminho = urllib.parse.unquote(urllib.parse.urlsplit(app_icon).path)
    assert caminho == os.path.join(ambiente.env["XDG_DATA_HOME"], "com.vandrel.app", "icone-aviso.png")
    with open(caminho, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n", caminho


def notificar(pagina, titulo, corpo, **canal):
    return pagina.invocar("notificar_windows", dict(titulo=titulo, corpo=corpo, **canal))


def esconder(ambiente, pagina, janela):
    """The page's close button: the window goes to the tray."""
    assert pagina.invocar("window|close") == (True, None)
    esperar(lambda: not ambiente.mapeada(janela), motivo="a janela escondida na bandeja")


@pytest.fixture
def servidor(ambiente):
    s = ServidorDeAvisos(ambiente)
    yield s
    s.parar()


@pytest.fixture
def vigia(ambiente):
    v = bandeja.Vigia(ambiente.env["DBUS_SESSION_BUS_ADDRESS"], log=ambiente.caminho("vigia.log"))
    yield v
    v.parar()


@pytest.mark.parametrize("capacidades,corpo_esperado", [
    (None, "3 &lt; 4 &amp; &lt;b&gt;x&lt;/b&gt; — é"),  # the template's default, with body-markup
    (["body", "actions"], "3 < 4 & <b>x</b> — é"),
], ids=["servidor-com-markup", "servidor-sem-markup"])
def test_aviso_leva_texto_como_digitado_sem_som_com_acao_padrao(ambiente, pagina, capacidades, corpo_esperado):
    servidor = ServidorDeAvisos(ambiente, capacidades=capacidades)
    try:
        titulo, corpo = "Ana & <Bruno>", "3 < 4 & <b>x</b> — é"
        assert notificar(pagina, titulo, corpo, canal="abrir:pedidos") == (True, None)
        assert notificar(pagina, titulo, corpo) == (True, None)
        avisos = servidor.esperar_avisos(2)
        for aviso in avisos:
            assert aviso["summary"] == titulo  # the summary is plain text for every server
            assert aviso["body"] == corpo_esperado
            assert aviso["app_name"] == "Vandrel"
            assert aviso["hints"] == {"suppress-sound": True, "desktop-entry": "com.vandrel.app"}
            assert aviso["actions"][0::2] == ["default"]
            assert_icone_png(ambiente, aviso["app_icon"])
            # Every toast is a new one, never a replacement.
            assert aviso["replaces_id"] == 0
    finally:
        servidor.parar()


def test_clique_mostra_a_janela_escondida_e_entrega_o_canal(ambiente, pagina, servidor):
    janela = ambiente.janela_principal_x()
    assert pagina.ok("listen", evento=EVENTO) is None
    assert notificar(pagina, "Pedido", "Novo pedido", canal="abrir:pedidos") == (True, None)
    aviso = servidor.esperar_avisos(1)[0]
    esconder(ambiente, pagina, janela)

    servidor.clicar(aviso["id"])
    esperar(lambda: pagina.eventos, motivo="o evento do clique")
    assert pagina.eventos == [{"evento": EVENTO, "carga": "abrir:pedidos"}]
    assert ambiente.mapeada(janela)
    esperar(lambda: ambiente.janela_ativa_x() == janela, motivo="a janela focada")


def test_clique_sem_canal_nao_emite_e_canal_vazio_emite_texto_vazio(ambiente, pagina, servidor):
    janela = ambiente.janela_principal_x()
    assert pagina.ok("listen", evento=EVENTO) is None
    assert notificar(pagina, "a", "sem canal") == (True, None)
    assert notificar(pagina, "b", "canal nulo", canal=None) == (True, None)
    assert notificar(pagina, "c", "canal vazio", canal="") == (True, None)
    sem, nulo, vazio = servidor.esperar_avisos(3)

    for aviso in (sem, nulo):
        esconder(ambiente, pagina, janela)
        servidor.clicar(aviso["id"])
        esperar(lambda: ambiente.mapeada(janela), motivo="a janela mostrada pelo clique")
    # Another action than the default one is not a click on the toast.
    servidor.clicar(vazio["id"], acao="outra")
    servidor.clicar(vazio["id"])
    # The clicks are handled in order: had the first two emitted, their
    # events would be here before this one.
    esperar(lambda: pagina.eventos, motivo="o evento do canal vazio")
    assert pagina.eventos == [{"evento": EVENTO, "carga": ""}]


def test_dica_da_bandeja_segue_o_total(ambiente, pagina, vigia):
    endereco = ambiente.env["DBUS_SESSION_BUS_ADDRESS"]
    item = vigia.esperar_item()
    assert bandeja.dica(endereco, item) == "Vandrel"
    casos = [
        (2, "Vandrel — 2 mensagens não lidas"),
        (1, "Vandrel — 1 mensagem não lida"),
        (150, "Vandrel — 150 mensagens não lidas"),
        (4294967295, "Vandrel — 4294967295 mensagens não lidas"),
        (0, "Vandrel"),
    ]
    for total, dica in casos:
        assert pagina.invocar("definir_selo", {"png": None, "total": total}) == (True, None)
        assert bandeja.dica(endereco, item) == dica, total
    ok, erro = pagina.invocar("definir_selo", {"png": None, "total": 4294967296})
    assert not ok and "total" in erro
    assert bandeja.dica(endereco, item) == "Vandrel"


def test_selo_sobre_o_icone_e_bytes_que_nao_sao_png(ambiente, pagina, vigia):
    endereco = ambiente.env["DBUS_SESSION_BUS_ADDRESS"]
    item = vigia.esperar_item()
    janela = ambiente.janela_principal_x()
    largura, altura, simples = ambiente.icone_x(janela)
    assert (largura, altura) == (32, 32) and len(simples) == 32 * 32

    monitor = ambiente._iniciar("dbus-monitor", ["dbus-monitor", "--address", endereco,
                                                 "type='signal',interface='com.canonical.Unity.LauncherEntry'"])
    esperar(lambda: "NameAcquired" in open(ambiente.caminho("dbus-monitor.log"), errors="replace").read(),
            motivo="o monitor do barramento")
    vermelho = (220, 20, 60, 255)
    assert pagina.invocar("definir_selo", {"png": list(png_solido(32, 32, vermelho)), "total": 0}) == (True, None)
    esperar(lambda: ambiente.icone_x(janela)[2] != simples, motivo="o selo no ícone")
    _, _, com_selo = ambiente.icone_x(janela)
    # The badge covers the bottom-right quarter; the rest is the plain icon.
    for y in range(32):
        for x in range(32):
            i = y * 32 + x
            assert com_selo[i] == (argb(vermelho) if x >= 16 and y >= 16 else simples[i]), (x, y)
    assert bandeja.dica(endereco, item) == "Vandrel"

    # Bytes that are not a PNG take the badge off; the tooltip is still set.
    assert pagina.invocar("definir_selo", {"png": list(b"GIF89a not a png"), "total": 3}) == (True, None)
    esperar(lambda: ambiente.icone_x(janela)[2] == simples, motivo="o ícone sem o selo")
    assert bandeja.dica(endereco, item) == "Vandrel — 3 mensagens não lidas"

    assert pagina.invocar("definir_selo", {"png": list(png_solido(8, 8, vermelho)), "total": 7}) == (True, None)
    esperar(lambda: ambiente.icone_x(janela)[2] != simples, motivo="o selo no ícone")
    assert pagina.invocar("definir_selo", {"png": None, "total": 0}) == (True, None)
    esperar(lambda: ambiente.icone_x(janela)[2] == simples, motivo="o ícone sem o selo")
    assert bandeja.dica(endereco, item) == "Vandrel"

    # Docks that read the launcher entry get the same counts, in order.
    def contagens():
        texto = open(ambiente.caminho("dbus-monitor.log"), errors="replace").read()
        return [int(n) for n in re.findall(r'string "count"\s+variant\s+int64 (\d+)', texto)]
    esperar(lambda: contagens() == [0, 3, 7, 0], motivo=f"as contagens do lançador (agora {contagens()})")
    assert monitor.poll() is None


def test_piscar_so_quando_a_janela_nao_tem_o_foco(ambiente, pagina):
    janela = ambiente.janela_principal_x()
    esperar(lambda: ambiente.janela_ativa_x() == janela, motivo="a janela principal focada")
    assert pagina.invocar("piscar_na_barra") == (True, None)
    assert pagina.invocar("window|is_focused") == (True, True)
    assert not ambiente.urgente(janela)

    outra = ambiente.abrir_janela_alheia()
    ambiente.ativar_x(outra)
    esperar(lambda: pagina.invocar("window|is_focused") == (True, False), motivo="o foco em outro programa")
    assert not ambiente.urgente(janela)
    assert pagina.invocar("piscar_na_barra") == (True, None)
    esperar(lambda: ambiente.urgente(janela), motivo="o pedido de atenção")

    # Coming back to the window ends the flash.
    ambiente.ativar_x(janela)
    esperar(lambda: not ambiente.urgente(janela), motivo="o pedido de atenção desfeito")


def test_servidor_ausente_ou_que_recusa_rejeita_com_texto_claro(ambiente, pagina):
    ok, erro = notificar(pagina, "t", "c")
    assert not ok
    assert erro.startswith("could not show the notification: ") and "org.freedesktop.Notifications" in erro

    recusa = ServidorDeAvisos(ambiente, recusar="Notifications are turned off")
    try:
        ok, erro = notificar(pagina, "t", "c", canal="x")
        assert (ok, erro) == (False, "could not show the notification: Notifications are turned off")
    finally:
        recusa.parar()

    # A server that comes later is used.
    servidor = ServidorDeAvisos(ambiente)
    try:
        assert notificar(pagina, "t", "c") == (True, None)
        assert [a["summary"] for a in servidor.esperar_avisos(1)] == ["t"]
    finally:
        servidor.parar()
