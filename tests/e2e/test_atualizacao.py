"""Self-update on the real binary: a test build installed with `cmake
--install` into a folder of the test, a loopback update server on the
harness's origin, artifacts made from a real install of the newer test build
and signed with the real minisign tool, with keys the tests make."""

import base64
import hashlib
import io
import json
import math
import os
import shutil
import signal
import subprocess
import tarfile
import tempfile
import threading
import time

import pytest

from harness import BUILD, CLASSE, ORIGEM_DO_HARNESS, PORTA_DO_HARNESS, esperar

ORIGEM = ORIGEM_DO_HARNESS
MANIFESTO = "/atualizacao/latest.json"
ARTEFATO = "/atualizacao/vandrel-0.32.0.tar.gz"
# The test build trusts the key in this file, read at its start.
ARQUIVO_DA_CHAVE = os.path.join(BUILD, "teste-atualizador", "chave-publica")
CONTROLE = os.path.dirname(ARQUIVO_DA_CHAVE)
LANCADOR = os.path.join("share", "applications", CLASSE + ".desktop")


def instalar(prefixo, *componentes):
    for c in componentes:
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefixo, "--component", c], check=True,
                       capture_output=True)


def minisign(pasta, *args):
    subprocess.run(["minisign", *args], cwd=pasta, check=True, capture_output=True)


def empacotar(raiz, destino):
    """A gzip'd tar of the folder's contents, as a release is made."""
    with tarfile.open(destino, "w:gz", compresslevel=1) as t:
        t.add(raiz, arcname=".")


def arvore(raiz):
    """Every path under `raiz` with the hash of its bytes (a link: its target)."""
    t = {}
    for pasta, subpastas, arquivos in os.walk(raiz):
        for nome in subpastas + arquivos:
            c = os.path.join(pasta, nome)
            rel = os.path.relpath(c, raiz)
            if os.path.islink(c):
                t[rel] = "l:" + os.readlink(c)
            elif os.path.isdir(c):
                t[rel] = "d"
            else:
                with open(c, "rb") as f:
                    t[rel] = hashlib.sha256(f.read()).hexdigest()
    return t


def entrada_desktop(caminho):
    valores = {}
    with open(caminho) as f:
        for linha in f:
            if "=" in linha and not linha.startswith("#"):
                k, v = linha.rstrip("\n").split("=", 1)
                valores[k] = v
    return valores


class Pacotes:
    """Made once per module: two key pairs, the installed old tree, the newer
    tree, its artifact and signatures."""

    def __init__(self):
        self.pasta = tempfile.mkdtemp(prefix="vandrel-pacotes-")
        p = self.caminho
        for nome in ("a", "b"):
            minisign(self.pasta, "-G", "-W", "-p", nome + ".pub", "-s", nome + ".key")
        self.velha = p("velha")
        instalar(self.velha, "integracao", "teste")
        self.nova = p("nova")
        instalar(self.nova, "integracao", "teste-novo")
        self.artefato = p("novo.tar.gz")
        empacotar(self.nova, self.artefato)
        self.assinatura = self.assinar(self.artefato)
        # Trees that would land outside the folder, signed by the trusted key:
        # a file by its path, or links that lead out through other links.
        fundo = "/".join(f"d{i}" for i in range(10))
        extras = {
            "pontos": [("../fora", None)],
            "absoluto": [("/tmp/vandrel-fora-do-teste", None)],
            "link por link": [("share/l", ".."), ("share/l2", "l/..")],
            "cadeia de links": [(fundo + "/l1", "/".join([".."] * 10)),
                                (fundo + "/l2", "l1/" + "../" * 10 + "etc/passwd")],
        }
        self.fora = {}
        for nome, entradas in extras.items():
            destino = p("fora-" + nome.replace(" ", "-") + ".tar.gz")
            with tarfile.open(destino, "w:gz", compresslevel=1) as t:
                t.add(self.nova, arcname=".")
                for caminho, link in entradas:
                    info = tarfile.TarInfo(caminho)
                    if link is None:
                        info.size = 4
                        t.addfile(info, fileobj=io.BytesIO(b"fora"))
                    else:
                        info.type, info.linkname = tarfile.SYMTYPE, link
                        t.addfile(info)
            self.fora[nome] = (destino, self.assinar(destino))

    def caminho(self, *partes):
        return os.path.join(self.pasta, *partes)

    def assinar(self, arquivo, chave="a", legado=False, versao="0.32.0", plataforma="linux-x86_64"):
        return self.assinar_com(arquivo, chave, legado,
                                f"timestamp:1 file:vandrel-{versao}.tar.gz version:{versao} platform:{plataforma}")

    def assinar_com(self, arquivo, chave, legado, comentario):
        """The .minisig text of the file."""
        sig = arquivo + "." + chave + (".l" if legado else "") + ".minisig"
        minisign(self.pasta, "-S", *(["-l"] if legado else []), "-s", chave + ".key", "-m", arquivo, "-x", sig,
                 "-t", comentario)
        with open(sig, "rb") as f:
            return f.read()

    def chave_publica(self, nome="a"):
        with open(self.caminho(nome + ".pub"), "rb") as f:
            return base64.b64encode(f.read()).decode()

    def fechar(self):
        shutil.rmtree(self.pasta, ignore_errors=True)


