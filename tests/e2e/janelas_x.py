"""Another program's top-level windows with exactly the class and title bytes
a test gives (python3-xlib): `python3 janelas_x.py "<list of dicts>"`.

Each dict: "classe" (bytes, the class string of WM_CLASS), "titulo" (bytes of
_NET_WM_NAME as UTF8_STRING), "wm_name" (bytes of WM_NAME as STRING),
"mapear" (default True). Prints the window ids, one line, in order; a line
"mapear <id>" on standard input maps that window; the windows live until
standard input closes."""

import ast
import sys

from Xlib import X, Xatom, display


def main(casos):
    d = display.Display()
    tela = d.screen()
    utf8 = d.intern_atom("UTF8_STRING")
    net_wm_name = d.intern_atom("_NET_WM_NAME")
    janelas = []
    for i, caso in enumerate(casos):
        j = tela.root.create_window(40 + 30 * i, 40 + 30 * i, 240, 40, 0, tela.root_depth, X.InputOutput,
                                    X.CopyFromParent, background_pixel=tela.white_pixel)
        if "classe" in caso:
            j.change_property(Xatom.WM_CLASS, Xatom.STRING, 8, b"janela-de-teste\0" + caso["classe"] + b"\0")
        if "titulo" in caso:
            j.change_property(net_wm_name, utf8, 8, caso["titulo"])
        if "wm_name" in caso:
            j.change_property(Xatom.WM_NAME, Xatom.STRING, 8, caso["wm_name"])
        if caso.get("mapear", True):
            j.map()
        janelas.append(j)
    d.sync()
    print(" ".join(str(j.id) for j in janelas), flush=True)
    for linha in sys.stdin:
        comando, _, ident = linha.partition(" ")
        if comando == "mapear":
            d.create_resource_object("window", int(ident)).map()
            d.sync()
    d.close()


if __name__ == "__main__":
    main(ast.literal_eval(sys.argv[1]))
