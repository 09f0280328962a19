"""The shared screen's sound on the real binary with a real PipeWire daemon:
another program's sound reaches the page through the new track, the page's
own sound does not, and every way a capture ends."""

import os
import signal
import time

import pytest

from harness import PORTA_DO_HARNESS, amplitude_do_tom, escrever_tom, esperar
from processos import descendentes, memoria_kib, nome_do_processo, threads

CAPTURA = "vandrel-som-da-tela"
ALHEIO_HZ = 1000  # another program's tone
PROPRIO_HZ = 440  # the host's own page's tone
AMPLITUDE = 8000  # of the other program's tone; the page plays its own at half of full scale
RMS_ALHEIO = AMPLITUDE / 32768 / 2 ** 0.5
# Time for a stopped capture to send its last message: one 200 ms wait, one
# drain and one send, with ample slack for a loaded machine.
FOLGA = 0.6
# The stream: 48 kHz stereo of 16-bit samples.
BYTES_POR_SEGUNDO = 192000
# Bytes of frames a channel may hold unconsumed, and how often the page
# says how far it got.
LIMITE = 8 << 20
RELATO = 256 << 10
# Memory beyond the limit that a stalled page may cost a process: the
# engine's own bookkeeping of the chunks it holds, and the noise of a
# process that allocates as it runs.
CONSTANTE_KIB = 16 << 10


def pronta(som, driver, host):
    driver.esperar_pronto()
    driver.host = host
    driver.som = som
    return driver


@pytest.fixture
def tela(som, driver, iniciar):
    """The test build with its page ready, on a PipeWire daemon started first."""
    return pronta(som, driver, iniciar())


@pytest.fixture
def tela_medida(som, driver, iniciar, ambiente):
    """As `tela`, for tests of the host's memory: the address sanitizer of a
    sanitized build keeps up to 256 MB of freed blocks in its quarantine,
    which would hide the host's own memory; here it keeps almost none."""
    quarentena = ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64"
    return pronta(som, driver, iniciar(env={"ASAN_OPTIONS": ambiente.env["ASAN_OPTIONS"] + quarentena}))


def tocar_alheio(ambiente, som, segundos=40):
    """Another program (not under the host) plays a long tone into the sink."""
    arquivo = escrever_tom(ambiente.caminho(f"tom{ALHEIO_HZ}.wav"), ALHEIO_HZ, segundos, AMPLITUDE)
    return som.tocar(arquivo)


def nos_da_captura(som):
    return [n for n in som.nos() if n["props"].get("node.name") == CAPTURA]


def marca(no):
    """The host's tag on a node (pw-dump writes a number-like value as a number)."""
    valor = no["props"].get("vandrel.arvore")
    return None if valor is None else str(valor)


def capturando(host):
    """Whether the host's capture thread runs."""
    return any(nome == "vandrel-som" for nome, _ in threads(host.processo.pid).values())


def processo_da_pagina(host):
    """The web process that runs the main window's page."""
    (pid,) = [d for d in descendentes(host.processo.pid) if nome_do_processo(d) == "WebKitWebProces"]
    return pid


def quadros(estado):
    """Bytes of frames the page has got on a channel: each message and its 4-byte length."""
    return estado["bytes"] + 4 * estado["mensagens"]


def captura_longa(tela, ambiente):
    """A capture of a long tone that a raw channel of the page has read for 10 s
    (2 MB: without the page's reports a limit counted from the start would show);
    its channel, the host's process id and the page's web process id."""
    tocar_alheio(ambiente, tela.som, segundos=120)
    canal = tela.ok("canal_bruto", limite=30)["canal"]
    recebendo(tela, canal)
    time.sleep(10)
    return canal, tela.host.processo.pid, processo_da_pagina(tela.host)


def fim_do_fluxo(tela, canal, limite):
    """Waits until the page has seen the end of channel `canal`'s stream; answers its state."""
    return esperar(lambda: (lambda e: e if e["fim_ms"] is not None else None)(estado_do_canal(tela, canal)),
                   limite=limite, passo=0.5, motivo="o fim do fluxo na página")


