"""Tray for end-to-end tests: a StatusNotifierWatcher mock (python3-dbusmock,
built with AddMethod and AddProperty) on a private session bus, and helpers
that read a StatusNotifierItem's properties and menu and drive it the way a
panel does (Activate, the menu's "clicked" event).

Run with /usr/bin/python3 (Debian's dbus-python and dbusmock). Every helper
takes the bus address, e.g. Ambiente().env["DBUS_SESSION_BUS_ADDRESS"].

`python3 bandeja.py verificar NOME` (with DBUS_SESSION_BUS_ADDRESS set)
starts a watcher, waits for the item NOME, prints what it read as one JSON
line, then activates the item and clicks the menu's "sair".

The file is also the watcher's dbusmock template (BUS_NAME, load): the mock
loads it before it serves a single call, so an item that registers the
moment the name appears finds the method there."""

import json
import os
import subprocess
import sys
import time

import dbus

VIGIA = "org.kde.StatusNotifierWatcher"
CAMINHO_DO_VIGIA = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
CAMINHO_DO_ITEM = "/StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
MOCK = "org.freedesktop.DBus.Mock"
PROPRIEDADES = "org.freedesktop.DBus.Properties"

# Runs inside the mock for each registration of an item's service name.
_REGISTRAR = """
servico = str(args[0])
itens = [str(i) for i in self.Get('org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems')]
if servico not in itens:
    itens.append(servico)
self.Set('org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems', dbus.Array(itens, signature='s'))
self.EmitSignal('org.kde.StatusNotifierWatcher', 'StatusNotifierItemRegistered', 's', [servico])
"""

_REGISTRAR_HOST = """
self.Set('org.kde.StatusNotifierWatcher', 'IsStatusNotifierHostRegistered', dbus.Boolean(True))
self.EmitSignal('org.kde.StatusNotifierWatcher', 'StatusNotifierHostRegistered', '', [])
"""


# The dbusmock template.
BUS_NAME = VIGIA
MAIN_OBJ = CAMINHO_DO_VIGIA
MAIN_IFACE = VIGIA
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperties(VIGIA, {
        "RegisteredStatusNotifierItems": dbus.Array([], signature="s"),
        "IsStatusNotifierHostRegistered": dbus.Boolean(True),
        "ProtocolVersion": dbus.Int32(0),
    })
    mock.AddMethods(VIGIA, [
        ("RegisterStatusNotifierItem", "s", "", _REGISTRAR),
        ("RegisterStatusNotifierHost", "s", "", _REGISTRAR_HOST),
    ])


def esperar(condicao, limite=15.0, passo=0.05, motivo="condição"):
    fim = time.monotonic() + limite
    ultimo = None
    while time.monotonic() < fim:
        ultimo = condicao()
        if ultimo:
            return ultimo
        time.sleep(passo)
    raise AssertionError(f"tempo esgotado esperando {motivo} (último valor: {ultimo!r})")


def conectar(endereco):
    return dbus.bus.BusConnection(endereco)


def _tem_dono(barramento, nome):
    try:
        return bool(barramento.name_has_owner(nome))
    except dbus.exceptions.DBusException:
        return False


class Vigia:
    """A StatusNotifierWatcher on the bus at `endereco`, in a process of its own."""

    def __init__(self, endereco, log=None):
        self.endereco = endereco
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=endereco)
        saida = open(log, "ab") if log else subprocess.DEVNULL
        self.processo = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--session", "-t", os.path.abspath(__file__)],
            env=env, stdout=saida, stderr=subprocess.STDOUT, start_new_session=True)
        if log:
            saida.close()
        self.barramento = conectar(endereco)
        try:
            esperar(lambda: self.processo.poll() is not None or _tem_dono(self.barramento, VIGIA),
                    motivo="o vigia da bandeja no barramento")
            if self.processo.poll() is not None:
                raise RuntimeError("o vigia da bandeja terminou ao iniciar")
            self.mock = dbus.Interface(self.barramento.get_object(VIGIA, CAMINHO_DO_VIGIA), MOCK)
        except Exception:
            self.parar()
            raise

    def itens(self):
        """The service names registered so far, in order."""
        obj = self.barramento.get_object(VIGIA, CAMINHO_DO_VIGIA)
        return [str(i) for i in obj.Get(VIGIA, "RegisteredStatusNotifierItems", dbus_interface=PROPRIEDADES)]

    def chamadas(self, metodo="RegisterStatusNotifierItem"):
        """The arguments of every call of `metodo`, in order."""
        return [[_python(a) for a in args] for _, nome, args in self.mock.GetCalls() if str(nome) == metodo]

    def esperar_item(self, nome=None, limite=15.0):
        """Waits until an item (the one named, or any) has registered; answers its name."""
        def achou():
            itens = self.itens()
            if nome is None:
                return itens[0] if itens else None
            return nome if nome in itens else None
        return esperar(achou, limite=limite, motivo=f"o item da bandeja {nome or ''} registrado")

    def parar(self):
        if self.processo.poll() is None:
            self.processo.terminate()
            try:
                self.processo.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.processo.kill()
                self.processo.wait()
        try:
            self.barramento.close()
        except Exception:
            pass


