// The global-shortcut module's commands for the page ("global-shortcut|...").
//
// Arguments, by command:
//   register        {"shortcuts": [accelerator, ...], "handler": page channel}
//   unregister_all  none
// An accelerator is modifiers (CommandOrControl, Ctrl or Control, Shift, Alt
// or Option, Super or Meta) and then one key, joined by "+", in any case.
// Each press and each release of a registered shortcut sends the handler one
// message: the UTF-8 text of {"shortcut": the accelerator as registered,
// "state": "Pressed" or "Released"}. A call whose accelerator cannot be read
// or grabbed registers none of its shortcuts. A shortcut registered again
// goes to the newer handler; one whose page is gone is let go.
#pragma once

#include <memory>

#include "shell/ponte.h"
#include "shell/teclas_globais.h"

namespace shell {

void registrar_modulo_de_atalhos(Ponte& ponte, std::shared_ptr<TeclasGlobais> teclas);

}  // namespace shell
