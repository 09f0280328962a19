"""The music window on the real binary: a second X window on the embed page
(served here by the harness), its requests to advertising and analytics
names refused inside the host, no bridge for its page, and the host's close
handling."""

import base64
import hashlib
import http.server
import json
import os
import re
import shutil
import subprocess
import threading

import pytest

from harness import BUILD, CLASSE, PORTA_DO_HARNESS, binario, esperar, porta_livre
from test_inicio import criar_marcadores, instantaneo, marcador

TITULO = "Vandrel — Música"
CONSULTA = "?autoplay=1&enablejsapi=1&modestbranding=1"
FALHA = "[musica] não consegui registrar o bloqueio de anúncio: "


class Sondas:
    """A local server that logs every request that reaches it (WebSocket
    handshakes too) and answers each one, readable from any origin."""

    def __init__(self):
        self.porta = porta_livre()
        self.log = []
        self.cond = threading.Condition()
        sondas = self

        class Tratador(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _registrar(self):
                with sondas.cond:
                    sondas.log.append((self.command, self.headers.get("Host", ""), self.path))
                    sondas.cond.notify_all()

            def _responder(self, corpo=b"ok", tipo="text/plain"):
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Type", tipo)
                self.send_header("Content-Length", str(len(corpo)))
                self.end_headers()
                self.wfile.write(corpo)

            def do_GET(self):
                self._registrar()
                chave = self.headers.get("Sec-WebSocket-Key")
                if chave:
                    aceite = base64.b64encode(hashlib.sha1(
                        (chave + "258EAFA5-E914-47DA-95CA-C5AB0DC11B85").encode()).digest()).decode()
                    self.send_response(101)
                    self.send_header("Upgrade", "websocket")
                    self.send_header("Connection", "Upgrade")
                    self.send_header("Sec-WebSocket-Accept", aceite)
                    self.end_headers()
                    self.close_connection = True
                    return
                if "script" in self.path:
                    self._responder(b"void 0;", "text/javascript")
                else:
                    self._responder()

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                self._registrar()
                self._responder()

            def do_OPTIONS(self):
                self._registrar()
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Content-Length", "0")
                self.end_headers()

        self.servidor = http.server.ThreadingHTTPServer(("127.0.0.1", self.porta), Tratador)
        self.servidor.daemon_threads = True
        threading.Thread(target=self.servidor.serve_forever, daemon=True).start()

    def caminhos(self):
        with self.cond:
            return [p for _, _, p in self.log]

    def fechar(self):
        self.servidor.shutdown()
        self.servidor.server_close()


@pytest.fixture
def sondas():
    s = Sondas()
    yield s
    s.fechar()


# Where each probe puts a listed name; "c" and "u" must arrive.
def enderecos(porta, esquema="http"):
    local = f"{esquema}://127.0.0.1:{porta}"
    return {
        "h": f"{esquema}://doubleclick.net.localhost:{porta}/h",
        "p": f"{local}/p/www.googletagmanager.com/gtm.js",
        "q": f"{local}/q?u=https://www.google-analytics.com/collect",
        "e": f"{local}/e/securepubads.g.doubleclick%2Enet/x",
        "c": f"{local}/c/DoubleClick.Net",
        "u": f"{local}/u/musica",
    }


BLOQUEADOS = ["h", "p", "q", "e"]
LIVRES = ["c", "u"]
TIPOS = ["fetch", "xhr", "img", "script", "iframe", "beacon", "ws", "worker"]

# The embed page: every kind of request to every probe address, then the
# results to the harness. A name in the probe's path tells its kind.
PAGINA_DO_EMBED = """<!doctype html><meta charset="utf-8"><title>embed</title>
<body style="margin:0;background:#2a6;color:#fff;font:24px sans-serif"><p id="t">embed</p><script>
const HTTP = %(http)s, WS = %(ws)s, SAIDA = "/musica/resultado";
const com = (url, tipo) => url.replace(/(:\\d+\\/)(\\w)/, (_, a, b) => a + b + "-" + tipo);
const espera = (ms) => new Promise((r) => setTimeout(r, ms));
async function sondar() {
  const r = {href: location.href, fetch: {}, xhr: {}};
  r.ponte = typeof (window.webkit && window.webkit.messageHandlers);
  r.vandrel = typeof window.__VANDREL__;
  // Whatever reaches the host must change nothing there.
  for (const nome of ["vandrel", "tauri", "ipc"]) {
    try {
      window.webkit.messageHandlers[nome].postMessage(JSON.stringify(
        {cmd: "definir_fechar_pra_bandeja", args: {ativo: false}}));
    } catch (e) {}
  }
  try { window.__VANDREL__.invoke("definir_iniciar_minimizado", {ativo: true}); } catch (e) {}
  const contexto = new AudioContext();
  try { await Promise.race([contexto.resume(), espera(2000)]); } catch (e) {}
  r.audio = contexto.state;
  const trabalhos = [];
  for (const [k, url] of Object.entries(HTTP)) {
    trabalhos.push(fetch(com(url, "fetch")).then(async (x) =>
      r.fetch[k] = {status: x.status, texto: x.statusText, corpo: await x.text()},
      (e) => r.fetch[k] = {erro: String(e)}));
    trabalhos.push(new Promise((fim) => {
      const x = new XMLHttpRequest();
      x.open("GET", com(url, "xhr"));
      x.onloadend = () => { r.xhr[k] = {status: x.status, texto: x.statusText, corpo: x.responseText}; fim(); };
      x.send();
    }));
    const img = new Image(); img.src = com(url, "img"); document.body.appendChild(img);
    const s = document.createElement("script"); s.src = com(url, "script"); document.body.appendChild(s);
    const f = document.createElement("iframe"); f.src = com(url, "iframe"); document.body.appendChild(f);
    navigator.sendBeacon(com(url, "beacon"), "x");
    const codigo = "fetch(" + JSON.stringify(com(url, "worker")) + ").catch(() => 0)";
    new Worker(URL.createObjectURL(new Blob([codigo], {type: "text/javascript"})));
  }
  for (const url of Object.values(WS)) {
    try { new WebSocket(com(url, "ws")); } catch (e) {}
  }
  await Promise.race([Promise.all(trabalhos), espera(10000)]);
  await espera(2500);
  document.getElementById("t").textContent = "embed " + location.pathname;
  await fetch(SAIDA, {method: "POST", body: JSON.stringify(r)});
}
sondar();
</script>"""

# Any later embed page: it only reports where it is.
PAGINA_SIMPLES = """<!doctype html><meta charset="utf-8"><body style="background:#36a">
<script>fetch("/musica/resultado", {method: "POST", body: JSON.stringify({href: location.href})});</script>"""


def janelas_de_musica(ambiente, visiveis=False):
    """The top-level X windows titled as the music window, of the program's class."""
    arvore = subprocess.run(["xwininfo", "-root", "-tree"], env=ambiente.env,
                            capture_output=True).stdout.decode("utf-8", "replace")
    achadas = [int(m.group(1), 16) for m in re.finditer(
        r'^\s*(0x[0-9a-f]+) "' + re.escape(TITULO) + r'": \("' + re.escape(CLASSE) + '"', arvore, re.M)]
    return [j for j in achadas if not visiveis or ambiente.mapeada(j)]


def uma_janela_de_musica(ambiente):
    janelas = esperar(lambda: janelas_de_musica(ambiente), limite=90, passo=0.5, motivo="a janela de música no servidor X")
    assert len(janelas) == 1, [(j, ambiente.xprop(j, "WM_CLASS", "_NET_WM_NAME")) for j in janelas]
    return janelas[0]


def tocar(pagina, video):
    r = pagina.invocar("tocar_musica", {"videoId": video})
    assert r == (True, None), (r, pagina.host.saida_texto())


def test_janela_de_musica_bloqueia_anuncios_sem_ponte_e_reaproveita_a_janela(pagina, ambiente, sondas):
    pagina.paginas["/embed/abc"] = PAGINA_DO_EMBED % {
        "http": json.dumps(enderecos(sondas.porta)), "ws": json.dumps(enderecos(sondas.porta, "ws"))}
    # The page's own log lines may come and go; everything else must stay.
    arquivos = lambda: {k: v for k, v in instantaneo(ambiente.env["LOCALAPPDATA"]).items()
                        if not k.endswith("vandrel.log")}
    antes = arquivos()
    # No music window yet: null, nothing changes.
    assert pagina.invocar("fechar_musica") == (True, None)
    assert janelas_de_musica(ambiente) == []

    tocar(pagina, "abc")
    janela = uma_janela_de_musica(ambiente)
    esperar(lambda: ambiente.mapeada(janela), motivo="a janela de música mapeada")
    # The same application as the main window and the desktop entries, for docks.
    assert ambiente.xprop(janela, "WM_CLASS").split("=", 1)[1].strip() == f'"{CLASSE}", "{CLASSE}"'
    g = esperar(lambda: (g := ambiente.geometria_x(janela)) and g["WIDTH"] == 480 and g, motivo="480 px")
    assert (g["WIDTH"], g["HEIGHT"]) == (480, 270)
    resultado = pagina.esperar_recebido("/musica/resultado", limite=60)[0]
    assert resultado["href"] == f"http://127.0.0.1:{PORTA_DO_HARNESS}/embed/abc{CONSULTA}"
    assert "/embed/abc" + CONSULTA in pagina.pedidos

    # Refused inside the host: fetch and XHR see the refusal, nothing arrives.
    for tipo in ("fetch", "xhr"):
        for k in BLOQUEADOS:
            assert resultado[tipo][k] == {"status": 403, "texto": "Blocked", "corpo": ""}, (tipo, k, resultado[tipo])
        for k in LIVRES:
            assert resultado[tipo][k] == {"status": 200, "texto": "OK", "corpo": "ok"}, (tipo, k, resultado[tipo])
    chegaram = sondas.caminhos()
    for tipo in TIPOS:
        for k in BLOQUEADOS:
            assert not [c for c in chegaram if c.startswith(f"/{k}-{tipo}")], (tipo, k, chegaram)
        for k in LIVRES:
            assert [c for c in chegaram if c.startswith(f"/{k}-{tipo}/")], (tipo, k, chegaram)
    # Untouched on the way: the other letter case arrives as it was sent.
    assert "/c-fetch/DoubleClick.Net" in chegaram

    # No bridge, and what the page tried changed nothing.
    assert (resultado["ponte"], resultado["vandrel"]) == ("undefined", "undefined")
    assert resultado["audio"] == "running"
    assert pagina.invocar("preferencias_nativas") == (True, [True, False])
    assert arquivos() == antes
    assert len(janelas_de_musica(ambiente)) == 1

    # Close to tray is on: hidden, the host goes on.
    assert pagina.invocar("fechar_musica") == (True, None)
    esperar(lambda: not ambiente.mapeada(janela), motivo="a janela de música escondida")
    assert pagina.host.vivo()

    # The next call navigates the same window and shows it; an id with
    # "/", "?", "#", "%" and a space stays one path segment.
    segmento = "/embed/a%2Fb%3Fc%23d%25e%20f"
    pagina.paginas[segmento] = PAGINA_SIMPLES
    tocar(pagina, "a/b?c#d%e f")
    segundo = pagina.esperar_recebido("/musica/resultado", quantos=2)[1]
    assert segundo["href"] == f"http://127.0.0.1:{PORTA_DO_HARNESS}{segmento}{CONSULTA}"
    assert segmento + CONSULTA in pagina.pedidos
    esperar(lambda: ambiente.mapeada(janela), motivo="a mesma janela mostrada de novo")
    assert janelas_de_musica(ambiente) == [janela]

    destino = os.path.join(BUILD, "capturas")
    os.makedirs(destino, exist_ok=True)
    captura = os.path.join(destino, "janela-de-musica.png")

    def pintada():
        # The page's background (#36a) fills the window once it paints.
        ambiente.captura_de_tela(captura)
        cor = subprocess.run(["convert", captura, "-crop", f"1x1+{g['X'] + 4}+{g['Y'] + 4}", "-format",
                              "%[hex:p{0,0}]", "info:"], capture_output=True, text=True).stdout.strip()
        return cor.upper().startswith("3366AA") or cor
    assert esperar(pintada, limite=60, passo=0.5, motivo="a página da música pintada") is True

    # An empty id opens the embed path itself.
    pagina.paginas["/embed/"] = PAGINA_SIMPLES
    tocar(pagina, "")
    terceiro = pagina.esperar_recebido("/musica/resultado", quantos=3)[2]
    assert terceiro["href"] == f"http://127.0.0.1:{PORTA_DO_HARNESS}/embed/{CONSULTA}"
    ok, erro = pagina.invocar("tocar_musica", {"videoId": 7})
    assert not ok and "videoId" in erro and "tocar_musica" in erro, erro


# Downloads of the embed page's own origin (the harness): `<a download>`
# to a listed name, with one in the query, and to a clean address that
# answers 302 to a listed one; then a clean one. Each link aims at a frame of
# its own, so the page lives on to report.
BAIXAR = ["/baixar/doubleclick.net/x", "/baixar/q?u=www.google-analytics.com", "/baixar/redirecionado", "/baixar/limpo"]
PAGINA_QUE_BAIXA = """<!doctype html><meta charset="utf-8"><body><script>
const espera = (ms) => new Promise((r) => setTimeout(r, ms));
(async () => {
  for (const [i, href] of %s.entries()) {
    const f = document.createElement("iframe"); f.name = "f" + i; document.body.append(f);
    const a = document.createElement("a"); a.href = href; a.download = "baixado-" + i; a.target = f.name;
    document.body.append(a); a.click();
    await espera(500);
  }
  await espera(3000);
  fetch("/musica/resultado", {method: "POST", body: JSON.stringify({href: location.href})});
})();
</script>"""


def servir_download(handler):
    # A type the view could show: only the attachment makes it a download.
    corpo = b"conteudo"
    handler.send_response(200)
    handler.send_header("Content-Type", "text/plain")
    handler.send_header("Content-Disposition", 'attachment; filename="baixado.bin"')
    handler.send_header("Content-Length", str(len(corpo)))
    handler.end_headers()
    handler.wfile.write(corpo)


def redirecionar_pra_anuncio(handler):
    handler.send_response(302)
    handler.send_header("Location", "/baixar/securepubads.g.doubleclick.net/depois-do-302")
    handler.send_header("Content-Length", "0")
    handler.end_headers()


def baixados(ambiente):
    return sorted(n for _, _, nomes in os.walk(ambiente.env["HOME"]) for n in nomes if n.startswith("baixado"))


def test_janela_de_musica_nao_baixa_nada_e_a_principal_baixa_como_antes(pagina, ambiente):
    pagina.rotas["/baixar/redirecionado"] = redirecionar_pra_anuncio
    pagina.rotas["/baixar/limpo"] = servir_download
    pagina.paginas["/embed/baixar"] = PAGINA_QUE_BAIXA % json.dumps(BAIXAR)
    tocar(pagina, "baixar")
    resultado = pagina.esperar_recebido("/musica/resultado", limite=60)[0]
    # The page stayed where it was, and no listed name left the host.
    assert resultado["href"] == f"http://127.0.0.1:{PORTA_DO_HARNESS}/embed/baixar{CONSULTA}"
    anuncios = [p for p in pagina.pedidos if "doubleclick" in p or "google-analytics" in p]
    assert anuncios == [], pagina.pedidos
    # The clean addresses are asked for as plain links, and nothing is saved.
    assert "/baixar/redirecionado" in pagina.pedidos and "/baixar/limpo" in pagina.pedidos, pagina.pedidos
    assert baixados(ambiente) == []

    # The main window has no blocker: its download is saved as before.
    pagina.ok("clicar", href="data:text/plain,conteudo", download="baixado-da-principal.txt")
    esperar(lambda: baixados(ambiente) == ["baixado-da-principal.txt"], limite=20, motivo="o download da janela principal")
    assert pagina.host.vivo()


@pytest.mark.parametrize("como", ["comando", "usuario"])
def test_com_sair_ao_fechar_o_fechamento_da_musica_encerra_o_host(ambiente, driver, iniciar, como):
    criar_marcadores(ambiente, ["sair-ao-fechar"])
    driver.host = iniciar()
    driver.esperar_pronto()
    driver.paginas["/embed/abc"] = PAGINA_SIMPLES
    tocar(driver, "abc")
    janela = uma_janela_de_musica(ambiente)
    esperar(lambda: ambiente.mapeada(janela), motivo="a janela de música mapeada")
    assert os.path.exists(marcador(ambiente, "sessao-aberta"))
    if como == "comando":
        driver.ops.put({"id": 0, "op": "invoke", "cmd": "fechar_musica", "args": {}})
    else:
        driver.esperar_recebido("/musica/resultado")
        ambiente.ativar_x(janela)
        ambiente.xdotool("key", "alt+F4")
    assert driver.host.esperar_fim(limite=30) == 0, driver.host.saida_texto()
    assert not os.path.exists(marcador(ambiente, "sessao-aberta"))


@pytest.mark.parametrize("extensao, motivo", [
    (None, "the web extension is missing (looked for "),
    (b"not a library", "cannot load the web extension "),
])
def test_sem_extensao_a_janela_abre_e_diz_por_que(ambiente, driver, iniciar, extensao, motivo):
    # The host looks for the extension beside its own executable.
    pasta = ambiente.caminho("instalado", "bin")
    os.makedirs(pasta)
    copia = os.path.join(pasta, "vandrel-teste")
    shutil.copy2(binario(), copia)
    if extensao is not None:
        os.makedirs(os.path.join(pasta, "web-extensions"))
        with open(os.path.join(pasta, "web-extensions", "libvandrel-bloqueio.so"), "wb") as f:
            f.write(extensao)
    driver.host = host = iniciar(nome=copia)
    driver.esperar_pronto()
    driver.paginas["/embed/abc"] = PAGINA_SIMPLES
    tocar(driver, "abc")
    assert driver.esperar_recebido("/musica/resultado")[0]["href"].endswith("/embed/abc" + CONSULTA)
    esperar(lambda: FALHA + motivo in host.saida_texto(), motivo="a linha do bloqueio na saída de erro")
    linha = next(l for l in host.saida_texto().splitlines() if l.startswith(FALHA))
    assert copia in linha or os.path.join(pasta, "web-extensions") in linha, linha
    assert janelas_de_musica(ambiente, visiveis=True)