def estado_do_canal(tela, canal):
    return tela.ok("canal_bruto_estado", canal=canal)


def recebendo(tela, canal):
    """Waits until channel `canal` gets new messages; answers its state."""
    antes = estado_do_canal(tela, canal)["mensagens"]
    return esperar(lambda: (lambda e: e if e["mensagens"] > antes else None)(estado_do_canal(tela, canal)),
                   motivo=f"mensagens no canal {canal}")


def parado(tela, canal):
    """Asserts that channel `canal` gets nothing once the slack has passed."""
    time.sleep(FOLGA)
    antes = estado_do_canal(tela, canal)
    time.sleep(1.0)
    depois = estado_do_canal(tela, canal)
    assert depois["mensagens"] == antes["mensagens"], (antes, depois)
    return depois


def test_tom_de_outro_programa_chega_pela_trilha_e_o_da_propria_pagina_nao(tela, ambiente):
    som = tela.som
    assert tela.ok("som_iniciar", limite=30) == {"telaLimpa": True}
    tocar_alheio(ambiente, som)

    sozinho = esperar(lambda: (lambda m: m if m["rms"] > 0.5 * RMS_ALHEIO and abs(m["hz"] - ALHEIO_HZ) < 15 else None)(
        tela.ok("som_medir", ms=500)), limite=20, motivo="o tom do outro programa na trilha")
    assert sozinho["estado"] == "running"

    # The page plays its own tone, much louder than the other program's.
    tela.ok("tocar_tom", hz=PROPRIO_HZ, ms=8000)
    pid = str(tela.host.processo.pid)
    proprios = esperar(lambda: [n for n in som.nos() if n["props"].get("media.class") == "Stream/Output/Audio"
                                and marca(n) == pid
                                and n["estado"] == "running"],
                       motivo="o fluxo de som da própria página no grafo")
    # Not vacuous: the page's own tone does reach the system's output.
    saida = som.gravar_saida(1.5)
    assert amplitude_do_tom(saida, PROPRIO_HZ) > 10000
    assert amplitude_do_tom(saida, ALHEIO_HZ) > AMPLITUDE / 2

    medida = tela.ok("som_medir", ms=1500, frequencias=[PROPRIO_HZ, ALHEIO_HZ])
    assert abs(medida["hz"] - ALHEIO_HZ) < 15, medida
    assert medida["niveis"][str(PROPRIO_HZ)] is None or \
        medida["niveis"][str(PROPRIO_HZ)] < medida["niveis"][str(ALHEIO_HZ)] - 40, medida
    # The level is the other program's tone alone; the page's own would more than double it.
    assert abs(medida["rms"] - RMS_ALHEIO) < 0.3 * RMS_ALHEIO, medida

    # The capture is linked to the other program only, never to the page's own streams.
    (captura,) = nos_da_captura(som)
    fontes = {origem for origem, destino in som.enlaces() if destino == captura["id"]}
    assert fontes and not fontes & {n["id"] for n in proprios}
    assert all(marca(n) != pid for n in som.nos() if n["id"] in fontes)

    # Stopping the new track ends exactly its capture.
    tela.ok("som_parar")
    esperar(lambda: not nos_da_captura(som), motivo="o fim da captura ao parar a trilha")
    assert tela.host.vivo()


def test_segundo_inicio_encerra_a_primeira_captura(tela, ambiente):
    som = tela.som
    tocar_alheio(ambiente, som)
    primeira = tela.ok("canal_bruto", limite=30)
    assert primeira["geracao"] == 1
    recebendo(tela, primeira["canal"])

    segunda = tela.ok("canal_bruto", limite=30)
    assert segunda["geracao"] == 2
    antiga = parado(tela, primeira["canal"])
    nova = recebendo(tela, segunda["canal"])
    # Every message of either: a non-empty run of whole frames.
    assert antiga["todos_multiplos_de_4"] and nova["todos_multiplos_de_4"]
    esperar(lambda: len(nos_da_captura(som)) == 1, motivo="um só nó de captura")


