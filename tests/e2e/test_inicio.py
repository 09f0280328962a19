"""Start-up and life cycle on the real binary: what a close request does,
the tray, the start state, a second launch, the previous session, the
desktop entry and toast icon, the page's links and the login entry."""

import configparser
import hashlib
import os
import shlex
import signal
import struct
import subprocess
import time

import pytest

import bandeja
from harness import BUILD, CLASSE, VigiaDeMapas, binario, esperar

IDENTIFICADOR = "com.vandrel.app"


# --- helpers -----------------------------------------------------------------

def abrir(iniciar, driver, *args, env=None):
    """Starts a host and waits until its page is ready."""
    ja_prontos = len(driver.prontos)
    host = iniciar(*args, env=env)
    try:
        driver.esperar_pronto(quantos=ja_prontos + 1)
    except AssertionError:
        raise AssertionError("a página não ficou pronta:\n" + host.saida_texto())
    return host


def janela_x(ambiente):
    """The main window ("Vandrel"), mapped or not; GTK's leader window has no title."""
    def achar():
        ids = subprocess.run(["xdotool", "search", "--classname", CLASSE], env=ambiente.env,
                             capture_output=True, text=True).stdout.split()
        titulo = [int(j) for j in ids if '= "Vandrel"' in ambiente.xprop(j, "_NET_WM_NAME")]
        return titulo[0] if len(titulo) == 1 else None
    return esperar(achar, motivo="uma só janela principal no servidor X")


def esperar_mostrada_e_focada(ambiente, janela):
    esperar(lambda: ambiente.mapeada(janela), motivo="a janela mapeada")
    esperar(lambda: ambiente.janela_ativa_x() == janela, motivo="a janela ativa (_NET_ACTIVE_WINDOW)")
    assert ambiente.estado_icccm_x(janela) == "Normal"


def esperar_escondida(ambiente, janela):
    """Hidden to the tray: unmapped and withdrawn, not minimised."""
    esperar(lambda: not ambiente.mapeada(janela), motivo="a janela desmapeada")
    assert ambiente.estado_icccm_x(janela) is None


def pedir_fechamento(ambiente, driver, janela, como):
    if como == "gerenciador":
        # Alt+F4 on the focused window: openbox sends WM_DELETE_WINDOW.
        ambiente.ativar_x(janela)
        ambiente.xdotool("key", "alt+F4")
    else:
        # The page's own title bar.
        assert driver.invocar("window|close") == (True, None)


def marcador(ambiente, nome):
    return ambiente.arquivo_do_app(nome)


def criar_marcadores(ambiente, nomes, conteudo=b"1"):
    os.makedirs(os.path.dirname(marcador(ambiente, "x")), exist_ok=True)
    for nome in nomes:
        with open(marcador(ambiente, nome), "wb") as f:
            f.write(conteudo)


def instantaneo(*raizes):
    """Every file and folder under the roots: kind, size, content hash and change time."""
    visto = {}
    for raiz in raizes:
        for pasta, subpastas, arquivos in os.walk(raiz):
            for nome in subpastas + arquivos:
                caminho = os.path.join(pasta, nome)
                st = os.lstat(caminho)
                resumo = None
                if os.path.isfile(caminho) and not os.path.islink(caminho):
                    with open(caminho, "rb") as f:
                        resumo = hashlib.sha256(f.read()).hexdigest()
                visto[caminho] = (st.st_mode, st.st_size, st.st_mtime_ns, resumo)
    return visto


def cabecalho_png(caminho):
    """(largura, altura, profundidade, tipo de cor) from the IHDR chunk."""
    with open(caminho, "rb") as f:
        dados = f.read(33)
    assert dados[:8] == b"\x89PNG\r\n\x1a\n" and dados[12:16] == b"IHDR", dados[:16]
    largura, altura, profundidade, cor = struct.unpack(">IIBB", dados[16:26])
    return largura, altura, profundidade, cor


def entrada_desktop(caminho):
    p = configparser.ConfigParser(interpolation=None)
    p.optionxform = str
    with open(caminho, encoding="utf-8") as f:
        p.read_file(f)
    return p["Desktop Entry"]


def icone_rgba_da_janela(ambiente, janela):
    largura, altura, argb = ambiente.icone_x(janela)
    rgba = b"".join(bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255, (p >> 24) & 255)) for p in argb)
    return largura, altura, rgba


