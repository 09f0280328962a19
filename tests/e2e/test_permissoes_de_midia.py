"""The web view's media permissions on the real binaries: the prompt in the
window, the answers kept in the decisions file across restarts, asking
again, the screen from a click, and pages that may not ask.

The microphone runs on `vandrel-teste-microfone`, which has the system's
own capture devices as the release has them (a PipeWire virtual source);
the camera and the screen on `vandrel-teste`, whose web view has the
engine's simulated devices (these machines have no camera, and the
portal's screen cannot negotiate video without a GPU)."""

import json
import os
import signal
import subprocess
import time

import pytest

from harness import PORTA_DO_HARNESS, SomDoSistema, amplitude_do_tom, escrever_tom, esperar

MICROFONE = "vandrel-teste-microfone"
DECISOES = "decisoes-de-midia.json"
TOM_HZ = 700
AMPLITUDE = 8000
RMS_DO_TOM = AMPLITUDE / 32768 / 2 ** 0.5


def dialogos(ambiente):
    """The visible permission prompts (their title names the permission)."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "permiss"], env=ambiente.env,
                       capture_output=True, text=True)
    return [int(j) for j in r.stdout.split()]


def esperar_dialogo(ambiente):
    return esperar(lambda: dialogos(ambiente), limite=20, motivo="o pedido de permissão na tela")[0]


def responder(ambiente, dialogo, botao):
    """A real click on one of the prompt's two buttons, which share its bottom row:
    "Bloquear" on the left half, "Permitir" on the right."""
    g = ambiente.geometria_x(dialogo)
    x = g["WIDTH"] // 4 if botao == "Bloquear" else 3 * g["WIDTH"] // 4
    ambiente.xdotool("mousemove", "--window", dialogo, x, g["HEIGHT"] - 22, "click", "1")
    esperar(lambda: dialogo not in dialogos(ambiente), motivo="o pedido fechado")


def decisoes(ambiente):
    caminho = ambiente.arquivo_do_app(DECISOES)
    if not os.path.exists(caminho):
        return None
    with open(caminho) as f:
        return json.load(f)


def pedir(pagina, **o_que):
    return pagina.ok("midia_pedir", **o_que)


def resultado(pagina, pedido, limite=20):
    return pagina.ok("midia_resultado", pedido=pedido, limite=limite)


def sem_dialogo_por(ambiente, segundos):
    fim = time.monotonic() + segundos
    while time.monotonic() < fim:
        assert not dialogos(ambiente), "um pedido de permissão apareceu"
        time.sleep(0.1)


@pytest.fixture
def microfone(ambiente):
    return SomDoSistema(ambiente, microfone=True)


@pytest.fixture
def abrir(ambiente, driver, iniciar):
    """Starts (or starts again) a host and waits for its page; the earlier one is ended first."""
    estado = {"host": None, "prontos": 0}

    def _abrir(nome):
        if estado["host"] is not None:
            estado["host"].fechar()
        estado["host"] = iniciar(nome=nome)
        estado["prontos"] += 1
        driver.esperar_pronto(estado["prontos"])
        driver.host = estado["host"]
        return driver

    return _abrir


def test_microfone_pergunta_permite_com_clique_e_lembra_depois_de_reiniciar(ambiente, microfone, abrir):
    pagina = abrir(MICROFONE)
    pedido = pedir(pagina, audio=True)
    dialogo = esperar_dialogo(ambiente)
    # Kept with VANDREL_MANTER_PASTA, to be looked at.
    ambiente.captura_de_tela(ambiente.caminho("pedido-do-microfone.png"))
    responder(ambiente, dialogo, "Permitir")
    r = resultado(pagina, pedido)
    assert r["ok"], r
    assert [t["kind"] for t in r["trilhas"]] == ["audio"]
    assert decisoes(ambiente) == {"vandrel://localhost": {"microfone": "permitida"}}

    # What another program plays into the source arrives on the track.
    microfone.tocar_no_microfone(escrever_tom(ambiente.caminho("voz.wav"), TOM_HZ, 40, AMPLITUDE))
    medida = esperar(lambda: (lambda m: m if m["rms"] > 0.5 * RMS_DO_TOM and abs(m["hz"] - TOM_HZ) < 15 else None)(
        pagina.ok("midia_medir", ms=500)), limite=20, motivo="o tom do microfone na trilha")
    assert medida["estado"] == "running"

    # After a restart the same request is granted with no prompt.
    pagina = abrir(MICROFONE)
    pedido = pedir(pagina, audio=True)
    r = resultado(pagina, pedido)
    assert r["ok"], r
    assert not dialogos(ambiente)


def test_microfone_bloqueado_e_lembrado_e_perguntar_de_novo_faz_perguntar(ambiente, microfone, abrir):
    pagina = abrir(MICROFONE)
    pedido = pedir(pagina, audio=True)
    responder(ambiente, esperar_dialogo(ambiente), "Bloquear")
    assert resultado(pagina, pedido)["erro"] == "NotAllowedError"
    assert decisoes(ambiente) == {"vandrel://localhost": {"microfone": "bloqueada"}}

    pagina = abrir(MICROFONE)
    r = resultado(pagina, pedir(pagina, audio=True))
    assert r["erro"] == "NotAllowedError", r
    assert not dialogos(ambiente)

    assert pagina.invocar("perguntar_midia_de_novo") == (True, None)
    assert decisoes(ambiente) == {}
    # The engine keeps its own answer for the rest of a page load: the next
    # page's request reaches the host, which asks again.
    prontos = len(pagina.prontos)
    pagina.ok("navegar", url="vandrel://localhost/index.html")
    pagina.esperar_pronto(prontos + 1)
    pedido = pedir(pagina, audio=True)
    dialogo = esperar_dialogo(ambiente)
    # Closed without a choice (Escape): refused this once, nothing kept.
    ambiente.ativar_x(dialogo)
    ambiente.xdotool("key", "Escape")
    assert resultado(pagina, pedido)["erro"] == "NotAllowedError"
    assert decisoes(ambiente) == {}
    assert pagina.host.vivo()


def test_perguntar_de_novo_depois_de_permitir_faz_perguntar_na_proxima_pagina(ambiente, microfone, abrir):
    pagina = abrir(MICROFONE)
    pedido = pedir(pagina, audio=True)
    responder(ambiente, esperar_dialogo(ambiente), "Permitir")
    assert resultado(pagina, pedido)["ok"]
    assert decisoes(ambiente) == {"vandrel://localhost": {"microfone": "permitida"}}

    def proxima_pagina():
        prontos = len(pagina.prontos)
        pagina.ok("navegar", url="vandrel://localhost/index.html")
        pagina.esperar_pronto(prontos + 1)

    # The engine's own grant goes with the reset: the next page's request
    # reaches the host, which asks, and a refusal there is kept.
    assert pagina.invocar("perguntar_midia_de_novo") == (True, None)
    assert decisoes(ambiente) == {}
    proxima_pagina()
    pedido = pedir(pagina, audio=True)
    responder(ambiente, esperar_dialogo(ambiente), "Bloquear")
    assert resultado(pagina, pedido)["erro"] == "NotAllowedError"
    assert decisoes(ambiente) == {"vandrel://localhost": {"microfone": "bloqueada"}}

    # And back again from that refusal, to a grant that holds on the next page.
    assert pagina.invocar("perguntar_midia_de_novo") == (True, None)
    assert decisoes(ambiente) == {}
    proxima_pagina()
    pedido = pedir(pagina, audio=True)
    responder(ambiente, esperar_dialogo(ambiente), "Permitir")
    assert resultado(pagina, pedido)["ok"]
    assert decisoes(ambiente) == {"vandrel://localhost": {"microfone": "permitida"}}
    proxima_pagina()
    assert resultado(pagina, pedir(pagina, audio=True))["ok"]
    assert not dialogos(ambiente)


@pytest.mark.parametrize("fase", ["antes", "depois"])
def test_sigkill_no_perguntar_de_novo_deixa_as_duas_respostas_ou_nenhuma(ambiente, abrir, fase):
    ambas = {"vandrel://localhost": {"microfone": "bloqueada", "camera": "bloqueada"}}
    arquivo = ambiente.arquivo_do_app(DECISOES)
    pasta = os.path.dirname(arquivo)
    os.makedirs(pasta, exist_ok=True)
    with open(arquivo, "w") as f:
        json.dump(ambas, f)
    pagina = abrir("vandrel-teste")

    # The test build waits in the write while this file exists: before the
    # rename of the new text, or right after it.
    pausa = os.path.join(pasta, "pausar-decisoes-" + fase)
    open(pausa, "w").close()
    pagina.ops.put({"id": 0, "op": "invoke", "cmd": "perguntar_midia_de_novo", "args": {}})
    esperar(lambda: os.path.exists(os.path.join(pasta, "em-pausa-decisoes-" + fase)), motivo="a gravação em pausa")
    pagina.host.matar(signal.SIGKILL)
    os.remove(pausa)
    assert decisoes(ambiente) == (ambas if fase == "antes" else {})
    temporarios = lambda: [n for n in os.listdir(pasta) if n.startswith(DECISOES + ".")]
    assert len(temporarios()) == (1 if fase == "antes" else 0)

    # The next start's first write takes the stale temporary file away.
    pagina = abrir("vandrel-teste")
    assert pagina.invocar("perguntar_midia_de_novo") == (True, None)
    assert decisoes(ambiente) == {}
    assert temporarios() == []
    pedido = pedir(pagina, video=True)
    responder(ambiente, esperar_dialogo(ambiente), "Permitir")
    assert resultado(pagina, pedido)["ok"]
    assert decisoes(ambiente) == {"vandrel://localhost": {"camera": "permitida"}}


def test_arquivo_de_decisoes_estragado_pergunta_e_registra(ambiente, microfone, abrir):
    os.makedirs(os.path.dirname(ambiente.arquivo_do_app(DECISOES)), exist_ok=True)
    with open(ambiente.arquivo_do_app(DECISOES), "wb") as f:
        f.write(b'{"vandrel://localhost": {"microfone": "bloq\x00\xff')
    pagina = abrir(MICROFONE)
    pedido = pedir(pagina, audio=True)
    responder(ambiente, esperar_dialogo(ambiente), "Permitir")
    assert resultado(pagina, pedido)["ok"]
    assert pagina.host.vivo()
    linhas = [l for l in pagina.host.saida_texto().splitlines() if l.startswith("[midia]")]
    assert len(linhas) == 1 and DECISOES in linhas[0], pagina.host.saida_texto()
    # The next decision wrote a sound file over the damaged one.
    assert decisoes(ambiente) == {"vandrel://localhost": {"microfone": "permitida"}}


def test_camera_pergunta_e_e_lembrada(ambiente, abrir):
    pagina = abrir("vandrel-teste")
    pedido = pedir(pagina, video=True)
    responder(ambiente, esperar_dialogo(ambiente), "Permitir")
    r = resultado(pagina, pedido)
    assert r["ok"], r
    assert [t["kind"] for t in r["trilhas"]] == ["video"]
    assert r["trilhas"][0]["estado"] == "live"
    assert decisoes(ambiente) == {"vandrel://localhost": {"camera": "permitida"}}

    pagina = abrir("vandrel-teste")
    assert resultado(pagina, pedir(pagina, video=True))["ok"]
    assert not dialogos(ambiente)
    # Microphone and camera together: only the undecided microphone is asked about.
    pedido = pedir(pagina, audio=True, video=True)
    responder(ambiente, esperar_dialogo(ambiente), "Bloquear")
    assert resultado(pagina, pedido)["erro"] == "NotAllowedError"
    assert decisoes(ambiente) == {"vandrel://localhost": {"camera": "permitida", "microfone": "bloqueada"}}


def test_pagina_de_outra_origem_e_negada_sem_pergunta_e_sem_guardar(ambiente, abrir):
    pagina = abrir("vandrel-teste")
    pagina.paginas["/longe-midia"] = """<!doctype html><title>outra origem</title><script>
