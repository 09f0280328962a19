"""End-to-end harness: a virtual display with a window manager, a private
session bus, private user folders, the page driver's HTTP endpoint, and the
real host binary."""

import errno
import hashlib
import http.server
import json
import os
import queue
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

RAIZ = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("VANDREL_BUILD", os.path.join(RAIZ, "build-teste"))


def _porta_da_build():
    """The port the test build admits the harness at, from its VANDREL_TEST_SERVICE_ORIGIN."""
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
        m = re.search(r"^VANDREL_TEST_SERVICE_ORIGIN:\w+=.*?(\d+)/*$", f.read(), re.MULTILINE)
    if not m:
        raise RuntimeError(f"a build {BUILD} não é uma build de teste (sem VANDREL_TEST_SERVICE_ORIGIN)")
    return int(m.group(1))


PORTA_DO_HARNESS = _porta_da_build()
ORIGEM_DO_HARNESS = f"http://127.0.0.1:{PORTA_DO_HARNESS}"
# The private buses read this configuration: no service directory of the
# system, so no installed program is started on demand.
CONFIGURACAO_DO_BARRAMENTO = os.path.join(RAIZ, "tests", "barramento-de-teste.conf")


# The windows' X class and the desktop entries' name: the program's identifier.
CLASSE = "com.vandrel.app"


def binario(nome="vandrel-teste"):
    return os.path.join(BUILD, "host", nome)


# How long a program may take to start and be ready: the host and its page,
# a compositor and its XWayland, a sound daemon. Start-up is what a loaded
# machine stretches most: of every wait measured at a load average of 15 to
# 40 on 8 cores, the host's page being ready had the least margin (6.6 s of
# the 30 s it had). A wait on a condition costs a quiet machine nothing.
PARTIDA = 90.0


def esperar(condicao, limite=15.0, passo=0.05, motivo="condição"):
    fim = time.monotonic() + limite
    ultimo = None
    while time.monotonic() < fim:
        ultimo = condicao()
        if ultimo:
            return ultimo
        time.sleep(passo)
    raise AssertionError(f"tempo esgotado esperando {motivo} (último valor: {ultimo!r})")