def test_parar_so_encerra_a_geracao_viva(tela, ambiente):
    som = tela.som
    tocar_alheio(ambiente, som)
    assert tela.ok("canal_bruto", limite=30)["geracao"] == 1
    viva = tela.ok("canal_bruto", limite=30)
    assert viva["geracao"] == 2
    recebendo(tela, viva["canal"])

    # An older generation (the first share's track) and one never given out change nothing.
    for antiga in (1, 0, 7):
        assert tela.invocar("parar_som_da_tela", {"geracao": antiga}) == (True, None)
    time.sleep(FOLGA)
    recebendo(tela, viva["canal"])
    assert len(nos_da_captura(som)) == 1

    assert tela.invocar("parar_som_da_tela", {"geracao": viva["geracao"]}) == (True, None)
    parado(tela, viva["canal"])
    esperar(lambda: not nos_da_captura(som), motivo="o fim do nó de captura")
    # The next start is the one after the stop's own step.
    assert tela.ok("canal_bruto", limite=30)["geracao"] == 4


PAGINA_LONGE = """<!doctype html>
<title>longe</title>
<p style="font-size: 40px">outra página</p>
<script>
fetch("/evento", { method: "POST", body: JSON.stringify({ evento: "longe", carga: "chegou" }) });
</script>
"""


def tela_agora(ambiente, nome):
    caminho = ambiente.caminho(f"tela-{nome}.png")
    ambiente.captura_de_tela(caminho)
    return ambiente.ler(caminho)


def test_pagina_que_sai_encerra_a_captura(tela, ambiente):
    som = tela.som
    tocar_alheio(ambiente, som)
    canal = tela.ok("canal_bruto", limite=30)["canal"]
    recebendo(tela, canal)
    assert len(nos_da_captura(som)) == 1

    # Away from the local origin: the channel's page is gone, the next send fails.
    antes = tela_agora(ambiente, "antes")
    tela.paginas["/longe"] = PAGINA_LONGE
    tela.ok("navegar", url=f"http://127.0.0.1:{PORTA_DO_HARNESS}/longe")
    assert tela.esperar_evento("longe") == "chegou"
    esperar(lambda: not nos_da_captura(som), motivo="o fim do nó de captura")
    # The window shows the other page now.
    esperar(lambda: tela_agora(ambiente, "depois") != antes, limite=20, passo=0.5, motivo="a outra página pintada")
    assert tela.host.vivo()


def test_pagina_que_para_de_ler_tem_o_canal_encerrado_perto_do_limite(tela_medida, ambiente):
    tela = tela_medida
    som = tela.som
    canal, host, web = captura_longa(tela, ambiente)
    memoria_antes = memoria_kib(host)[0], memoria_kib(web)[0]
    antes = estado_do_canal(tela, canal)

    # The page's thread stays busy past the limit: WebKit still takes the
    # stream, but nothing of it reaches the page's code.
    ocupado = LIMITE / BYTES_POR_SEGUNDO + 15
    tela.ok("ocupar", ms=ocupado * 1000)
    inicio = time.monotonic()
    esperar(lambda: not capturando(tela.host), limite=ocupado + 10, passo=0.25, motivo="o fim da thread de captura")
    segundos = time.monotonic() - inicio
    memoria_no_fim = memoria_kib(host)[0], memoria_kib(web)[0]
    assert not nos_da_captura(som)
    # Not before about the limit's worth of sound (a report may lag one step).
    assert segundos > (LIMITE - 2 * RELATO) / BYTES_POR_SEGUNDO, segundos
    assert time.monotonic() - inicio < ocupado, "the page was free before the channel ended"

    # Free again, the page reads what WebKit holds and then the end.
    fim = fim_do_fluxo(tela, canal, limite=ocupado + 30)
    nao_consumido = quadros(fim) - quadros(antes)
    print(f"channel ended {segundos:.1f} s after the page stopped reading, {nao_consumido} bytes of frames unconsumed; "
          f"host {memoria_antes[0]} -> {memoria_no_fim[0]} KiB, web process {memoria_antes[1]} -> {memoria_no_fim[1]} KiB")
    assert LIMITE - 2 * RELATO < nao_consumido <= LIMITE, nao_consumido
    limite_kib = LIMITE >> 10
    assert memoria_no_fim[0] - memoria_antes[0] < limite_kib + CONSTANTE_KIB, (memoria_antes, memoria_no_fim)
    assert memoria_no_fim[1] - memoria_antes[1] < limite_kib + CONSTANTE_KIB, (memoria_antes, memoria_no_fim)
    assert tela.host.vivo()