@pytest.fixture(scope="module")
def pacotes():
    p = Pacotes()
    yield p
    p.fechar()


@pytest.fixture
def instalado(ambiente, pacotes):
    """A copy of the old tree in the test's folder, the test key trusted."""
    pasta = ambiente.caminho("app", "vandrel")
    shutil.copytree(pacotes.velha, pasta, symlinks=True)
    os.makedirs(CONTROLE, exist_ok=True)
    with open(ARQUIVO_DA_CHAVE, "w") as f:
        f.write(pacotes.chave_publica("a"))
    yield pasta
    for nome in os.listdir(CONTROLE):
        os.remove(os.path.join(CONTROLE, nome))


def manifesto(versao="0.32.0", url=ORIGEM + ARTEFATO, assinatura=b""):
    return json.dumps({
        "version": versao, "notes": "Correções", "pub_date": "2026-12-16T11:33:55Z",
        "platforms": {"linux-x86_64": {"url": url, "signature": base64.b64encode(assinatura).decode()}},
    }).encode()


def servir(corpo, status=200, tamanho=None, cortar_em=None, cabecalhos=(), gotejar=None, ate=None):
    """An answer: `tamanho` announces another Content-Length, `cortar_em`
    closes the connection after that many bytes of the body. `gotejar` is
    (bytes, seconds): the body goes out that many bytes at a time with a
    pause between; after `ate` bytes the rest goes at once."""
    def tratar(h):
        h.send_response(status)
        h.send_header("Content-Length", str(len(corpo) if tamanho is None else tamanho))
        for k, v in cabecalhos:
            h.send_header(k, v)
        h.end_headers()
        enviar = corpo if cortar_em is None else corpo[:cortar_em]
        try:
            if gotejar:
                passo, pausa = gotejar
                fim = len(enviar) if ate is None else min(ate, len(enviar))
                for i in range(0, fim, passo):
                    h.wfile.write(enviar[i:min(i + passo, fim)])
                    h.wfile.flush()
                    time.sleep(pausa)
                enviar = enviar[fim:]
            h.wfile.write(enviar)
            h.wfile.flush()
        except OSError:
            pass  # the client gave up
        h.close_connection = True
    return tratar


def calado(liberar):
    """A server that takes the request and says nothing until `liberar` is
    set, then closes the connection."""
    def tratar(h):
        liberar.wait(120)
        h.close_connection = True
    return tratar


def oferecer(driver, corpo_do_manifesto, artefato=None):
    driver.rotas.clear()
    driver.rotas[MANIFESTO] = servir(corpo_do_manifesto) if isinstance(corpo_do_manifesto, bytes) \
        else corpo_do_manifesto
    if artefato is not None:
        driver.rotas[ARTEFATO] = artefato


def abrir(iniciar, driver, pasta, quantos=1):
    host = iniciar(executavel=os.path.join(pasta, "bin", "vandrel"))
    driver.esperar_pronto(quantos)
    return host


def atualizar(driver, handle, limite=120):
    return driver.ok("invocar_com_canal", cmd="updater|download_and_install", args={"handle": handle},
                     canal_em="onEvent", limite=limite)


def vizinhos(pasta):
    return sorted(os.listdir(os.path.dirname(pasta)))


