"""Global shortcuts: X11 key grabs on the root window, reported to the page
whichever program has the focus."""

import time

import pytest
from Xlib import X, XK, error as xerror
from Xlib.display import Display

from harness import esperar

TOMADA = 'the shortcut "Ctrl+Alt+J" cannot be registered: another program has grabbed this key combination already'


class OutroClienteX:
    """Another program's X connection, grabbing keys on the root window."""

    def __init__(self, ambiente):
        self.display = Display(ambiente.env["DISPLAY"])
        self.raiz = self.display.screen().root

    def agarrar(self, keysym, modificadores):
        """True when the server grants the combination in every Caps Lock and Num Lock state."""
        codigo = self.display.keysym_to_keycode(XK.string_to_keysym(keysym))
        erro = xerror.CatchError(xerror.BadAccess)
        for trava in (0, X.LockMask, X.Mod2Mask, X.LockMask | X.Mod2Mask):
            self.raiz.grab_key(codigo, modificadores | trava, False, X.GrabModeAsync, X.GrabModeAsync, onerror=erro)
        self.display.sync()
        return erro.get_error() is None

    def travas(self):
        """The lock modifiers the server has on now."""
        return self.raiz.query_pointer().mask & (X.LockMask | X.Mod2Mask)

    def fechar(self):
        self.display.close()


def atalhos(pagina):
    with pagina.cond:
        return [e["carga"] for e in pagina.eventos if e.get("evento") == "atalho"]


def esperar_atalhos(pagina, quantos):
    return esperar(lambda: (lambda v: v if len(v) >= quantos else None)(atalhos(pagina)),
                   motivo=f"{quantos} mensagem(ns) de atalho na página")


def nada_mais_chega(pagina, quantos):
    # The host answers a round trip only after it has handled the X events sent before it.
    time.sleep(1.0)
    assert pagina.invocar("preferencias_nativas")[0]
    assert len(atalhos(pagina)) == quantos, atalhos(pagina)


def foco_em_outro_programa(ambiente):
    alheia = ambiente.abrir_janela_alheia()
    ambiente.ativar_x(alheia)
    esperar(lambda: ambiente.janela_ativa_x() == alheia, motivo="a outra janela ativa")
    return alheia


def test_atalho_chega_com_outro_programa_em_foco_ate_unregister_all(pagina, ambiente):
    alheia = foco_em_outro_programa(ambiente)
    assert pagina.ok("atalhos_registrar", atalhos=["CommandOrControl+Shift+K", "alt+F7"]) is None

    ambiente.xdotool("key", "ctrl+shift+k")
    assert esperar_atalhos(pagina, 2) == [{"shortcut": "CommandOrControl+Shift+K", "state": "Pressed"},
                                          {"shortcut": "CommandOrControl+Shift+K", "state": "Released"}]
    # With Caps Lock and Num Lock on, the server sees other modifier masks.
    ambiente.xdotool("key", "Caps_Lock", "Num_Lock")
    outro = OutroClienteX(ambiente)
    try:
        esperar(lambda: outro.travas() == X.LockMask | X.Mod2Mask, motivo="Caps Lock e Num Lock ligados")
        ambiente.xdotool("key", "alt+F7")
        assert esperar_atalhos(pagina, 4)[2:] == [{"shortcut": "alt+F7", "state": "Pressed"},
                                                  {"shortcut": "alt+F7", "state": "Released"}]
    finally:
        ambiente.xdotool("key", "Caps_Lock", "Num_Lock")
        esperar(lambda: outro.travas() == 0, motivo="as travas desligadas")
        outro.fechar()
    # Held down: one press however long the key repeats, then one release.
    ambiente.xdotool("keydown", "ctrl+shift+k")
    time.sleep(1.0)
    ambiente.xdotool("keyup", "ctrl+shift+k")
    assert esperar_atalhos(pagina, 6)[4:] == [{"shortcut": "CommandOrControl+Shift+K", "state": "Pressed"},
                                              {"shortcut": "CommandOrControl+Shift+K", "state": "Released"}]
    assert ambiente.janela_ativa_x() == alheia

    assert pagina.invocar("global-shortcut|unregister_all") == (True, None)
    ambiente.xdotool("key", "ctrl+shift+k", "alt+F7")
    nada_mais_chega(pagina, 6)
    # Every grab is gone: another program may take the same combinations.
    outro = OutroClienteX(ambiente)
    try:
        assert outro.agarrar("k", X.ControlMask | X.ShiftMask)
        assert outro.agarrar("F7", X.Mod1Mask)
    finally:
        outro.fechar()


@pytest.mark.parametrize("pedido", [["Ctrl+Alt+J", "Ctrl+Alt+H"], ["Ctrl+Alt+H", "Ctrl+Alt+J"]])
def test_tecla_ja_tomada_por_outro_programa_eh_recusada_e_nada_fica(pagina, ambiente, pedido):
    dono = OutroClienteX(ambiente)
    try:
        assert dono.agarrar("j", X.ControlMask | X.Mod1Mask)
        assert pagina.executar("atalhos_registrar", atalhos=pedido) == (False, TOMADA)

        # The other shortcut of the call is not held either.
        sonda = OutroClienteX(ambiente)
        try:
            assert sonda.agarrar("h", X.ControlMask | X.Mod1Mask)
        finally:
            sonda.fechar()
        foco_em_outro_programa(ambiente)
        ambiente.xdotool("key", "ctrl+alt+h")
        nada_mais_chega(pagina, 0)

        # Once the other program lets go, the same call succeeds.
        dono.fechar()
        dono = None
        assert pagina.ok("atalhos_registrar", atalhos=pedido) is None
        ambiente.xdotool("key", "ctrl+alt+j")
        assert esperar_atalhos(pagina, 2) == [{"shortcut": "Ctrl+Alt+J", "state": "Pressed"},
                                              {"shortcut": "Ctrl+Alt+J", "state": "Released"}]
    finally:
        if dono:
            dono.fechar()
