// The notification module's commands for the page ("notification|...").
//
// Arguments, by command:
//   notify, show            {"options": {"title": string, "body"?: string,
//                             "id"?: 32-bit integer, "channelId"?: string}}
//   batch                   {"notifications": [options, ...]}
//   cancel                  {"notifications": [id, ...]}
//   create_channel          {"channel": {"id": string, "name"?: string, ...}}
//   delete_channel          {"id": string}
//   the others              none
// Every toast is new and silent, under the application identifier. Toasts
// are shown at once: options asking for a schedule are refused, so nothing
// is ever pending. `get_active` lists the toasts still on screen.
#pragma once

#include "shell/ponte.h"

namespace shell {

void registrar_modulo_de_notificacao(Ponte& ponte);

}  // namespace shell