def cores_na_tela(ambiente, nome):
    captura = capturar(ambiente, nome)
    return int(subprocess.run(["convert", captura, "-format", "%k", "info:"], capture_output=True, text=True,
                              check=True).stdout)


def capturar(ambiente, nome):
    destino = os.path.join(BUILD, "capturas")
    os.makedirs(destino, exist_ok=True)
    caminho = os.path.join(destino, nome)
    ambiente.captura_de_tela(caminho)
    return caminho


# --- close requests ------------------------------------------------------------

@pytest.mark.parametrize("como", ["gerenciador", "pagina"])
def test_primeira_execucao_mostra_e_fechar_esconde_na_bandeja(ambiente, driver, iniciar, como):
    host = abrir(iniciar, driver)
    janela = janela_x(ambiente)
    esperar_mostrada_e_focada(ambiente, janela)
    # A first run leaves only the session marker, with its one byte.
    assert os.listdir(os.path.dirname(marcador(ambiente, "x"))) == ["sessao-aberta"]
    assert ambiente.ler(marcador(ambiente, "sessao-aberta")) == b"1"

    pedir_fechamento(ambiente, driver, janela, como)
    esperar_escondida(ambiente, janela)
    assert driver.invocar("window|is_visible") == (True, False)
    assert host.vivo()
    assert ambiente.ler(marcador(ambiente, "sessao-aberta")) == b"1"
    assert driver.invocar("sessao_encerrou_mal") == (True, False)


@pytest.mark.parametrize("como", ["gerenciador", "pagina"])
def test_sair_ao_fechar_encerra_com_codigo_zero(ambiente, driver, iniciar, como):
    # Any content, even none, makes the marker present.
    criar_marcadores(ambiente, ["sair-ao-fechar"], conteudo=b"")
    host = abrir(iniciar, driver)
    janela = janela_x(ambiente)
    esperar_mostrada_e_focada(ambiente, janela)
    assert os.path.exists(marcador(ambiente, "sessao-aberta"))

    pedir_fechamento(ambiente, driver, janela, como)
    assert host.esperar_fim() == 0
    assert not os.path.exists(marcador(ambiente, "sessao-aberta"))
    assert ambiente.ler(marcador(ambiente, "sair-ao-fechar")) == b""


# --- tray ------------------------------------------------------------------------

def test_bandeja_tem_dica_e_menu_e_traz_a_janela_de_volta(ambiente, driver, iniciar, vigia):
    endereco = ambiente.env["DBUS_SESSION_BUS_ADDRESS"]
    host = abrir(iniciar, driver)
    janela = janela_x(ambiente)
    esperar_mostrada_e_focada(ambiente, janela)
    item = vigia.esperar_item()
    props = bandeja.propriedades(endereco, item)
    assert props["Id"] == "principal"
    assert bandeja.dica(endereco, item) == "Vandrel"
    assert props["ItemIsMenu"] is False  # a left click is an activation, not the menu
    assert [(i["label"], i["enabled"], i["visible"]) for i in bandeja.layout_do_menu(endereco, item)] == [
        ("Abrir Vandrel", True, True), ("Sair", True, True)]
    # The tray shows the window's own icon.
    assert bandeja.icone(endereco, item) == icone_rgba_da_janela(ambiente, janela)

    assert driver.invocar("window|close") == (True, None)
    esperar_escondida(ambiente, janela)
    # Neither the other button, the context menu nor the wheel bring it back.
    bandeja.ativar_secundario(endereco, item)
    bandeja.menu_de_contexto(endereco, item)
    bandeja.rolar(endereco, item)
    assert driver.invocar("window|is_visible") == (True, False)
    assert not ambiente.mapeada(janela)

    bandeja.ativar(endereco, item, 10, 10)
    esperar_mostrada_e_focada(ambiente, janela)
    capturar(ambiente, "inicio-depois-da-bandeja.png")

    assert driver.invocar("window|close") == (True, None)
    esperar_escondida(ambiente, janela)
    bandeja.clicar_no_menu(endereco, item, "Abrir Vandrel")
    esperar_mostrada_e_focada(ambiente, janela)

    bandeja.clicar_no_menu(endereco, item, "Sair")
    assert host.esperar_fim() == 0
    assert not os.path.exists(marcador(ambiente, "sessao-aberta"))


