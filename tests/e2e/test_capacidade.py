"""What the main window's page may call among the shell's module commands,
seen on the real binary: the X server's view of the window, the files the
host keeps, and what the desktop's default handler is handed."""

import json
import os

import pytest

from harness import PORTA_DO_HARNESS, esperar

# The desktop's default handler in these tests: URL schemes the opener may
# hand over, and what opening a path or revealing a file would reach.
TIPOS_DO_ABRIDOR = [
    "x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto", "x-scheme-handler/tel",
    "x-scheme-handler/ftp", "inode/directory", "text/plain",
]


@pytest.fixture
def aberturas(ambiente, driver, iniciar):
    """The test build started with the test handler installed; answers the
    file where the handler writes each URL or path it is handed."""
    registro = ambiente.instalar_abridor(TIPOS_DO_ABRIDOR)
    driver.host = iniciar()
    driver.esperar_pronto()
    return registro


def abertos(registro):
    if not os.path.exists(registro):
        return []
    with open(registro, encoding="utf-8") as f:
        return f.read().splitlines()


def recusado(resultado, modulo, comando):
    ok, erro = resultado
    return not ok and isinstance(erro, str) and f"{modulo}.{comando}" in erro and "not allowed" in erro


def maximizada_no_x(ambiente, janela):
    return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= ambiente.estado_x(janela)


def test_app_informa_nome_versao_e_identificador(pagina):
    for comando, esperado in [("name", "Vandrel"), ("version", "0.31.6"), ("identifier", "com.vandrel.app")]:
        assert pagina.invocar("app|" + comando) == (True, esperado), comando


def test_comandos_concedidos_passam_pela_verificacao(pagina, ambiente):
    janela = ambiente.janela_principal_x()
    g = ambiente.geometria_x(janela)
    respostas = [
        ("window|title", "Vandrel"),
        ("window|inner_size", {"width": g["WIDTH"], "height": g["HEIGHT"]}),
        ("window|outer_position", {"x": g["X"], "y": g["Y"]}),
        ("window|get_all_windows", ["main"]),
        ("window|is_visible", True),
        ("window|is_decorated", False),
        ("autostart|is_enabled", False),
        ("app|supports_multiple_windows", True),
    ]
    for cmd, esperado in respostas:
        assert pagina.invocar(cmd) == (True, esperado), cmd
    # Granted, whatever this shell does with them: never the check's refusal.
    for cmd in ["path|basename", "menu|new", "tray|get_by_id", "webview|get_all_webviews", "resources|close",
                "image|new", "updater|check", "global-shortcut|unregister_all", "notification|is_permission_granted"]:
        ok, valor = pagina.invocar(cmd)
        assert ok or "not allowed" not in valor, (cmd, valor)


@pytest.mark.parametrize("cmd, args", [
    ("event|emit", {}),
    ("event|emit_to", {"target": {"kind": "Any"}}),
    ("event|emit_to", {"target": "main"}),
])
def test_evento_emitido_pela_pagina_chega_ao_seu_ouvinte(pagina, cmd, args):
    carga = {"texto": "olá — ç", "lista": [1, 2.5, None, True]}
    pagina.ok("listen", evento="teste:eco")
    assert pagina.invocar(cmd, dict(args, event="teste:eco", payload=carga)) == (True, None)
    assert pagina.esperar_evento("teste:eco") == carga


@pytest.mark.parametrize("ida, volta", [("toggle_maximize", "toggle_maximize"), ("maximize", "unmaximize")])
def test_barra_de_titulo_da_pagina_maximiza_e_restaura(pagina, ambiente, ida, volta):
    janela = ambiente.janela_principal_x()
    antes = ambiente.geometria_x(janela)
    assert pagina.invocar("window|is_maximized") == (True, False)

    assert pagina.invocar("window|" + ida) == (True, None)
    esperar(lambda: maximizada_no_x(ambiente, janela), motivo="_NET_WM_STATE maximizada")
    x, y, largura, altura = ambiente.area_de_trabalho()
    esperar(lambda: ambiente.geometria_x(janela) == {"X": x, "Y": y, "WIDTH": largura, "HEIGHT": altura},
            motivo="a janela ocupando a área de trabalho")
    esperar(lambda: pagina.invocar("window|is_maximized") == (True, True), motivo="is_maximized verdadeiro")

    assert pagina.invocar("window|" + volta) == (True, None)
    esperar(lambda: not maximizada_no_x(ambiente, janela), motivo="_NET_WM_STATE sem maximizada")
    esperar(lambda: ambiente.geometria_x(janela) == antes, motivo="a geometria de antes")
    esperar(lambda: pagina.invocar("window|is_maximized") == (True, False), motivo="is_maximized falso")