class Driver:
    """The test page's other end: ops go out on /proximo, answers come back
    on /resposta, events on /evento."""

    def __init__(self):
        self.ops = queue.Queue()
        self.respostas = {}
        self.eventos = []
        self.prontos = []
        # Extra HTML pages served by path (the query does not count), such
        # as a page of another origin.
        self.paginas = {}
        # Other GET paths: path -> function(handler) that writes the whole answer.
        self.rotas = {}
        # Every GET path asked for, query included, in order; and what other
        # pages POSTed, by path.
        self.pedidos = []
        self.recebidos = {}
        self.cond = threading.Condition()
        self.proximo_id = 1
        driver = self

        class Tratador(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # Headers and body go out in two writes: with Nagle's algorithm
            # the body waits for the page's delayed ACK, some 40 ms an op.
            disable_nagle_algorithm = True

            def log_message(self, *args):
                pass

            def _cabecalhos(self, status, corpo=b""):
                self.send_response(status)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(corpo)))
                self.end_headers()
                if corpo:
                    self.wfile.write(corpo)

            def do_OPTIONS(self):
                self._cabecalhos(204)

            def _cliente_foi_embora(self):
                # A long poll's client sends nothing more: readable means closed.
                try:
                    legivel, _, _ = select.select([self.connection], [], [], 0)
                    return bool(legivel) and self.connection.recv(1, socket.MSG_PEEK) == b""
                except OSError:
                    return True

            def do_GET(self):
                caminho = self.path.split("?", 1)[0]
                if not self.path.startswith("/proximo"):
                    with driver.cond:
                        driver.pedidos.append(self.path)
                if self.path.startswith("/proximo"):
                    # A page that navigated away leaves its poll behind: an
                    # op must not go to a poll whose page is gone.
                    fim = time.monotonic() + 10
                    while True:
                        if self._cliente_foi_embora():
                            self.close_connection = True
                            return
                        try:
                            op = driver.ops.get(timeout=0.1)
                            break
                        except queue.Empty:
                            if time.monotonic() >= fim:
                                self._cabecalhos(204)
                                return
                    if self._cliente_foi_embora():
                        driver.ops.put(op)
                        self.close_connection = True
                        return
                    try:
                        self._cabecalhos(200, json.dumps(op).encode())
                    except OSError:
                        driver.ops.put(op)
                        self.close_connection = True
                elif caminho in driver.rotas:
                    driver.rotas[caminho](self)
                elif caminho in driver.paginas:
                    corpo = driver.paginas[caminho].encode()
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                    self.send_header("Content-Length", str(len(corpo)))
                    self.end_headers()
                    self.wfile.write(corpo)
                else:
                    self._cabecalhos(404)

            def do_POST(self):
                tamanho = int(self.headers.get("Content-Length", "0"))
                dados = json.loads(self.rfile.read(tamanho) or b"null")
                with driver.cond:
                    if self.path.startswith("/resposta"):
                        driver.respostas[dados["id"]] = dados
                    elif self.path.startswith("/evento"):
                        driver.eventos.append(dados)
                    elif self.path.startswith("/pronto"):
                        driver.prontos.append(dados)
                    else:
                        driver.recebidos.setdefault(self.path, []).append(dados)
                    driver.cond.notify_all()
                self._cabecalhos(204)

        try:
            self.servidor = http.server.ThreadingHTTPServer(("127.0.0.1", PORTA_DO_HARNESS), Tratador)
        except OSError as e:
            if e.errno != errno.EADDRINUSE:
                raise
            raise RuntimeError(
                f"a porta {PORTA_DO_HARNESS} do harness já está em uso (outro programa ou outra execução dos "
                f"testes): a build de teste {BUILD} admite o harness em {ORIGEM_DO_HARNESS}; configure-a com "
                "outra porta, -DVANDREL_TEST_SERVICE_ORIGIN=http://127.0.0.1:PORTA, ou sem esse valor "
                "para que ela escolha uma porta livre") from e
        self.servidor.daemon_threads = True
        threading.Thread(target=self.servidor.serve_forever, daemon=True).start()

    def esperar_evento(self, nome, limite=20):
        """The payload of the first event of this name the page posted."""
        with self.cond:
            achados = self.cond.wait_for(lambda: [e for e in self.eventos if e.get("evento") == nome], timeout=limite)
            if not achados:
                raise AssertionError(f"o evento {nome} não chegou (eventos: {self.eventos!r})")
            return achados[0]["carga"]

    def esperar_recebido(self, caminho, quantos=1, limite=30):
        """What pages POSTed to `caminho`, once there are `quantos`."""
        with self.cond:
            if not self.cond.wait_for(lambda: len(self.recebidos.get(caminho, [])) >= quantos, timeout=limite):
                raise AssertionError(f"nada chegou em {caminho} (pedidos: {self.pedidos!r})")
            return list(self.recebidos[caminho])

    def fechar(self):
        self.servidor.shutdown()
        self.servidor.server_close()

    def esperar_pronto(self, quantos=1, limite=PARTIDA):
        with self.cond:
            if not self.cond.wait_for(lambda: len(self.prontos) >= quantos, timeout=limite):
                raise AssertionError("a página de teste não ficou pronta")
            return self.prontos[quantos - 1]

    def executar(self, op, limite=20, **argumentos):
        """Runs one op in the page; answers (ok, valor)."""
        with self.cond:
            ident = self.proximo_id
            self.proximo_id += 1
        self.ops.put(dict(argumentos, id=ident, op=op))
        with self.cond:
            if not self.cond.wait_for(lambda: ident in self.respostas, timeout=limite):
                raise AssertionError(f"a página não respondeu a {op} {argumentos}")
            r = self.respostas.pop(ident)
        return r["ok"], r.get("valor")

    def invocar(self, cmd, args=None, **kw):
        return self.executar("invoke", cmd=cmd, args=args or {}, **kw)

    def ok(self, op, **kw):
        ok, valor = self.executar(op, **kw)
        assert ok, f"{op} {kw} falhou: {valor!r}"
        return valor


