"""The tests' own surroundings: the private bus starts none of the
programs installed on the machine, and a harness port already taken is
named with the setting that moves it."""

import os
import socket

import pytest

from harness import Ambiente, Driver, PORTA_DO_HARNESS


def test_o_barramento_privado_nao_inicia_servicos_instalados(tmp_path, monkeypatch):
    # A notification daemon installed where the desktop's session bus finds
    # its services (XDG_DATA_DIRS), as dunst or xfce4-notifyd would be.
    marca = tmp_path / "iniciado"
    servicos = tmp_path / "dados" / "dbus-1" / "services"
    servicos.mkdir(parents=True)
    (servicos / "org.freedesktop.Notifications.service").write_text(
        "[D-BUS Service]\nName=org.freedesktop.Notifications\n"
        f"Exec=/bin/sh -c 'touch {marca}; sleep 30'\n")
    monkeypatch.setenv("XDG_DATA_DIRS", f"{tmp_path / 'dados'}:{os.environ.get('XDG_DATA_DIRS', '/usr/share')}")
    import dbus
    a = Ambiente(gerenciador=False)
    try:
        barramento = dbus.bus.BusConnection(a.env["DBUS_SESSION_BUS_ADDRESS"])
        assert [str(n) for n in barramento.list_activatable_names()] == ["org.freedesktop.DBus"]
        with pytest.raises(dbus.exceptions.DBusException) as erro:
            barramento.call_blocking("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                     "org.freedesktop.Notifications", "GetServerInformation", "", [], timeout=10)
        assert erro.value.get_dbus_name() == "org.freedesktop.DBus.Error.ServiceUnknown"
        assert not marca.exists()
        barramento.close()
    finally:
        a.fechar()


def test_porta_do_harness_ocupada_nomeia_a_porta_e_o_ajuste():
    with socket.socket() as ocupante:
        ocupante.bind(("127.0.0.1", PORTA_DO_HARNESS))
        ocupante.listen()
        with pytest.raises(RuntimeError) as erro:
            Driver()
    texto = str(erro.value)
    assert f"porta {PORTA_DO_HARNESS}" in texto
    assert "-DVANDREL_TEST_SERVICE_ORIGIN=" in texto