def test_processo_da_pagina_parado_nao_faz_o_host_crescer(tela_medida, ambiente):
    tela = tela_medida
    som = tela.som
    canal, host, web = captura_longa(tela, ambiente)
    antes = memoria_kib(host)[0]
    maior = antes
    fim_da_captura = None
    os.kill(web, signal.SIGSTOP)
    try:
        inicio = time.monotonic()
        while time.monotonic() - inicio < 60:
            time.sleep(0.5)
            maior = max(maior, memoria_kib(host)[0])
            if fim_da_captura is None and not capturando(tela.host):
                fim_da_captura = time.monotonic() - inicio
    finally:
        os.kill(web, signal.SIGCONT)
    print(f"web process stopped 60 s: capture ended after {fim_da_captura} s, host {antes} KiB, at most {maior} KiB")
    assert fim_da_captura is not None and fim_da_captura > (LIMITE - 2 * RELATO) / BYTES_POR_SEGUNDO, fim_da_captura
    assert maior - antes < (LIMITE >> 10) + CONSTANTE_KIB, (antes, maior)

    # Running again, the page sees its stream end and can start anew.
    fim_do_fluxo(tela, canal, limite=60)
    assert not nos_da_captura(som)
    nova = tela.ok("canal_bruto", limite=30)
    assert nova["geracao"] == 2
    recebendo(tela, nova["canal"])
    assert capturando(tela.host)


def test_pagina_ocupada_por_2_s_nao_perde_nada(tela, ambiente):
    som = tela.som
    tocar_alheio(ambiente, som)
    canal = tela.ok("canal_bruto", limite=30)["canal"]
    recebendo(tela, canal)
    time.sleep(1)
    antes = estado_do_canal(tela, canal)
    tela.ok("ocupar", ms=2000)
    time.sleep(2.5)
    recebendo(tela, canal)
    time.sleep(2)
    depois = estado_do_canal(tela, canal)
    assert depois["fim_ms"] is None
    assert capturando(tela.host) and len(nos_da_captura(som)) == 1
    # The busy stretch's sound arrived after it: 2 s lost of these 6 s would
    # leave two thirds of the stream's rate (a loaded machine's graph alone
    # loses a few percent).
    taxa = (depois["bytes"] - antes["bytes"]) / ((depois["agora_ms"] - antes["agora_ms"]) / 1000)
    assert taxa > 0.85 * BYTES_POR_SEGUNDO, taxa


def test_relatos_forjados_nada_mudam(tela, ambiente):
    som = tela.som
    tocar_alheio(ambiente, som)
    canal = tela.ok("canal_bruto", limite=30)["canal"]
    recebendo(tela, canal)
    # For no channel of the page, for a stream it never had, nonsense
    # figures, and values of another kind than a report.
    forjados = [f"99:1:{1 << 40}", "1:0:1000", f"1:{2 ** 64 - 1}:1000", f"1:1:{2 ** 64}", "1:1:-5", "1:1:1e9",
                "1:1", "", "x:y:z", 5, None, [1, 1, 1], {"canal": 1}]
    tela.ok("relatar_consumo", valores=forjados)
    time.sleep(FOLGA)
    estado = recebendo(tela, canal)
    assert estado["fim_ms"] is None
    assert capturando(tela.host) and len(nos_da_captura(som)) == 1
    assert tela.host.vivo()