class Ambiente:
    """Private display, window manager, session bus and user folders."""

    def __init__(self, gerenciador=True):
        self.pasta = tempfile.mkdtemp(prefix="vandrel-e2e-")
        self.processos = []
        self.env = dict(os.environ)
        for k in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "LOCALAPPDATA", "XDG_DATA_HOME",
                  "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
            self.env.pop(k, None)
        casa = self.caminho("home")
        os.makedirs(casa)
        run = self.caminho("run")
        os.makedirs(run, mode=0o700)
        self.env.update({
            "HOME": casa,
            "LOCALAPPDATA": self.caminho("localappdata"),
            "XDG_DATA_HOME": self.caminho("data"),
            "XDG_CONFIG_HOME": self.caminho("config"),
            "XDG_CACHE_HOME": self.caminho("cache"),
            "XDG_RUNTIME_DIR": run,
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0",
        })
        self._iniciar_display()
        if gerenciador and self.env.get("DISPLAY"):
            self._iniciar("openbox", ["openbox", "--sm-disable"])
            time.sleep(0.3)
        self._iniciar_barramento()

    def caminho(self, *partes):
        return os.path.join(self.pasta, *partes)

    def _iniciar(self, nome, argv, **kw):
        log = open(self.caminho(nome + ".log"), "ab")
        p = subprocess.Popen(argv, env=self.env, stdout=log, stderr=subprocess.STDOUT,
                             start_new_session=True, **kw)
        self.processos.append(p)
        return p

    def _iniciar_display(self):
        leitura, escrita = os.pipe()
        p = subprocess.Popen(["Xvfb", "-displayfd", str(escrita), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                             pass_fds=(escrita,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        os.close(escrita)
        numero = b""
        while not numero.endswith(b"\n"):
            pedaco = os.read(leitura, 16)
            if not pedaco:
                raise RuntimeError("Xvfb não iniciou")
            numero += pedaco
        os.close(leitura)
        self.processos.append(p)
        self.env["DISPLAY"] = ":" + numero.decode().strip()

    def _iniciar_barramento(self):
        p = subprocess.Popen(["dbus-daemon", f"--config-file={CONFIGURACAO_DO_BARRAMENTO}", "--nofork",
                              "--print-address=1"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env,
                             start_new_session=True)
        self.processos.append(p)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = p.stdout.readline().decode().strip()

    def arquivo_do_app(self, nome):
        return os.path.join(self.env["LOCALAPPDATA"], "Vandrel", nome)

    def ler(self, caminho):
        with open(caminho, "rb") as f:
            return f.read()

    def captura_de_tela(self, destino):
        subprocess.run(["import", "-window", "root", destino], env=self.env, check=True)

    def xprop(self, janela, *props):
        return subprocess.run(["xprop", "-id", str(janela), *props], env=self.env, capture_output=True,
                              text=True).stdout

    def janelas_x(self, classe=CLASSE, visiveis=True):
        # GTK also makes an unmapped leader window of the same class.
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visiveis else []) + ["--classname", classe]
        r = subprocess.run(argv, env=self.env, capture_output=True, text=True)
        return [int(x) for x in r.stdout.split()]

    def geometria_x(self, janela):
        r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(janela)], env=self.env,
                           capture_output=True, text=True).stdout
        valores = dict(l.split("=", 1) for l in r.split() if "=" in l)
        return {k: int(v) for k, v in valores.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}

    def janela_principal_x(self, limite=15.0):
        """The host's main X window (titled "Vandrel"), mapped or not."""
        def achar():
            for j in self.janelas_x():
                if '_NET_WM_NAME(UTF8_STRING) = "Vandrel"' in self.xprop(j, "_NET_WM_NAME"):
                    return j
            return None
        return esperar(achar, limite=limite, motivo="a janela principal no servidor X")

    def xprop_raiz(self, *props):
        return subprocess.run(["xprop", "-root", *props], env=self.env, capture_output=True, text=True).stdout

    def area_de_trabalho(self):
        """The work area of desktop 0 as the window manager publishes it: (x, y, largura, altura)."""
        numeros = [int(n) for n in re.findall(r"-?\d+", self.xprop_raiz("_NET_WORKAREA").split("=", 1)[1])]
        return tuple(numeros[:4])

    def estado_x(self, janela):
        """The atoms of the window's _NET_WM_STATE."""
        texto = self.xprop(janela, "_NET_WM_STATE")
        return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", texto.split("=", 1)[1])) if "=" in texto else set()

    def tamanho_minimo_x(self, janela):
        """The minimum size in WM_NORMAL_HINTS, or None."""
        m = re.search(r"program specified minimum size: (\d+) by (\d+)", self.xprop(janela, "WM_NORMAL_HINTS"))
        return (int(m.group(1)), int(m.group(2))) if m else None

    def _cardinais(self, janela, prop, formato="32c"):
        r = subprocess.run(["xprop", "-id", str(janela), "-notype", "-f", prop, formato, " $0+", prop],
                           env=self.env, capture_output=True, text=True).stdout
        if not r.startswith(prop + " ") or "not found" in r or "no such atom" in r:
            return None
        return [int(n) for n in re.findall(r"-?\d+", r[len(prop):])]

    def urgente(self, janela):
        """The urgency bit of WM_HINTS."""
        campos = self._cardinais(janela, "WM_HINTS")
        return bool(campos and campos[0] & 256)

    def icone_x(self, janela):
        """The first image of _NET_WM_ICON as (largura, altura, [ARGB, ...])."""
        campos = self._cardinais(janela, "_NET_WM_ICON")
        if not campos or len(campos) < 2:
            return None
        largura, altura = campos[0], campos[1]
        return largura, altura, campos[2:2 + largura * altura]

    def mapeada(self, janela):
        r = subprocess.run(["xwininfo", "-id", str(janela)], env=self.env, capture_output=True, text=True).stdout
        return "Map State: IsViewable" in r

    def janela_ativa_x(self):
        r = subprocess.run(["xprop", "-root", "-notype", "-f", "_NET_ACTIVE_WINDOW", "32x", " $0",
                            "_NET_ACTIVE_WINDOW"], env=self.env, capture_output=True, text=True).stdout
        m = re.search(r"0x[0-9a-f]+", r)
        return int(m.group(0), 16) if m else None

    def abrir_janela_alheia(self, titulo="Outro programa", x=100, y=100, largura=300, altura=200, tipo=None,
                            strut=None):
        """Another program's window (its own process). `tipo` "dock" with
        `strut` (12 cardinals of _NET_WM_STRUT_PARTIAL) makes a panel."""
        codigo = _JANELA_ALHEIA.format(titulo=titulo, x=x, y=y, largura=largura, altura=altura,
                                       dock=tipo == "dock", strut=list(strut) if strut else None)
        p = self._iniciar("janela-alheia", ["/usr/bin/python3", "-c", codigo], stdin=subprocess.DEVNULL)
        janela = esperar(lambda: p.poll() is None and
                         [int(j) for j in subprocess.run(["xdotool", "search", "--name", "^" + titulo + "$"],
                                                         env=self.env, capture_output=True, text=True).stdout.split()
                          if self.mapeada(int(j))], motivo=f"a janela {titulo!r}")[0]
        return janela

    def ativar_x(self, janela):
        """Activates the window as a click on it in the taskbar would."""
        subprocess.run(["xdotool", "windowactivate", "--sync", str(janela)], env=self.env, check=True,
                       capture_output=True)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, text=True,
                              check=True).stdout

    def estado_icccm_x(self, janela):
        """The window's WM_STATE ("Normal", "Iconic"), or None when it has none (withdrawn)."""
        return next((l.split(":", 1)[1].strip() for l in self.xprop(janela, "WM_STATE").splitlines()
                     if "window state:" in l), None)

    def instalar_abridor(self, tipos):
        """Makes a script the desktop's default handler of these MIME types and
        URL schemes; answers the file where it appends each argument it gets.
        Beside it, abertos-gdk.txt gets the GDK_GL and WEBKIT_DISABLE_COMPOSITING_MODE
        each run saw ("-" unset)."""
        registro = self.caminho("abertos.txt")
        script = self.caminho("abridor.sh")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{registro}'\n"
                    f"printf '%s %s\\n' \"${{GDK_GL--}}\" \"${{WEBKIT_DISABLE_COMPOSITING_MODE--}}\" "
                    f">> '{self.caminho('abertos-gdk.txt')}'\n")
        os.chmod(script, 0o755)
        aplicativos = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(aplicativos, exist_ok=True)
        with open(os.path.join(aplicativos, "vandrel-abridor-de-teste.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Abridor de teste\nNoDisplay=true\n"
                    f"Exec='{script}' %u\nMimeType={';'.join(tipos)};\n")
        os.makedirs(self.env["XDG_CONFIG_HOME"], exist_ok=True)
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(f"{t}=vandrel-abridor-de-teste.desktop\n" for t in tipos))
        return registro

    def fechar(self):
        for p in reversed(self.processos):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.processos):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
        if not os.environ.get("VANDREL_MANTER_PASTA"):
            shutil.rmtree(self.pasta, ignore_errors=True)



