/*
 * Points an update's launcher entry at the install folder: the .desktop file under nova is loaded
 * as a key file, its Exec line is replaced by one built from destino's executable, and TryExec
 * follows only if the entry already has it. The file is then saved back in place under nova, never
 * into destino. Comments and translations are kept on load, so the rewrite changes only those
 * keys.
 */
#include "shell/gtk/lancador_instalado.h"

#include <glib.h>

#include "shell/gtk/inicio_com_login.h"

namespace shell::gtk {

Resultado<void> apontar_lancador(const std::filesystem::path& nova, const PastaDeInstalacao& destino,
                                 const std::string& identificador) {
  const auto entrada = nova / "share" / "applications" / (identificador + ".desktop");
  constexpr const char* kGrupo = "Desktop Entry";
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> k(g_key_file_new(), &g_key_file_free);
  GError* erro = nullptr;
  if (!g_key_file_load_from_file(k.get(), entrada.c_str(),
                                 GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &erro)) {
    std::string t = erro ? erro->message : "unreadable";
    g_clear_error(&erro);
    return falha("the update holds no readable launcher entry share/applications/" + identificador + ".desktop: " + t);
  }
  // The executable as the entry will name it: the install folder joined with the executable's path
  // inside it.
  const std::string executavel = (destino.pasta / destino.executavel_relativo).string();
  g_key_file_set_string(k.get(), kGrupo, "Exec", linha_de_exec({executavel}).c_str());
  // An entry without TryExec is left without one, rather than gaining the key.
  if (g_key_file_has_key(k.get(), kGrupo, "TryExec", nullptr)) {
    g_key_file_set_string(k.get(), kGrupo, "TryExec", executavel.c_str());
  }
  if (!g_key_file_save_to_file(k.get(), entrada.c_str(), &erro)) {
    std::string t = erro ? erro->message : "unwritable";
    g_clear_error(&erro);
    return falha("the update's launcher entry could not be written: " + t);
  }
  return {};
}

}  // namespace shell::gtk