def test_atualizacao_instala_e_reinicia_no_executavel_novo(ambiente, driver, iniciar, pacotes, instalado):
    with open(pacotes.artefato, "rb") as f:
        artefato = f.read()
    oferecer(driver, manifesto(assinatura=pacotes.assinatura), servir(artefato))
    host = abrir(iniciar, driver, instalado)
    # The installed launcher names the window's class.
    lancador = entrada_desktop(os.path.join(instalado, LANCADOR))
    assert lancador["StartupWMClass"] == CLASSE
    janela = ambiente.janela_principal_x()
    assert ambiente.xprop(janela, "WM_CLASS").split("=", 1)[1].strip() == f'"{CLASSE}", "{CLASSE}"'

    ok, oferta = driver.invocar("updater|check")
    assert ok, oferta
    assert {k: oferta[k] for k in ("version", "currentVersion", "date", "notes")} == {
        "version": "0.32.0", "currentVersion": "0.31.6", "date": "2026-12-16T11:33:55Z", "notes": "Correções"}
    assert driver.invocar("marcar_atualizacao", {"ativo": True}) == (True, None)

    r = atualizar(driver, oferta["handle"])
    assert r["ok"], r
    eventos = [json.loads(m) for m in r["mensagens"]]
    assert eventos[0] == {"event": "Started", "data": {"contentLength": len(artefato)}}
    assert eventos[-1] == {"event": "Finished"}
    progresso = eventos[1:-1]
    assert progresso and all(e["event"] == "Progress" for e in progresso)
    assert sum(e["data"]["chunkLength"] for e in progresso) == len(artefato)

    # The folder now holds the new tree; nothing of the update beside it.
    nova, agora = arvore(pacotes.nova), arvore(instalado)
    assert agora.keys() == nova.keys()
    assert {k: v for k, v in agora.items() if k != LANCADOR} == {k: v for k, v in nova.items() if k != LANCADOR}
    executavel = os.path.join(instalado, "bin", "vandrel")
    assert entrada_desktop(os.path.join(instalado, LANCADOR))["Exec"] == f'"{executavel}"'
    r = subprocess.run(["desktop-file-validate", os.path.join(instalado, LANCADOR)], capture_output=True, text=True)
    assert r.returncode == 0 and not r.stdout.strip(), r.stdout + r.stderr
    assert vizinhos(instalado) == ["vandrel"]

    pid = host.processo.pid
    assert driver.invocar("process|restart") == (True, None)
    driver.esperar_pronto(2, limite=60)
    assert driver.invocar("app|version") == (True, "0.32.0")
    # The same process, now running the new tree's file (not the old image).
    assert host.vivo()
    assert os.readlink(f"/proc/{pid}/exe") == executavel
    assert not os.path.exists(ambiente.arquivo_do_app("acabou-de-atualizar"))
    janela = ambiente.janela_principal_x()
    esperar(lambda: ambiente.mapeada(janela), motivo="a janela mostrada depois da atualização")