navigator.mediaDevices.getUserMedia({ audio: true, video: true }).then(() => "ok", (e) => e.name)
  .then((r) => fetch("/evento", { method: "POST", body: JSON.stringify({ evento: "midia-longe", carga: r }) }));
</script>"""
    pagina.ok("navegar", url=f"http://127.0.0.1:{PORTA_DO_HARNESS}/longe-midia")
    assert pagina.esperar_evento("midia-longe") == "NotAllowedError"
    sem_dialogo_por(ambiente, 1.0)
    assert decisoes(ambiente) is None


def test_tela_de_um_clique_da_um_monitor_cujo_som_e_o_de_outro_programa(ambiente, som, abrir):
    pagina = abrir("vandrel-teste")
    botao = pagina.ok("tela_botao")
    janela = ambiente.janela_principal_x()
    ambiente.xdotool("mousemove", "--window", janela, round(botao["x"] * botao["escala"]),
                     round(botao["y"] * botao["escala"]), "click", "1")
    r = esperar(lambda: (lambda ok, v: v if ok else None)(*pagina.executar("tela_resultado")), limite=20,
                motivo="o resultado do pedido da tela")
    assert r["ok"], r
    (video,) = r["trilhas"]
    assert video["kind"] == "video" and video["estado"] == "live" and video["superficie"] == "monitor", video
    # Allowed without a prompt, and nothing kept: the engine asks on every call.
    assert not dialogos(ambiente)
    assert decisoes(ambiente) is None

    # The screen-sound receiver on that real display stream.
    assert pagina.ok("tela_som_iniciar", limite=30) == {"telaLimpa": True}
    alheio_hz, proprio_hz = 1000, 440
    som.tocar(escrever_tom(ambiente.caminho("alheio.wav"), alheio_hz, 40, AMPLITUDE))
    esperar(lambda: (lambda m: m if m["rms"] > 0.5 * RMS_DO_TOM and abs(m["hz"] - alheio_hz) < 15 else None)(
        pagina.ok("som_medir", ms=500)), limite=20, motivo="o tom do outro programa na trilha da tela")
    pagina.ok("tocar_tom", hz=proprio_hz, ms=8000)
    pid = str(pagina.host.processo.pid)
    esperar(lambda: [n for n in som.nos() if n["props"].get("media.class") == "Stream/Output/Audio"
                     and str(n["props"].get("vandrel.arvore")) == pid and n["estado"] == "running"],
            motivo="o fluxo de som da própria página no grafo")
    # Not vacuous: the page's own tone does reach the system's output.
    assert amplitude_do_tom(som.gravar_saida(3.0), proprio_hz) > 10000
    medida = pagina.ok("som_medir", ms=1500, frequencias=[proprio_hz, alheio_hz])
    assert abs(medida["hz"] - alheio_hz) < 15, medida
    proprio, alheio = medida["niveis"][str(proprio_hz)], medida["niveis"][str(alheio_hz)]
    assert proprio is None or proprio < alheio - 40, medida
    assert abs(medida["rms"] - RMS_DO_TOM) < 0.3 * RMS_DO_TOM, medida