class AmbienteWayland(Ambiente):
    """A Wayland session as a desktop gives it, headless: `compositor` weston
    or mutter (GNOME's), each its own window manager, with XWayland when
    `xwayland`; WAYLAND_DISPLAY set, and DISPLAY only where XWayland listens."""

    def __init__(self, compositor="weston", xwayland=True):
        self.compositor = compositor
        self.xwayland = xwayland
        super().__init__(gerenciador=False)

    def _iniciar_display(self):
        # The host's own choice of GTK back end is what is tested here.
        self.env.pop("GDK_BACKEND", None)
        self.env.pop("DISPLAY", None)
        soquete = f"vandrel-wl-{os.getpid()}-{time.monotonic_ns()}"
        if self.compositor == "weston":
            argv = ["weston", "--backend=headless-backend.so", f"--socket={soquete}", "--width=1920",
                    "--height=1080", "--use-pixman", "--idle-time=0", "--debug"] + (["--xwayland"] if self.xwayland else [])
            anuncio_x = r"xserver listening on display (:\d+)"
        else:
            # mutter asks the session bus for its services: the bus comes first.
            super()._iniciar_barramento()
            argv = ["mutter", "--wayland", "--headless", "--virtual-monitor", "1920x1080", "--sm-disable",
                    f"--wayland-display={soquete}"] + ([] if self.xwayland else ["--no-x11"])
            anuncio_x = r"Using public X11 display (:\d+)"
        p = self._iniciar(self.compositor, argv, stdin=subprocess.DEVNULL, cwd=self.pasta)
        run = self.env["XDG_RUNTIME_DIR"]
        esperar(lambda: p.poll() is None and os.path.exists(os.path.join(run, soquete)), limite=PARTIDA,
                motivo=f"o compositor {self.compositor} no ar")
        self.env["WAYLAND_DISPLAY"] = soquete
        if self.xwayland:
            def display_x():
                m = re.search(anuncio_x, self.ler(self.caminho(self.compositor + ".log")).decode(errors="replace"))
                return m and m.group(1)
            self.env["DISPLAY"] = esperar(display_x, limite=PARTIDA, motivo=f"o XWayland do {self.compositor}")
            if self.compositor == "mutter":
                # Its XWayland admits only holders of the cookie it hands to the session.
                cookie = esperar(lambda: [n for n in os.listdir(run) if n.startswith(".mutter-Xwaylandauth.")],
                                 limite=PARTIDA, motivo="o cookie do XWayland do mutter")[0]
                self.env["XAUTHORITY"] = os.path.join(run, cookie)

    def _iniciar_barramento(self):
        if "DBUS_SESSION_BUS_ADDRESS" not in self.env:
            super()._iniciar_barramento()

    def captura_de_tela(self, destino):
        """The compositor's whole output, as the user sees it (weston's screenshooter)."""
        antes = set(os.listdir(self.pasta))
        subprocess.run(["weston-screenshooter"], env=self.env, cwd=self.pasta, check=True, timeout=20,
                       capture_output=True)
        novo = esperar(lambda: [n for n in set(os.listdir(self.pasta)) - antes if n.endswith(".png")],
                       motivo="a captura do weston")[0]
        shutil.move(os.path.join(self.pasta, novo), destino)


