"""End-to-end harness: a virtual display with a window manager, a private
session bus, private user folders, the page driver's HTTP endpoint, and the
real host binary."""

import hashlib
import http.server
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

RAIZ = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("VANDREL_BUILD", os.path.join(RAIZ, "build"))
# The test build admits the harness at this port (VANDREL_TEST_SERVICE_ORIGIN).
PORTA_DO_HARNESS = int(os.environ.get("VANDREL_PORTA_DO_HARNESS", "47811"))


def binario(nome="vandrel-teste"):
    return os.path.join(BUILD, "host", nome)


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
        self.cond = threading.Condition()
        self.proximo_id = 1
        driver = self

        class Tratador(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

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

            def do_GET(self):
                if self.path.startswith("/proximo"):
                    try:
                        op = driver.ops.get(timeout=10)
                    except queue.Empty:
                        self._cabecalhos(204)
                        return
                    self._cabecalhos(200, json.dumps(op).encode())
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
                    driver.cond.notify_all()
                self._cabecalhos(204)

        self.servidor = http.server.ThreadingHTTPServer(("127.0.0.1", PORTA_DO_HARNESS), Tratador)
        self.servidor.daemon_threads = True
        threading.Thread(target=self.servidor.serve_forever, daemon=True).start()

    def fechar(self):
        self.servidor.shutdown()
        self.servidor.server_close()

    def esperar_pronto(self, quantos=1, limite=30):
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
        if gerenciador:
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
        p = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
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

    def janelas_x(self, classe="vandrel"):
        r = subprocess.run(["xdotool", "search", "--classname", classe], env=self.env, capture_output=True, text=True)
        return [int(x) for x in r.stdout.split()]

    def geometria_x(self, janela):
        r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(janela)], env=self.env,
                           capture_output=True, text=True).stdout
        valores = dict(l.split("=", 1) for l in r.split() if "=" in l)
        return {k: int(v) for k, v in valores.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}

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


class Host:
    """One run of the host binary inside an Ambiente."""

    def __init__(self, ambiente, args=(), nome="vandrel-teste", env=None):
        self.ambiente = ambiente
        self.saida = ambiente.caminho(f"host-{time.monotonic_ns()}.log")
        e = dict(ambiente.env)
        e.update(env or {})
        self.log = open(self.saida, "ab")
        self.processo = subprocess.Popen([binario(nome), *args], env=e, stdout=self.log, stderr=subprocess.STDOUT,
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
