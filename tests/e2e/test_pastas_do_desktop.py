"""The host folder on a desktop as Linux gives it: no LOCALAPPDATA, the XDG
data home (or only HOME) instead; the web view's own data under the
program's identifier."""

import os
import signal

import pytest

from harness import CLASSE, esperar
from test_inicio import abrir

# The data home the host must use: XDG_DATA_HOME, or HOME/.local/share.
CASOS = {
    "xdg": lambda a: ({"LOCALAPPDATA": None}, a.env["XDG_DATA_HOME"]),
    "so_casa": lambda a: ({"LOCALAPPDATA": None, "XDG_DATA_HOME": None, "XDG_CACHE_HOME": None},
                          os.path.join(a.env["HOME"], ".local", "share")),
}


@pytest.mark.parametrize("caso", CASOS)
def test_marcadores_logs_e_sessao_ficam_na_pasta_de_dados(ambiente, driver, iniciar, caso):
    env, dados = CASOS[caso](ambiente)
    pasta = os.path.join(dados, "Vandrel")

    host = abrir(iniciar, driver, env=env)
    assert driver.invocar("definir_fechar_pra_bandeja", {"ativo": False}) == (True, None)
    assert ambiente.ler(os.path.join(pasta, "sair-ao-fechar")) == b"1"
    assert driver.invocar("preferencias_nativas") == (True, [False, False])
    assert driver.invocar("registrar_no_arquivo", {"linha": "[t] INFO linha da área de trabalho"}) == (True, None)
    assert b"linha da \xc3\xa1rea de trabalho\n" in ambiente.ler(os.path.join(pasta, "vandrel.log"))
    assert ambiente.ler(os.path.join(pasta, "sessao-aberta")) == b"1"
    # Close-to-quit is on: a close ends the process and the session.
    janela = ambiente.janela_principal_x()
    ambiente.ativar_x(janela)
    ambiente.xdotool("key", "alt+F4")
    assert host.esperar_fim() == 0
    assert not os.path.exists(os.path.join(pasta, "sessao-aberta"))

    # The next start reads the choice back, and a killed session is told once.
    host = abrir(iniciar, driver, env=env)
    assert driver.invocar("preferencias_nativas") == (True, [False, False])
    assert driver.invocar("sessao_encerrou_mal") == (True, False)
    host.matar(signal.SIGKILL)
    host = abrir(iniciar, driver, env=env)
    assert driver.invocar("sessao_encerrou_mal") == (True, True)

    # A fatal signal leaves its panic log in the same folder.
    os.kill(host.processo.pid, signal.SIGSEGV)
    host.esperar_fim()
    panico = ambiente.ler(os.path.join(pasta, "vandrel-panic.log")).decode()
    assert "PANIC:" in panico and "s desde 1970]" in panico, panico

    assert not os.path.exists(os.path.join(ambiente.env["LOCALAPPDATA"], "Vandrel"))


def test_dados_do_webview_ficam_sob_o_identificador(ambiente, driver, iniciar):
    env, dados = CASOS["xdg"](ambiente)
    host = abrir(iniciar, driver, env=env)
    # Something the web view keeps for itself: the page's local storage.
    assert driver.ok("armazenar", chave="vandrel-teste", valor="guardado") is None
    host.fechar()
    proprios = os.path.join(dados, CLASSE)
    esperar(lambda: any("localstorage" in p.lower() for p, _, _ in os.walk(proprios)),
            motivo="o armazenamento local sob " + proprios)
    assert os.path.isdir(os.path.join(ambiente.env["XDG_CACHE_HOME"], CLASSE))
    # Nothing named after the process, in either home.
    for base in (dados, ambiente.env["XDG_CACHE_HOME"]):
        assert not os.path.exists(os.path.join(base, "vandrel")), sorted(os.listdir(base))