def test_recusas_deixam_a_pasta_intacta(ambiente, driver, iniciar, pacotes, instalado):
    with open(pacotes.artefato, "rb") as f:
        artefato = f.read()
    trocado = bytearray(artefato)
    trocado[len(trocado) // 2] ^= 0x01
    sig = pacotes.assinatura
    editada = sig.replace(b"timestamp:1", b"timestamp:2")
    assert editada != sig

    def fora(nome):
        caminho, assinatura = pacotes.fora[nome]
        with open(caminho, "rb") as f:
            return manifesto(assinatura=assinatura), servir(f.read())

    def redirecionar(para):
        return servir(b"", status=302, cabecalhos=[("Location", para)])

    casos = {
        "byte trocado": (manifesto(assinatura=sig), servir(bytes(trocado)), "does not match the downloaded file"),
        "outra chave": (manifesto(assinatura=pacotes.assinar(pacotes.artefato, chave="b")), servir(artefato),
                        "another key"),
        "comentário editado": (manifesto(assinatura=editada), servir(artefato), "trusted comment"),
        "corpo cortado": (manifesto(assinatura=sig), servir(artefato, cortar_em=len(artefato) // 3),
                          "could not be downloaded"),
        # The client reads no more than announced: what it got is not what was signed.
        "maior que o anunciado": (manifesto(assinatura=sig), servir(artefato, tamanho=len(artefato) - 100),
                                  "does not match the downloaded file"),
        "tar com ..": fora("pontos") + ("outside the install folder",),
        "tar com caminho absoluto": fora("absoluto") + ("outside the install folder",),
        # Each link's text stays inside; followed through the other, it leads out.
        "link por link": fora("link por link") + ('"share/l2" is a link pointing outside',),
        "cadeia de links": fora("cadeia de links") + ("/l2\" is a link pointing outside",),
        # A correctly signed old artifact offered as a newer version.
        "versão do manifesto não assinada": (manifesto(versao="9.9.9", assinatura=pacotes.assinar(
            pacotes.artefato, versao="0.30.0")), servir(artefato), "signature is for version 0.30.0, not for the "
                                                                    "offered 9.9.9"),
        "outra plataforma": (manifesto(assinatura=pacotes.assinar(pacotes.artefato, plataforma="windows-x86_64")),
                             servir(artefato), "platform windows-x86_64, not for linux-x86_64"),
        "assinatura sem versão": (manifesto(assinatura=pacotes.assinar_com(
            pacotes.artefato, "a", False, "timestamp:1 file:vandrel-0.32.0.tar.gz")), servir(artefato),
            "does not name its version and platform"),
        "artefato 404": (manifesto(assinatura=sig), servir(b"nada", status=404), "answered 404"),
        "redirecionado para fora do loopback": (manifesto(assinatura=sig), redirecionar("http://10.255.255.1/x"),
                                                "redirect to http://10.255.255.1/x"),
        "servidor fora do ar": (manifesto(url="http://127.0.0.1:1/x.tar.gz", assinatura=sig), None,
                                "cannot be reached"),
        "manifesto 404": (servir(b"{}", status=404), None, "answered 404"),
        "manifesto malformado": (b'{"version": "0.32.0", "platforms": ', None, "not valid JSON"),
        "manifesto fora do https": (manifesto(url="http://10.255.255.1/x.tar.gz", assinatura=sig), None,
                                    "not https"),
    }
    abrir(iniciar, driver, instalado)
    antes = arvore(os.path.dirname(instalado))
    for nome, (corpo, artefato_servido, erro) in casos.items():
        oferecer(driver, corpo, artefato_servido)
        ok, oferta = driver.invocar("updater|check")
        if ok:
            assert oferta and oferta["version"] in ("0.32.0", "9.9.9"), nome
            r = atualizar(driver, oferta["handle"])
            ok, texto = r["ok"], r["valor"]
        else:
            texto = oferta
        assert not ok, nome
        assert erro in texto, f"{nome}: {texto}"
        assert arvore(os.path.dirname(instalado)) == antes, nome
    assert not os.path.exists("/tmp/vandrel-fora-do-teste")
    assert vizinhos(instalado) == ["vandrel"]

    # No rollback, no replay: an equal or older version is no update.
    for versao in ("0.31.6", "v0.31.6", "0.31.5", "0.31.6-rc.1"):
        oferecer(driver, manifesto(versao=versao, assinatura=sig), servir(artefato))
        assert driver.invocar("updater|check") == (True, None), versao
    assert arvore(os.path.dirname(instalado)) == antes
    # A handle no check answered.
    ok, texto = driver.invocar("updater|install", {"handle": 999})
    assert not ok and "no update has the handle 999" in texto


def test_build_sem_chave_recusa(ambiente, driver, iniciar, pacotes, instalado):
    os.remove(ARQUIVO_DA_CHAVE)
    with open(pacotes.artefato, "rb") as f:
        oferecer(driver, manifesto(assinatura=pacotes.assinatura), servir(f.read()))
    abrir(iniciar, driver, instalado)
    antes = arvore(os.path.dirname(instalado))
    ok, texto = driver.invocar("updater|check")
    assert not ok and "this build has no update key" in texto
    ok, texto = driver.invocar("updater|download_and_install", {"handle": 1})
    assert not ok and "this build has no update key" in texto
    assert arvore(os.path.dirname(instalado)) == antes


def test_copia_nao_instalada_recusa_antes_de_baixar(driver, iniciar, pacotes, instalado):
    baixados = []

    def contar(h):
        baixados.append(1)
        servir(b"x")(h)
    oferecer(driver, manifesto(assinatura=pacotes.assinatura), contar)
    iniciar()  # the build tree's executable
    driver.esperar_pronto()
    ok, oferta = driver.invocar("updater|check")
    assert ok and oferta
    r = atualizar(driver, oferta["handle"])
    assert not r["ok"] and "is not an installed one" in r["valor"]
    assert baixados == [] and r["mensagens"] == []


@pytest.mark.parametrize("fase", ["antes", "depois"])
def test_sigkill_na_troca_deixa_uma_arvore_inteira(ambiente, driver, iniciar, pacotes, instalado, fase):
    with open(pacotes.artefato, "rb") as f:
        oferecer(driver, manifesto(assinatura=pacotes.assinatura), servir(f.read()))
    host = abrir(iniciar, driver, instalado)
    velha = arvore(instalado)
    ok, oferta = driver.invocar("updater|check")
    assert ok and oferta
    pausa = os.path.join(CONTROLE, "pausar-na-troca-" + fase)
    open(pausa, "w").close()
    threading.Thread(target=lambda: driver.executar("invocar_com_canal", cmd="updater|download_and_install",
                                                    args={"handle": oferta["handle"]}, canal_em="onEvent",
                                                    limite=120), daemon=True).start()
    esperar(lambda: os.path.exists(os.path.join(CONTROLE, "em-pausa-" + fase)), limite=120,
            motivo="a troca em pausa")
    host.matar(signal.SIGKILL)
    os.remove(pausa)

    agora = arvore(instalado)
    if fase == "antes":
        assert agora == velha
        versao = "0.31.6"
    else:
        nova = arvore(pacotes.nova)
        assert {k: v for k, v in agora.items() if k != LANCADOR} == {k: v for k, v in nova.items() if k != LANCADOR}
        versao = "0.32.0"
    # The next start runs, from whichever tree is there.
    abrir(iniciar, driver, instalado, quantos=2)
    assert driver.invocar("app|version") == (True, versao)


def test_instalacao_num_prefixo(ambiente):
    """A plain `cmake --install` of the release: the layout, the launcher and its icons."""
    prefixo = ambiente.caminho("opt", "Vandrel App")
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefixo], check=True, capture_output=True)
    assert os.access(os.path.join(prefixo, "bin", "vandrel"), os.X_OK)
    assert sorted(os.listdir(os.path.join(prefixo, "bin"))) == ["vandrel"]  # only the release executable
    assert os.path.isdir(os.path.join(prefixo, "lib", "vandrel", "web-extensions"))
    lancador = os.path.join(prefixo, LANCADOR)
    r = subprocess.run(["desktop-file-validate", lancador], capture_output=True, text=True)
    assert r.returncode == 0 and not r.stdout.strip(), r.stdout + r.stderr
    e = entrada_desktop(lancador)
    assert (e["Type"], e["Name"], e["Icon"], e["StartupWMClass"]) == ("Application", "Vandrel", CLASSE, CLASSE)
    assert "NoDisplay" not in e and "Hidden" not in e
    # The path has a blank: quoted as desktop entries quote.
    assert e["Exec"] == '"' + os.path.join(prefixo, "bin", "vandrel") + '"'
    for lado in (32, 128):
        with open(os.path.join(prefixo, "share", "icons", "hicolor", f"{lado}x{lado}", "apps", CLASSE + ".png"),
                  "rb") as f:
            png = f.read()
        assert png[:8] == b"\x89PNG\r\n\x1a\n"
        assert (int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")) == (lado, lado)
    # The scalable icon draws the same emblem as the 128-pixel one.
    svg = os.path.join(prefixo, "share", "icons", "hicolor", "scalable", "apps", CLASSE + ".svg")
    png128 = os.path.join(prefixo, "share", "icons", "hicolor", "128x128", "apps", CLASSE + ".png")
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    desenhado = GdkPixbuf.Pixbuf.new_from_file_at_size(svg, 128, 128).get_pixels()
    pixels = GdkPixbuf.Pixbuf.new_from_file(png128).get_pixels()
    assert len(desenhado) == len(pixels) == 128 * 128 * 4
    diferenca = math.sqrt(sum((a - b) ** 2 for a, b in zip(desenhado, pixels)) / len(pixels)) / 255
    assert diferenca < 0.03, diferenca


def test_servidor_que_goteja_nao_prende_a_atualizacao(ambiente, driver, iniciar, pacotes, instalado):
    with open(pacotes.artefato, "rb") as f:
        artefato = f.read()
    abrir(iniciar, driver, instalado)
    antes = arvore(os.path.dirname(instalado))

    # A manifest at one byte a second: refused at its deadline.
    oferecer(driver, servir(manifesto(assinatura=pacotes.assinatura), gotejar=(1, 1)))
    inicio = time.monotonic()
    ok, texto = driver.invocar("updater|check", limite=60)
    assert not ok and "did not send its whole answer within 30 s" in texto, texto
    assert 29 <= time.monotonic() - inicio < 45

    # An artifact at one byte a second holds the one update slot only until
    # it is ended for its too little progress.
    oferecer(driver, manifesto(assinatura=pacotes.assinatura), servir(artefato, gotejar=(1, 1)))
    ok, oferta = driver.invocar("updater|check")
    assert ok and oferta, oferta
    inicio = time.monotonic()
    assert driver.ok("lote_iniciar", cmd="updater|download", args={"handle": oferta["handle"]}, n=1) == 1
    esperar(lambda: ARTEFATO in driver.pedidos, motivo="o pedido do artefato")
    ok, texto = driver.invocar("updater|install", {"handle": oferta["handle"]})
    assert not ok and "an update is already being downloaded or installed" in texto, texto
    [r] = driver.ok("lote_resultado", limite=60)
    assert not r["ok"] and "bytes in the last 30 s, fewer than the 65536 a download needs to go on" in r["valor"], r
    assert 29 <= time.monotonic() - inicio < 45
    assert arvore(os.path.dirname(instalado)) == antes

    # The slot is free again: the same offer downloads from a server that sends.
    driver.rotas[ARTEFATO] = servir(artefato)
    r = driver.ok("invocar_com_canal", cmd="updater|download", args={"handle": oferta["handle"]},
                  canal_em="onEvent", limite=60)
    assert r["ok"], r
    assert json.loads(r["mensagens"][-1]) == {"event": "Finished"}


def test_download_lento_mas_constante_termina(ambiente, driver, iniciar, pacotes, instalado):
    with open(pacotes.artefato, "rb") as f:
        artefato = f.read()
    # 8 KiB every 3 s for some 36 s, more than one 30-s window: about 80 KiB
    # a window, then the rest.
    oferecer(driver, manifesto(assinatura=pacotes.assinatura),
             servir(artefato, gotejar=(8 * 1024, 3), ate=12 * 8 * 1024))
    abrir(iniciar, driver, instalado)
    ok, oferta = driver.invocar("updater|check")
    assert ok and oferta, oferta
    inicio = time.monotonic()
    r = atualizar(driver, oferta["handle"], limite=120)
    assert r["ok"], r
    assert time.monotonic() - inicio > 33
    assert sum(json.loads(m)["data"]["chunkLength"] for m in r["mensagens"] if "Progress" in m) == len(artefato)
    assert driver.invocar("app|version") == (True, "0.31.6")  # installed; runs the old image until a restart
    nova, agora = arvore(pacotes.nova), arvore(instalado)
    assert {k: v for k, v in agora.items() if k != LANCADOR} == {k: v for k, v in nova.items() if k != LANCADOR}


def test_esperas_do_atualizador_nao_prendem_os_comandos_assincronos(ambiente, driver, iniciar, pacotes, instalado):
    liberar = threading.Event()
    oferecer(driver, calado(liberar))
    abrir(iniciar, driver, instalado)

    def tempo_de(cmd):
        inicio = time.monotonic()
        assert driver.invocar(cmd, limite=30) == (True, None), cmd
        return time.monotonic() - inicio

    habitual = {cmd: tempo_de(cmd) for cmd in ("fechar_musica", "perguntar_midia_de_novo")}
    try:
        assert driver.ok("lote_iniciar", cmd="updater|check", n=20) == 20
        esperar(lambda: driver.pedidos.count(MANIFESTO) >= 4, motivo="checks à espera do servidor calado")
        for cmd, antes in habitual.items():
            assert tempo_de(cmd) < max(1.0, 5 * antes), (cmd, antes)
        # Beyond 32 calls at once, a call is refused at once.
        assert driver.ok("lote_iniciar", cmd="updater|check", n=20) == 40
        ok, texto = driver.invocar("updater|check")
        assert not ok and "too many updater calls are already waiting (32)" in texto, texto
    finally:
        liberar.set()
    # Every call is answered, with a clear text; the host goes on.
    resultados = driver.ok("lote_resultado", limite=120)
    assert len(resultados) == 40
    recusados = [r for r in resultados if "too many updater calls" in str(r["valor"])]
    assert len(recusados) == 8
    for r in resultados:
        assert not r["ok"] and "update" in r["valor"], r
    assert [r for r in resultados if r not in recusados and "the update manifest could not be fetched" not in
            r["valor"]] == []
    assert driver.invocar("app|version") == (True, "0.31.6")