def _python(v):
    """dbus-python values to plain Python values."""
    if isinstance(v, dbus.Boolean):
        return bool(v)
    if isinstance(v, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64, dbus.Byte)):
        return int(v)
    if isinstance(v, dbus.Double):
        return float(v)
    if isinstance(v, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(v)
    if isinstance(v, dbus.Array) and v.signature == "y":
        return bytes(int(b) for b in v)
    if isinstance(v, dbus.ByteArray):
        return bytes(v)
    if isinstance(v, (dbus.Array, list)):
        return [_python(x) for x in v]
    if isinstance(v, (dbus.Struct, tuple)):
        return tuple(_python(x) for x in v)
    if isinstance(v, (dbus.Dictionary, dict)):
        return {str(k): _python(x) for k, x in v.items()}
    return v


def _servico_e_caminho(servico):
    # A registration may be "name" or "name/path".
    if "/" in servico:
        nome, resto = servico.split("/", 1)
        return nome, "/" + resto
    return servico, CAMINHO_DO_ITEM


def _item(barramento, servico):
    nome, caminho = _servico_e_caminho(servico)
    return barramento.get_object(nome, caminho, introspect=False)


def propriedades(endereco, servico):
    """Every property of the item, as plain Python values."""
    b = conectar(endereco)
    try:
        return _python(_item(b, servico).GetAll(ITEM, dbus_interface=PROPRIEDADES))
    finally:
        b.close()


def icone(endereco, servico):
    """The item's first IconPixmap as (width, height, RGBA bytes)."""
    pixmaps = propriedades(endereco, servico)["IconPixmap"]
    if not pixmaps:
        return None
    largura, altura, argb = pixmaps[0]
    rgba = bytearray()
    for i in range(0, len(argb), 4):
        a, r, g, b_ = argb[i:i + 4]
        rgba += bytes((r, g, b_, a))
    return largura, altura, bytes(rgba)


def dica(endereco, servico):
    """The tooltip's title."""
    return propriedades(endereco, servico)["ToolTip"][2]


def _menu(barramento, servico):
    nome, _ = _servico_e_caminho(servico)
    caminho = _item(barramento, servico).Get(ITEM, "Menu", dbus_interface=PROPRIEDADES)
    return barramento.get_object(nome, caminho, introspect=False)


def layout_do_menu(endereco, servico):
    """The menu's items in order: [{"id", "label", "enabled", "visible", ...}]."""
    b = conectar(endereco)
    try:
        _, raiz = _menu(b, servico).GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
        itens = []
        for filho in raiz[2]:
            ident, props, _ = filho
            item = {"id": int(ident)}
            item.update(_python(props))
            item.setdefault("enabled", True)
            item.setdefault("visible", True)
            itens.append(item)
        return itens
    finally:
        b.close()


def _metodo_do_item(endereco, servico, metodo, *args):
    b = conectar(endereco)
    try:
        getattr(_item(b, servico), metodo)(*args, dbus_interface=ITEM)
    finally:
        b.close()


def ativar(endereco, servico, x=0, y=0):
    """The panel's primary (left) click."""
    _metodo_do_item(endereco, servico, "Activate", dbus.Int32(x), dbus.Int32(y))


def ativar_secundario(endereco, servico, x=0, y=0):
    _metodo_do_item(endereco, servico, "SecondaryActivate", dbus.Int32(x), dbus.Int32(y))


def menu_de_contexto(endereco, servico, x=0, y=0):
    _metodo_do_item(endereco, servico, "ContextMenu", dbus.Int32(x), dbus.Int32(y))


def rolar(endereco, servico, delta=1, orientacao="vertical"):
    _metodo_do_item(endereco, servico, "Scroll", dbus.Int32(delta), orientacao)


def clicar_no_menu(endereco, servico, alvo):
    """Clicks the menu item whose label or dbusmenu id is `alvo`."""
    itens = layout_do_menu(endereco, servico)
    ids = [i["id"] for i in itens if i["id"] == alvo or i.get("label") == alvo]
    if not ids:
        raise KeyError(f"nenhum item {alvo!r} no menu: {itens!r}")
    b = conectar(endereco)
    try:
        _menu(b, servico).Event(dbus.Int32(ids[0]), "clicked", dbus.Int32(0, variant_level=1),
                                dbus.UInt32(0), dbus_interface=MENU)
    finally:
        b.close()


def _verificar(nome):
    """Self-check against a running item (used by the back end's unit test)."""
    endereco = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    vigia = Vigia(endereco)
    try:
        registrado = vigia.esperar_item(nome)
        props = propriedades(endereco, registrado)
        relato = {
            "itens": vigia.itens(),
            "chamadas": vigia.chamadas(),
            "Id": props["Id"],
            "Title": props["Title"],
            "Status": props["Status"],
            "Category": props["Category"],
            "ItemIsMenu": props["ItemIsMenu"],
            "Menu": props["Menu"],
            "dica": dica(endereco, registrado),
            "icone": list(icone(endereco, registrado)[:2]) + [icone(endereco, registrado)[2].hex()],
            "menu": [[i["label"], i["enabled"], i["visible"]] for i in layout_do_menu(endereco, registrado)],
        }
        print(json.dumps(relato), flush=True)
        ativar(endereco, registrado, 3, 4)
        clicar_no_menu(endereco, registrado, "Sair")
    finally:
        vigia.parar()
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "verificar":
        sys.exit(_verificar(sys.argv[2]))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
