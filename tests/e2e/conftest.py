import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Ambiente, Driver, Host  # noqa: E402


@pytest.fixture
def ambiente():
    a = Ambiente()
    yield a
    a.fechar()


@pytest.fixture
def driver():
    d = Driver()
    yield d
    d.fechar()


@pytest.fixture
def iniciar(ambiente):
    """Starts the host; every host started is ended after the test."""
    hosts = []

    def _iniciar(*args, nome="vandrel-teste", env=None, executavel=None):
        h = Host(ambiente, args=args, nome=nome, env=env, executavel=executavel)
        hosts.append(h)
        return h

    yield _iniciar
    for h in hosts:
        h.fechar()


@pytest.fixture
def pagina(ambiente, driver, iniciar):
    """A running test build with its page ready."""
    host = iniciar()
    driver.esperar_pronto()
    driver.host = host
    return driver


@pytest.fixture
def vigia(ambiente):
    """A tray watcher on the private bus, for the tray item of the hosts the test starts."""
    from bandeja import Vigia
    v = Vigia(ambiente.env["DBUS_SESSION_BUS_ADDRESS"], log=ambiente.caminho("vigia.log"))
    yield v
    v.parar()


@pytest.fixture
def som(ambiente):
    """A private PipeWire daemon, session manager and pulse server in the Ambiente; ask for it before any host."""
    from harness import SomDoSistema
    return SomDoSistema(ambiente)