# Another program's window, for focus and work-area tests: GTK through
# python3-gi, the strut set before it maps.
_JANELA_ALHEIA = """
import subprocess
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, Gtk
j = Gtk.Window(title={titulo!r})
j.set_default_size({largura}, {altura})
j.move({x}, {y})
if {dock}:
    j.set_type_hint(Gdk.WindowTypeHint.DOCK)
j.connect("destroy", Gtk.main_quit)
j.realize()
if {strut!r}:
    subprocess.run(["xprop", "-id", str(j.get_window().get_xid()), "-f", "_NET_WM_STRUT_PARTIAL", "32c",
                    "-set", "_NET_WM_STRUT_PARTIAL", ",".join(str(n) for n in {strut!r})], check=True)
j.show_all()
Gtk.main()
"""


class VigiaDeMapas:
    """Every MapNotify and ReparentNotify among the root window's children,
    recorded from before a host starts (python3-xlib, a connection of its
    own): a window managed by the window manager is mapped through its
    frame, a child of the root into which it was reparented."""

    def __init__(self, ambiente):
        from Xlib import X, display
        self._X = X
        self._d = display.Display(ambiente.env["DISPLAY"])
        self._d.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self._d.sync()
        self.mapas = []       # window ids of MapNotify, in order
        self.molduras = {}    # window id -> the parents it was reparented into
        self._fim = False
        self._thread = threading.Thread(target=self._laco, daemon=True)
        self._thread.start()

    def _laco(self):
        X = self._X
        while not self._fim:
            legivel, _, _ = select.select([self._d], [], [], 0.1)
            if not legivel and not self._d.pending_events():
                continue
            while self._d.pending_events():
                e = self._d.next_event()
                if e.type == X.MapNotify:
                    self.mapas.append(e.window.id)
                elif e.type == X.ReparentNotify:
                    self.molduras.setdefault(e.window.id, []).append(e.parent.id)

    def mapeamentos_de(self, janela):
        """How many times the window, or a frame it was put into, was mapped."""
        alvos = {janela, *self.molduras.get(janela, [])}
        return sum(1 for m in self.mapas if m in alvos)

    def parar(self):
        self._fim = True
        self._thread.join(timeout=5)
        self._d.close()