def test_bandeja_chega_ao_vigia_que_aparece_depois(ambiente, driver, iniciar):
    # No watcher at start-up is no failure; a panel that starts, or
    # restarts, later learns of the item.
    endereco = ambiente.env["DBUS_SESSION_BUS_ADDRESS"]
    host = abrir(iniciar, driver)
    for _ in range(2):
        vigia = bandeja.Vigia(endereco, log=ambiente.caminho("vigia.log"))
        try:
            item = vigia.esperar_item()
            assert bandeja.propriedades(endereco, item)["Id"] == "principal"
        finally:
            vigia.parar()
    assert host.vivo()


# --- start state -------------------------------------------------------------------

@pytest.mark.parametrize("argumentos, marcadores, escondida", [
    (["--autostart"], [], False),
    ([], ["iniciar-minimizado"], False),
    (["--AUTOSTART"], ["iniciar-minimizado"], False),
    (["--autostart=x"], ["iniciar-minimizado"], False),
    (["--outro", "--autostart"], ["iniciar-minimizado"], True),
    (["--autostart"], ["iniciar-minimizado", "acabou-de-atualizar"], False),
], ids=["so-argumento", "so-marcador", "maiusculas", "com-valor", "ambos", "ambos-e-atualizacao"])
def test_estado_inicial(ambiente, driver, iniciar, argumentos, marcadores, escondida):
    criar_marcadores(ambiente, marcadores)
    mapas = VigiaDeMapas(ambiente)
    try:
        abrir(iniciar, driver, *argumentos)
        janela = janela_x(ambiente)
        if escondida:
            esperar_escondida(ambiente, janela)
            assert driver.invocar("window|is_visible") == (True, False)
            # Nothing on the screen but the empty root window.
            assert cores_na_tela(ambiente, "inicio-escondido.png") == 1
            # Never mapped, not even for a moment: no frame flashes at login.
            time.sleep(1.0)
            assert mapas.mapeamentos_de(janela) == 0, (mapas.mapas, mapas.molduras)
        else:
            esperar_mostrada_e_focada(ambiente, janela)
            assert driver.invocar("window|is_visible") == (True, True)
            assert mapas.mapeamentos_de(janela) >= 1
    finally:
        mapas.parar()
    # The update marker is used once; the preference stays.
    assert not os.path.exists(marcador(ambiente, "acabou-de-atualizar"))
    assert os.path.exists(marcador(ambiente, "iniciar-minimizado")) == ("iniciar-minimizado" in marcadores)
    assert os.path.exists(marcador(ambiente, "sessao-aberta"))


def test_inicio_escondido_mostra_pela_bandeja_so_quando_pedido(ambiente, driver, iniciar, vigia):
    """The hidden window is mapped for the first time by the tray's "Abrir Vandrel"."""
    criar_marcadores(ambiente, ["iniciar-minimizado"])
    mapas = VigiaDeMapas(ambiente)
    try:
        abrir(iniciar, driver, "--autostart")
        janela = janela_x(ambiente)
        item = vigia.esperar_item()
        time.sleep(1.0)
        assert mapas.mapeamentos_de(janela) == 0
        bandeja.clicar_no_menu(ambiente.env["DBUS_SESSION_BUS_ADDRESS"], item, "Abrir Vandrel")
        esperar_mostrada_e_focada(ambiente, janela)
        assert mapas.mapeamentos_de(janela) >= 1
    finally:
        mapas.parar()


# --- second launch -------------------------------------------------------------------

@pytest.mark.parametrize("estado", ["escondida", "minimizada"])
def test_segunda_execucao_traz_a_primeira_e_nao_muda_nada(ambiente, driver, iniciar, estado):
    primeiro = abrir(iniciar, driver)
    janela = janela_x(ambiente)
    esperar_mostrada_e_focada(ambiente, janela)
    if estado == "escondida":
        pedir_fechamento(ambiente, driver, janela, "gerenciador")
        esperar_escondida(ambiente, janela)
    else:
        ambiente.xdotool("windowminimize", "--sync", janela)
        esperar(lambda: ambiente.estado_icccm_x(janela) == "Iconic", motivo="a janela minimizada")
    raizes = [ambiente.env[k] for k in ("LOCALAPPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME")]
    antes = instantaneo(*raizes)

    segundo = iniciar("--autostart")
    assert segundo.esperar_fim() == 0
    esperar_mostrada_e_focada(ambiente, janela)
    assert janela_x(ambiente) == janela  # no second window
    assert primeiro.vivo()
    assert instantaneo(*raizes) == antes
    assert len(driver.prontos) == 1