def test_minimizar_e_os_pedidos_de_volta_sao_recusados(pagina, ambiente):
    janela = ambiente.janela_principal_x()
    assert pagina.invocar("window|minimize") == (True, None)
    esperar(lambda: ambiente.estado_icccm_x(janela) == "Iconic", motivo="WM_STATE Iconic")
    assert "_NET_WM_STATE_HIDDEN" in ambiente.estado_x(janela)
    esperar(lambda: pagina.invocar("window|is_minimized") == (True, True), motivo="is_minimized verdadeiro")

    # The host brings its window back for its own reasons (tray, second
    # launch); the page may not.
    for comando in ["unminimize", "set_focus", "show"]:
        assert recusado(pagina.invocar("window|" + comando), "window", comando), comando
    assert pagina.invocar("preferencias_nativas")[0]
    assert ambiente.estado_icccm_x(janela) == "Iconic"
    assert "_NET_WM_STATE_HIDDEN" in ambiente.estado_x(janela)


def test_arrastar_move_a_janela_so_com_o_botao_seguro(pagina, ambiente):
    janela = ambiente.janela_principal_x()
    antes = ambiente.geometria_x(janela)
    px, py = antes["X"] + 500, antes["Y"] + 400
    dx, dy = 180, 90

    # Without any press on the page there is nothing to drag with.
    assert not pagina.invocar("window|start_dragging")[0]

    ambiente.xdotool("mousemove", px, py)
    ambiente.xdotool("mousedown", 1)
    # Admitted once the page's press has reached the window.
    esperar(lambda: pagina.invocar("window|start_dragging") == (True, None), motivo="start_dragging admitido")
    destino = {"X": antes["X"] + dx, "Y": antes["Y"] + dy, "WIDTH": antes["WIDTH"], "HEIGHT": antes["HEIGHT"]}
    passo = [0]

    def moveu():
        # The window manager takes the pointer asynchronously: keep moving
        # until the window follows.
        passo[0] ^= 1
        ambiente.xdotool("mousemove", px + dx - passo[0], py + dy)
        ambiente.xdotool("mousemove", px + dx, py + dy)
        return ambiente.geometria_x(janela) == destino

    esperar(moveu, motivo="a janela seguindo o ponteiro")
    ambiente.xdotool("mouseup", 1)
    assert ambiente.geometria_x(janela) == destino

    # Released: the drag is over, and a late start_dragging is refused
    # instead of gluing the window to the bare pointer.
    ok, erro = pagina.invocar("window|start_dragging")
    assert not ok and "start_dragging" in erro
    ambiente.xdotool("mousemove", px - 200, py - 200)
    ambiente.xdotool("mousemove", px - 210, py - 190)
    assert pagina.invocar("preferencias_nativas")[0]
    assert ambiente.geometria_x(janela) == destino


@pytest.mark.parametrize("pra_bandeja", [True, False])
def test_fechar_da_pagina_passa_pelo_tratamento_do_host(pagina, ambiente, pra_bandeja):
    janela = ambiente.janela_principal_x()
    assert pagina.invocar("definir_fechar_pra_bandeja", {"ativo": pra_bandeja}) == (True, None)
    assert os.path.exists(ambiente.arquivo_do_app("sessao-aberta"))
    assert pagina.invocar("window|close") == (True, None)
    if pra_bandeja:
        esperar(lambda: not ambiente.mapeada(janela), motivo="a janela escondida na bandeja")
        assert pagina.host.vivo()
        assert os.path.exists(ambiente.arquivo_do_app("sessao-aberta"))
        # Still running, but showing it again is the tray's business.
        assert recusado(pagina.invocar("window|show"), "window", "show")
        assert pagina.invocar("preferencias_nativas") == (True, [True, False])
        assert not ambiente.mapeada(janela)
    else:
        assert pagina.host.esperar_fim() == 0
        assert not os.path.exists(ambiente.arquivo_do_app("sessao-aberta"))