class ServidorDeAvisos:
    """A freedesktop notification server on the private bus: python3-dbusmock's
    notification_daemon template, whose mock records every call. `recusar`
    makes Notify answer with a D-Bus error."""

    CAMINHO = "/org/freedesktop/Notifications"
    INTERFACE = "org.freedesktop.Notifications"
    MOCK = "org.freedesktop.DBus.Mock"

    def __init__(self, ambiente, capacidades=None, recusar=None):
        import dbus
        self._dbus = dbus
        argv = ["/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "notification_daemon"]
        if capacidades is not None:
            argv += ["--parameters", json.dumps({"capabilities": " ".join(capacidades)})]
        self.processo = ambiente._iniciar("avisos", argv, stdin=subprocess.DEVNULL)
        self.barramento = dbus.bus.BusConnection(ambiente.env["DBUS_SESSION_BUS_ADDRESS"])

        def pronto():
            if self.processo.poll() is not None:
                raise RuntimeError("o servidor de avisos terminou ao iniciar")
            try:
                return self.barramento.name_has_owner(self.INTERFACE)
            except dbus.exceptions.DBusException:
                return False
        esperar(pronto, motivo="o servidor de avisos no barramento")
        self.mock = dbus.Interface(self.barramento.get_object(self.INTERFACE, self.CAMINHO), self.MOCK)
        if recusar:
            self.mock.AddMethod(self.INTERFACE, "Notify", "susssasa{sv}i", "u",
                                f"raise dbus.exceptions.DBusException({recusar!r}, "
                                "name='org.freedesktop.Notifications.Error.Refused')")

    def avisos(self):
        """Every Notify call in order, with the id the mock answered (1, 2, ...)."""
        from bandeja import _python
        chamadas = [a for _, nome, a in self.mock.GetCalls() if str(nome) == "Notify"]
        campos = ("app_name", "replaces_id", "app_icon", "summary", "body", "actions", "hints", "expire_timeout")
        return [dict(zip(campos, (_python(v) for v in a)), id=i + 1) for i, a in enumerate(chamadas)]

    def esperar_avisos(self, quantos):
        return esperar(lambda: (lambda v: v if len(v) >= quantos else None)(self.avisos()),
                       motivo=f"{quantos} aviso(s) no servidor")

    def clicar(self, ident, acao="default"):
        """The user clicks the toast: the server emits ActionInvoked."""
        d = self._dbus
        self.mock.EmitSignal(self.INTERFACE, "ActionInvoked", "us", [d.UInt32(ident), acao])

    def parar(self):
        if self.processo.poll() is None:
            self.processo.terminate()
            self.processo.wait(timeout=10)
        try:
            self.barramento.close()
        except Exception:
            pass


class Host:
    """One run of the host binary inside an Ambiente."""

    def __init__(self, ambiente, args=(), nome="vandrel-teste", env=None, executavel=None):
        self.ambiente = ambiente
        self.saida = ambiente.caminho(f"host-{time.monotonic_ns()}.log")
        e = dict(ambiente.env)
        e.update(env or {})
        # A value of None takes the variable out of the host's environment.
        e = {k: v for k, v in e.items() if v is not None}
        self.log = open(self.saida, "ab")
        self.processo = subprocess.Popen([executavel or binario(nome), *args], env=e, stdout=self.log, stderr=subprocess.STDOUT,
                                         start_new_session=True)

    def saida_texto(self):
        with open(self.saida, "rb") as f:
            return f.read().decode(errors="replace")

    def esperar_fim(self, limite=15):
        try:
            return self.processo.wait(timeout=limite)
        except subprocess.TimeoutExpired:
            raise AssertionError("o host não terminou:\n" + self.saida_texto())

    def vivo(self):
        return self.processo.poll() is None

    def matar(self, sinal=signal.SIGKILL):
        if self.vivo():
            os.killpg(self.processo.pid, sinal)
            self.processo.wait(timeout=10)

    def fechar(self):
        self.matar(signal.SIGTERM)
        self.log.close()


def sha256_de(caminho):
    with open(caminho, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def porta_livre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SomDoSistema:
    """A private PipeWire daemon in the Ambiente's runtime folder, with its
    session manager and its PulseAudio server (the road of WebKit's own
    sound), and one null sink that drives the graph. Started before the
    host, so the host and its web processes reach it. `microfone` adds a
    virtual source, the system's default, that `tocar_no_microfone` feeds."""

    SAIDA = "vandrel-teste-saida"
    MICROFONE = "vandrel-teste-microfone"

    _PIPEWIRE = """context.objects = [
  { factory = adapter
    args = {
      factory.name     = support.null-audio-sink
      node.name        = "vandrel-teste-saida"
      media.class      = "Audio/Sink"
      audio.position   = [ FL FR ]
      object.linger    = true
      priority.driver  = 1000
      priority.session = 1000
    }
  }
]
"""
    _FONTE_VIRTUAL = """context.objects = [
  { factory = adapter
    args = {
      factory.name     = support.null-audio-sink
      node.name        = "vandrel-teste-microfone"
      node.description = "Microfone de teste"
      media.class      = "Audio/Source/Virtual"
      audio.position   = [ FL FR ]
      object.linger    = true
      priority.session = 2000
    }
  }
]
"""
    _SEM_DISPOSITIVOS = ("alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
                         "libcamera_monitor.enabled = false\n"
                         "default_access.properties[\"enable-flatpak-portal\"] = false\n")

    def __init__(self, ambiente, microfone=False):
        self.ambiente = ambiente
        config = ambiente.env["XDG_CONFIG_HOME"]
        arquivos = [("pipewire/pipewire.conf.d/50-vandrel-teste.conf", self._PIPEWIRE),
                    ("wireplumber/main.lua.d/51-vandrel-teste.lua", self._SEM_DISPOSITIVOS),
                    ("wireplumber/bluetooth.lua.d/51-vandrel-teste.lua", "bluez_monitor.enabled = false\n")]
        if microfone:
            arquivos.append(("pipewire/pipewire.conf.d/51-vandrel-teste-microfone.conf", self._FONTE_VIRTUAL))
        for arquivo, texto in arquivos:
            os.makedirs(os.path.dirname(os.path.join(config, arquivo)), exist_ok=True)
            with open(os.path.join(config, arquivo), "w") as f:
                f.write(texto)
        for k in ("PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_PROPS", "PULSE_PROP", "PULSE_SERVER",
                  "PIPEWIRE_CONFIG_DIR", "PIPEWIRE_CONFIG_NAME"):
            ambiente.env.pop(k, None)
        ambiente.env["XDG_STATE_HOME"] = ambiente.caminho("state")
        run = ambiente.env["XDG_RUNTIME_DIR"]
        self._daemon("pipewire", lambda: os.path.exists(os.path.join(run, "pipewire-0")) and self._responde())
        self._daemon("wireplumber", lambda: any(c["props"].get("application.name") == "WirePlumber"
                                                 for c in self.objetos("PipeWire:Interface:Client")))
        self._daemon("pipewire-pulse", lambda: os.path.exists(os.path.join(run, "pulse", "native")))
        esperar(lambda: self.no_por_nome(self.SAIDA), motivo="a saída nula no grafo")
        if microfone:
            esperar(lambda: self.no_por_nome(self.MICROFONE), motivo="o microfone virtual no grafo")

    def _daemon(self, nome, pronto):
        p = self.ambiente._iniciar(nome, [nome], stdin=subprocess.DEVNULL)

        def vivo_e_pronto():
            if p.poll() is not None:
                raise RuntimeError(f"{nome} terminou ao iniciar (veja {self.ambiente.caminho(nome + '.log')})")
            return pronto()
        esperar(vivo_e_pronto, limite=PARTIDA, motivo=f"{nome} no ar")

    def _responde(self):
        return subprocess.run(["pw-cli", "info", "0"], env=self.ambiente.env, capture_output=True,
                              timeout=10).returncode == 0

    def objetos(self, tipo=None):
        """The graph's objects as pw-dump gives them (id, type, props, and a node's state), of one type or all."""
        r = subprocess.run(["pw-dump", "--no-colors"], env=self.ambiente.env, capture_output=True, text=True,
                           timeout=20)
        try:
            todos = json.loads(r.stdout or "[]")
        except json.JSONDecodeError:
            return []
        achados = []
        for o in todos:
            if tipo is not None and o.get("type") != tipo:
                continue
            info = o.get("info") or {}
            achados.append({"id": o.get("id"), "type": o.get("type"), "props": info.get("props") or {},
                            "estado": info.get("state")})
        return achados

    def nos(self):
        return self.objetos("PipeWire:Interface:Node")

    def no_por_nome(self, nome):
        return next((n for n in self.nos() if n["props"].get("node.name") == nome), None)

    def enlaces(self):
        """Each link of the graph as (output node id, input node id)."""
        r = subprocess.run(["pw-dump", "--no-colors"], env=self.ambiente.env, capture_output=True, text=True,
                           timeout=20)
        try:
            todos = json.loads(r.stdout or "[]")
        except json.JSONDecodeError:
            return []
        return [((o.get("info") or {}).get("output-node-id"), (o.get("info") or {}).get("input-node-id"))
                for o in todos if o.get("type") == "PipeWire:Interface:Link"]

    def gravar_saida(self, segundos):
        """What the null sink plays over `segundos`, from its monitor: interleaved 16-bit stereo samples."""
        import array
        import wave
        destino = self.ambiente.caminho(f"saida-{time.monotonic_ns()}.wav")
        p = subprocess.Popen(["pw-record", "--target", self.SAIDA, "-P", "stream.capture.sink=true", "--rate", "48000",
                              "--channels", "2", "--format", "s16", destino], env=self.ambiente.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(segundos)
        p.send_signal(signal.SIGINT)
        p.wait(timeout=10)
        with wave.open(destino, "rb") as w:
            amostras = array.array("h", w.readframes(w.getnframes()))
        return amostras

    def tocar(self, arquivo, nome="tocador-de-teste"):
        """Another program plays the file into the null sink; answers its process."""
        return self.ambiente._iniciar(nome, ["pw-play", "--target", self.SAIDA, arquivo], stdin=subprocess.DEVNULL)

    def tocar_no_microfone(self, arquivo, nome="voz-de-teste"):
        """Plays the file into the virtual source: the player is linked to it by
        hand (the session manager would send a plain target to the sink)."""
        p = self.ambiente._iniciar(nome, ["pw-play", "-P", f"node.name={nome},node.autoconnect=false", arquivo],
                                   stdin=subprocess.DEVNULL)
        esperar(lambda: self.no_por_nome(nome), motivo="o tocador no grafo")
        for lado in ("FL", "FR"):
            esperar(lambda: subprocess.run(["pw-link", f"{nome}:output_{lado}", f"{self.MICROFONE}:input_{lado}"],
                                           env=self.ambiente.env, capture_output=True).returncode == 0,
                    motivo=f"o tocador ligado ao microfone ({lado})")
        return p


def escrever_tom(caminho, hz, segundos, amplitude=8000, taxa=48000):
    """A WAV file of a sine tone on both channels, 16-bit. A whole number of
    hertz fits whole periods in every second, so one second is repeated."""
    import array
    import math
    import wave
    um_segundo = array.array("h")
    for i in range(taxa):
        s = int(round(amplitude * math.sin(2 * math.pi * hz * i / taxa)))
        um_segundo.extend((s, s))
    inteiros, resto = int(segundos), segundos - int(segundos)
    with wave.open(caminho, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(taxa)
        w.writeframes(um_segundo.tobytes() * inteiros + um_segundo[:2 * int(resto * taxa)].tobytes())
    return caminho


def amplitude_do_tom(amostras, hz, taxa=48000):
    """The amplitude of `hz` in the left channel of interleaved 16-bit stereo
    `amostras` (Goertzel over a Hann window)."""
    import math
    esquerda = amostras[0::2]
    n = len(esquerda)
    if n < 2:
        return 0.0
    k = 2 * math.cos(2 * math.pi * hz / taxa)
    s1 = s2 = 0.0
    soma_da_janela = 0.0
    for i, v in enumerate(esquerda):
        j = 0.5 * (1 - math.cos(2 * math.pi * i / (n - 1)))
        soma_da_janela += j
        s1, s2 = j * v + k * s1 - s2, s1
    potencia = s1 * s1 + s2 * s2 - k * s1 * s2
    return 2 * math.sqrt(max(potencia, 0.0)) / soma_da_janela