# --- previous session -------------------------------------------------------------------

def test_host_morto_e_relatado_uma_vez_no_inicio_seguinte(ambiente, driver, iniciar):
    primeiro = abrir(iniciar, driver)
    assert driver.invocar("sessao_encerrou_mal") == (True, False)
    primeiro.matar(signal.SIGKILL)
    assert primeiro.processo.returncode == -signal.SIGKILL
    assert ambiente.ler(marcador(ambiente, "sessao-aberta")) == b"1"

    abrir(iniciar, driver)
    assert driver.invocar("sessao_encerrou_mal") == (True, True)
    assert driver.invocar("sessao_encerrou_mal") == (True, False)
    assert ambiente.ler(marcador(ambiente, "sessao-aberta")) == b"1"


# --- desktop entry and toast icon ----------------------------------------------------------

def test_entrada_desktop_e_icone_de_aviso_sao_escritos(ambiente, driver, iniciar):
    dados = ambiente.env["XDG_DATA_HOME"]
    icone = os.path.join(dados, IDENTIFICADOR, "icone-aviso.png")
    # An earlier file is replaced: the icon is written at every start.
    os.makedirs(os.path.dirname(icone))
    with open(icone, "wb") as f:
        f.write(b"velho")
    abrir(iniciar, driver)

    entrada = entrada_desktop(os.path.join(dados, "applications", IDENTIFICADOR + ".desktop"))
    assert entrada["Type"] == "Application"
    assert entrada["Name"] == "Vandrel"
    assert entrada["Icon"] == icone
    assert shlex.split(entrada["Exec"]) == [os.path.realpath(binario())]
    assert cabecalho_png(icone) == (128, 128, 8, 6)  # 8-bit RGBA


def test_pasta_das_entradas_inacessivel_nao_para_o_inicio(ambiente, driver, iniciar):
    dados = ambiente.env["XDG_DATA_HOME"]
    os.makedirs(dados)
    # A file where the applications folder should be: not writable, even for root.
    with open(os.path.join(dados, "applications"), "wb") as f:
        f.write(b"")
    host = abrir(iniciar, driver)
    esperar_mostrada_e_focada(ambiente, janela_x(ambiente))
    assert host.vivo()
    assert ambiente.ler(marcador(ambiente, "sessao-aberta")) == b"1"
    assert driver.invocar("sessao_encerrou_mal") == (True, False)
    # No identity, so no icon for it either.
    assert not os.path.exists(os.path.join(dados, IDENTIFICADOR, "icone-aviso.png")), sorted(instantaneo(dados))


def test_sem_pasta_do_app_nem_de_dados_nenhum_marcador_e_lido_ou_escrito(ambiente, driver, iniciar):
    # Markers where LOCALAPPDATA pointed: with the variable unset none counts.
    criar_marcadores(ambiente, ["sair-ao-fechar", "iniciar-minimizado", "sessao-aberta"])
    local = ambiente.env["LOCALAPPDATA"]
    antes = instantaneo(local)
    # A home nobody can create, not even root: procfs takes no new folders.
    casa = "/proc/self/casa-que-nao-existe"
    host = abrir(iniciar, driver, "--autostart", env={"LOCALAPPDATA": None, "XDG_DATA_HOME": None, "HOME": casa})

    janela = janela_x(ambiente)
    esperar_mostrada_e_focada(ambiente, janela)
    assert driver.invocar("sessao_encerrou_mal") == (True, False)
    assert driver.invocar("preferencias_nativas") == (True, [True, False])
    pedir_fechamento(ambiente, driver, janela, "gerenciador")
    esperar_escondida(ambiente, janela)
    assert host.vivo()
    assert instantaneo(local) == antes
    assert not os.path.exists(os.path.join(ambiente.env["XDG_DATA_HOME"], "applications"))


# --- the page's links -------------------------------------------------------------------------