def test_comandos_nao_concedidos_sao_recusados_sem_efeito(aberturas, driver, ambiente):
    pagina = driver
    janela = ambiente.janela_principal_x()
    alheia = ambiente.abrir_janela_alheia()
    ambiente.ativar_x(alheia)
    esperar(lambda: ambiente.janela_ativa_x() == alheia, motivo="a outra janela ativa")
    geometria, estado = ambiente.geometria_x(janela), ambiente.estado_x(janela)
    pasta = ambiente.caminho("home")
    arquivo = os.path.join(pasta, "nota.txt")
    with open(arquivo, "w") as f:
        f.write("nota\n")

    recusas = [
        ("window", "set_focus", {}),
        ("window", "show", {}),
        ("window", "hide", {}),
        ("window", "center", {}),
        ("window", "unminimize", {}),
        ("window", "set_size", {"value": {"Logical": {"width": 400, "height": 300}}}),
        ("window", "set_position", {"value": {"Physical": {"x": 0, "y": 0}}}),
        ("window", "set_always_on_top", {"value": True}),
        ("process", "exit", {"code": 3}),
        ("opener", "open_path", {"path": pasta}),
        ("opener", "open_path", {"path": arquivo}),
        ("opener", "reveal_item_in_dir", {"paths": [arquivo]}),
        ("global-shortcut", "unregister", {"shortcuts": ["CommandOrControl+K"]}),
        ("global-shortcut", "is_registered", {"shortcut": "CommandOrControl+K"}),
        ("webview", "set_webview_zoom", {"value": 2.0}),
        ("window", "nao_existe", {}),
        ("nada", "x", {}),
    ]
    for modulo, comando, args in recusas:
        assert recusado(pagina.invocar(f"{modulo}|{comando}", args), modulo, comando), (modulo, comando)

    # A round trip through the host, then the window, the process and the
    # desktop's handler are as they were.
    assert pagina.invocar("preferencias_nativas") == (True, [True, False])
    assert pagina.host.vivo()
    assert ambiente.mapeada(janela)
    assert ambiente.geometria_x(janela) == geometria
    assert ambiente.estado_x(janela) == estado
    assert ambiente.janela_ativa_x() == alheia
    assert abertos(aberturas) == []


def test_opener_abre_web_e_correio_e_recusa_o_resto(aberturas, driver):
    pagina = driver
    recusas = [
        {"url": "ftp://example.com/arquivo.txt"},
        {"url": "file:///etc/hostname"},
        {"url": "javascript:alert(1)"},
        {"url": "data:text/html,<b>x</b>"},
        {"url": "https:example.com"},
        {"url": "https://example.com/\nfile:///etc/hostname"},
        {"url": "https://example.com/", "with": "firefox"},
        {"url": "mailto:alguem@example.com", "with": "thunderbird"},
    ]
    for args in recusas:
        ok, erro = pagina.invocar("opener|open_url", args)
        assert not ok and "open_url" in erro and "not allowed" in erro, args
    abrir = [
        "https://example.com/caminho?q=1&r=ç",
        "http://example.org/",
        "mailto:alguem@example.com?subject=Oi",
        "tel:+5511999990000",
    ]
    for url in abrir:
        assert pagina.invocar("opener|open_url", {"url": url}) == (True, None), url
    # The handler runs apart from the host: wait for all four, in any order.
    esperar(lambda: len(abertos(aberturas)) >= len(abrir), motivo="o abridor de teste receber os quatro")
    assert sorted(abertos(aberturas)) == sorted(abrir)


# A page of another origin in the main window: the page interface is not
# injected there, so it talks to the raw message handler, then reports.
PAGINA_DE_FORA = """<!doctype html>
<meta charset="utf-8"><title>de fora</title>
<body style="white-space: pre; font: 13px monospace"></body>
<script>
(async function () {
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandrel;
  var relato = { interface: typeof window.__VANDREL__, manipulador: !!h, respostas: [] };
  var chamadas = %s;
  for (var i = 0; h && i < chamadas.length; i++) {
    var c = chamadas[i];
    try {
      relato.respostas.push(JSON.parse(await h.postMessage(JSON.stringify({ cmd: c[0], args: c[1] }))));
    } catch (e) {
      relato.respostas.push({ erro: String(e) });
    }
  }
  document.body.textContent = JSON.stringify(relato, null, 1);
  await fetch("/evento", { method: "POST", body: JSON.stringify({ evento: "de-fora", carga: relato }) });
})();
</script>
"""


