"""The foundation on the real binary: the page's policy, the local origin's
files, the log and the marker commands."""

import glob
import os

import pytest

from harness import BUILD, esperar, sha256_de

DIST_DE_TESTE = os.path.join(BUILD, "pagina-de-teste-dist")


def test_politica_chega_a_pagina(pagina):
    assert pagina.ok("csp") == {"inline": False, "inline_com_hash": True, "eval": False, "wasm": True, "worker": True}


@pytest.mark.parametrize("caminho", ["/", "/settings", "/INDEX.HTML"])
def test_caminhos_respondem_a_pagina_com_politica(pagina, caminho):
    r = pagina.ok("fetch", url=caminho)
    assert r["status"] == 200
    assert r["tipo"] == "text/html"
    assert r["sha256"] == sha256_de(os.path.join(DIST_DE_TESTE, "index.html"))
    politica = dict(d.strip().split(" ", 1) for d in r["csp"].split(";") if d.strip())
    fontes = politica["script-src"].split()
    assert fontes[:3] == ["'self'", "'wasm-unsafe-eval'", "blob:"]
    assert len(fontes) > 3 and all(f.startswith("'sha256-") for f in fontes[3:])
    assert politica["style-src"].split()[:2] == ["'self'", "'unsafe-inline'"]
    assert politica["frame-src"] == "'none'"


def test_script_chega_byte_a_byte_sem_politica(pagina):
    scripts = glob.glob(os.path.join(DIST_DE_TESTE, "assets", "*.js"))
    assert scripts
    maior = max(scripts, key=os.path.getsize)
    r = pagina.ok("fetch", url="/assets/" + os.path.basename(maior))
    assert r["status"] == 200
    assert r["tipo"] == "text/javascript"
    assert r["tamanho"] == os.path.getsize(maior)
    assert r["sha256"] == sha256_de(maior)
    assert r["csp"] is None


def test_linhas_do_log_chegam_em_ordem_com_lf(pagina, ambiente):
    linhas = [f"linha {i} — ç" for i in range(20)] + ["", "duas\nlinhas"]
    for linha in linhas:
        assert pagina.invocar("registrar_no_arquivo", {"linha": linha}) == (True, None)
    conteudo = ambiente.ler(ambiente.arquivo_do_app("vandrel.log"))
    assert b"\r" not in conteudo
    esperado = "".join(l + "\n" for l in linhas).encode()
    assert conteudo.endswith(esperado)


def test_logger_da_pagina_escreve_a_linha_formatada(pagina, ambiente):
    pagina.ok("log", nivel="aviso", mensagem="[teste] olá", extra="a\nb")
    arquivo = ambiente.arquivo_do_app("vandrel.log")
    linha = esperar(lambda: os.path.exists(arquivo) and
                    [l for l in ambiente.ler(arquivo).decode().splitlines() if "[teste] olá" in l],
                    motivo="a linha do Logger")[0]
    assert linha.startswith("[") and "] AVISO [teste] olá | a ⏎ b" in linha


def test_comandos_de_marcador_mudam_os_arquivos(pagina, ambiente):
    marcador = ambiente.arquivo_do_app
    assert pagina.invocar("preferencias_nativas") == (True, [True, False])
    assert pagina.invocar("definir_fechar_pra_bandeja", {"ativo": False}) == (True, None)
    assert pagina.invocar("definir_iniciar_minimizado", {"ativo": True}) == (True, None)
    assert ambiente.ler(marcador("sair-ao-fechar")) == b"1"
    assert ambiente.ler(marcador("iniciar-minimizado")) == b"1"
    assert pagina.invocar("preferencias_nativas") == (True, [False, True])
    assert pagina.invocar("definir_fechar_pra_bandeja", {"ativo": True}) == (True, None)
    assert not os.path.exists(marcador("sair-ao-fechar"))

    open(marcador("sessao-aberta"), "w").close()
    assert pagina.invocar("marcar_atualizacao", {"ativo": False}) == (True, None)
    assert os.path.exists(marcador("sessao-aberta"))
    assert pagina.invocar("marcar_atualizacao", {"ativo": True}) == (True, None)
    assert ambiente.ler(marcador("acabou-de-atualizar")) == b"1"
    assert not os.path.exists(marcador("sessao-aberta"))


def test_argumento_de_tipo_errado_e_recusado_sem_mudar_nada(pagina, ambiente):
    ok, erro = pagina.invocar("definir_fechar_pra_bandeja", {"ativo": "true"})
    assert not ok and "ativo" in erro and "definir_fechar_pra_bandeja" in erro
    assert not os.path.exists(ambiente.arquivo_do_app("sair-ao-fechar"))
    ok, erro = pagina.invocar("registrar_no_arquivo", {})
    assert not ok and "linha" in erro
    ok, erro = pagina.invocar("Registrar_no_arquivo", {"linha": "x"})
    assert (ok, erro) == (False, "Command Registrar_no_arquivo not found")
    assert pagina.invocar("preferencias_nativas") == (True, [True, False])


def test_nomes_e_argumentos_forjados_nao_derrubam_o_host(pagina):
    forjados = [
        ("", {}), ("a" * 5000, {}), ("modo_mini", {"ativo": [1, 2]}), ("definir_selo", {"png": [256], "total": -1}),
        ("parar_som_da_tela", {"geracao": 1.5}), ("x|y", {}), ("|", {}), ("window|", {}),
        ("registrar_no_arquivo", {"linha": "\ud800"}), ("\u0000", {"\u0000": None}),
    ]
    for nome, args in forjados:
        ok, _ = pagina.invocar(nome, args)
        assert not ok, nome
    assert pagina.host.vivo()
    assert pagina.invocar("sessao_encerrou_mal")[0]