ABERTOS = [
    dict(href="https://exemplo.test/alvo-novo", target="_blank"),
    dict(href="https://exemplo.test/com-ctrl", ctrl=True),
    dict(href="http://exemplo.test/com-shift", shift=True),
    dict(href="mailto:alguem@exemplo.test", target="_blank"),
]
NAO_ABERTOS = [
    dict(href="#secao"),
    dict(href="https://exemplo.test/com-meta", target="_blank", meta=True),
    dict(href="https://exemplo.test/com-alt", target="_blank", alt=True),
    dict(href="https://exemplo.test/botao-do-meio", target="_blank", botao=1),
    dict(href="javascript:void(0)", target="_blank"),
    dict(href="javascript:void(0)", ctrl=True),
    dict(href="file:///nada/aqui.txt", target="_blank"),
    dict(href="file:///nada/aqui.txt", ctrl=True),
]


def test_links_da_pagina_vao_ao_programa_padrao_so_quando_devem(ambiente, driver, iniciar):
    registro = ambiente.instalar_abridor(["x-scheme-handler/https", "x-scheme-handler/http",
                                          "x-scheme-handler/mailto"])
    host = abrir(iniciar, driver)
    # The ones that must stay in the page first: the ones opened after
    # them mark the point where anything they had opened would show.
    for clique in NAO_ABERTOS:
        assert driver.ok("clicar", **clique) == {"cancelado": False}, clique
    for clique in ABERTOS:
        assert driver.ok("clicar", **clique) == {"cancelado": True}, clique

    esperados = sorted(c["href"] for c in ABERTOS)
    abertos = esperar(lambda: os.path.exists(registro) and
                      (lambda l: l if len(l) >= len(esperados) else None)(ambiente.ler(registro).decode().split()),
                      motivo="os links abertos pelo programa padrão")
    assert sorted(abertos) == esperados
    assert driver.ok("echo", valor="ainda aqui") == "ainda aqui"  # the page was not navigated away
    # The host opens the display and its web views without GL, and tells the
    # engine so itself (no warning of its own); what it opens gets the
    # user's environment.
    assert ambiente.ler(ambiente.caminho("abertos-gdk.txt")).decode().splitlines() == ["- -"] * len(esperados)
    assert "hardware acceleration" not in host.saida_texto()


# --- start with the login -----------------------------------------------------------------------

def test_inicio_com_login_cria_e_remove_a_entrada(ambiente, driver, iniciar):
    abrir(iniciar, driver)
    entrada = os.path.join(ambiente.env["XDG_CONFIG_HOME"], "autostart", IDENTIFICADOR + ".desktop")
    assert driver.invocar("autostart|is_enabled") == (True, False)

    assert driver.invocar("autostart|enable") == (True, None)
    campos = entrada_desktop(entrada)
    assert campos["Type"] == "Application"
    assert shlex.split(campos["Exec"]) == [os.path.realpath(binario()), "--autostart"]
    assert driver.invocar("autostart|is_enabled") == (True, True)

    assert driver.invocar("autostart|disable") == (True, None)
    assert not os.path.exists(entrada)
    assert driver.invocar("autostart|is_enabled") == (True, False)
    assert driver.invocar("autostart|disable") == (True, None)


# --- the window and its desktop entries ---------------------------------------------------------

def test_janela_e_entradas_desktop_nomeiam_o_mesmo_aplicativo(ambiente, driver, iniciar):
    abrir(iniciar, driver)
    assert driver.invocar("autostart|enable") == (True, None)
    entradas = [os.path.join(ambiente.env["XDG_DATA_HOME"], "applications", IDENTIFICADOR + ".desktop"),
                os.path.join(ambiente.env["XDG_CONFIG_HOME"], "autostart", IDENTIFICADOR + ".desktop")]
    # WM_CLASS(STRING) = "instance", "class": docks compare both with the entry.
    classe = ambiente.xprop(janela_x(ambiente), "WM_CLASS").split("=", 1)[1]
    assert classe.strip() == f'"{IDENTIFICADOR}", "{IDENTIFICADOR}"'
    for entrada in entradas:
        assert entrada_desktop(entrada)["StartupWMClass"] == IDENTIFICADOR
        assert os.path.basename(entrada) == IDENTIFICADOR + ".desktop"
        r = subprocess.run(["desktop-file-validate", entrada], capture_output=True, text=True)
        assert r.returncode == 0 and not r.stdout.strip(), r.stdout + r.stderr