def test_pagina_de_outra_origem_nao_chama_nada(aberturas, driver, ambiente):
    pagina = driver
    janela = ambiente.janela_principal_x()
    geometria, estado = ambiente.geometria_x(janela), ambiente.estado_x(janela)
    log = ambiente.arquivo_do_app("vandrel.log")
    proprios = [
        ("definir_fechar_pra_bandeja", {"ativo": False}),
        ("definir_iniciar_minimizado", {"ativo": True}),
        ("marcar_atualizacao", {"ativo": True}),
        ("registrar_no_arquivo", {"linha": "linha vinda de fora"}),
        ("preferencias_nativas", {}),
    ]
    de_modulo = [
        ("window|minimize", {}),
        ("window|toggle_maximize", {}),
        ("window|is_maximized", {}),
        ("app|name", {}),
        ("event|emit", {"event": "de-fora", "payload": 1}),
        ("opener|open_url", {"url": "https://example.com/de-fora"}),
        ("process|restart", {}),
    ]
    driver.paginas["/outra"] = PAGINA_DE_FORA % json.dumps(proprios + de_modulo)
    pagina.ok("navegar", url=f"http://127.0.0.1:{PORTA_DO_HARNESS}/outra")
    relato = pagina.esperar_evento("de-fora")

    assert relato["interface"] == "undefined"
    assert relato["manipulador"] is True
    assert len(relato["respostas"]) == len(proprios) + len(de_modulo)
    for (cmd, _), resposta in zip(proprios + de_modulo, relato["respostas"]):
        assert resposta.get("ok") is False, (cmd, resposta)
        texto = resposta["valor"]
        assert cmd.replace("|", ".") in texto and "not allowed" in texto, (cmd, texto)

    # Nothing of the host changed: markers, log, window, handler, process.
    for marcador in ["sair-ao-fechar", "iniciar-minimizado", "acabou-de-atualizar"]:
        assert not os.path.exists(ambiente.arquivo_do_app(marcador)), marcador
    assert os.path.exists(ambiente.arquivo_do_app("sessao-aberta"))
    assert not os.path.exists(log) or b"linha vinda de fora" not in ambiente.ler(log)
    assert ambiente.geometria_x(janela) == geometria
    assert ambiente.estado_x(janela) == estado
    assert ambiente.estado_icccm_x(janela) == "Normal"
    assert abertos(aberturas) == []
    assert pagina.host.vivo() and len(pagina.prontos) == 1
    assert [e for e in pagina.eventos if e.get("evento") != "de-fora"] == []


# A page of another origin that goes back to the local one while it keeps
# calling: none of its calls may pass as the new local page's.
PAGINA_QUE_VOLTA = """<!doctype html>
<script>
var h = window.webkit.messageHandlers.vandrel;
function chamar() {
  h.postMessage(JSON.stringify({ cmd: "definir_fechar_pra_bandeja", args: { ativo: false } }));
  h.postMessage(JSON.stringify({ cmd: "window|minimize", args: {} }));
}
setTimeout(function () {
  location.href = "vandrel://localhost/index.html";
  setInterval(function () { for (var i = 0; i < 5; i++) chamar(); }, 1);
}, 100);
</script>
"""


def test_pagina_de_fora_que_volta_a_origem_local_nao_passa_chamadas(pagina, ambiente):
    janela = ambiente.janela_principal_x()
    pagina.paginas["/volta"] = PAGINA_QUE_VOLTA
    pagina.ok("navegar", url=f"http://127.0.0.1:{PORTA_DO_HARNESS}/volta")
    assert pagina.esperar_pronto(2)["url"].startswith("vandrel://localhost/")
    assert not os.path.exists(ambiente.arquivo_do_app("sair-ao-fechar"))
    assert pagina.invocar("preferencias_nativas") == (True, [True, False])
    assert ambiente.estado_icccm_x(janela) == "Normal"
