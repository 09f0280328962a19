// The tray icon on the Linux desktop: a StatusNotifierItem with a
// com.canonical.dbusmenu menu on the session bus. The item registers with
// the StatusNotifierWatcher whenever one is (or later comes) on the bus.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/aplicacao.h"

namespace shell::gtk {

// RGBA rows to ARGB32 in network byte order, as IconPixmap carries them;
// empty when the pixel count does not match the size.
std::vector<uint8_t> para_argb32(const ImagemRgba& imagem);
// "Ctrl+Shift+Q" to dbusmenu's key list: {"Control", "Shift", "Q"}.
std::vector<std::string> teclas_do_atalho(const std::string& atalho);

class BandejaSni : public Bandeja, public std::enable_shared_from_this<BandejaSni> {
 public:
  static constexpr const char* kCaminhoDoItem = "/StatusNotifierItem";
  static constexpr const char* kCaminhoDoMenu = "/MenuBar";

  // Exports the item and its menu on `conexao` (the session bus) and owns
  // the name org.kde.StatusNotifierItem-<pid>-<n>. Call it on the window
  // thread: the bus calls are handled on the main context that is the
  // thread's default here, and the handlers of `definicao` run there. An
  // error when the objects or the name cannot be had; no watcher on the
  // bus is no error.
  static Resultado<std::shared_ptr<BandejaSni>> criar(Aplicacao& app, DefinicaoDeBandeja definicao,
                                                      GDBusConnection* conexao);
  ~BandejaSni() override;
  BandejaSni(const BandejaSni&) = delete;
  BandejaSni& operator=(const BandejaSni&) = delete;

  const std::string& id() const override { return definicao_.id; }
  Aplicacao& app() override { return app_; }
  // Changes ToolTip's title and emits NewToolTip; callable from any thread.
  Resultado<void> definir_dica(const std::string& dica) override;

  const std::string& nome_no_barramento() const { return nome_; }

 private:
  BandejaSni(Aplicacao& app, DefinicaoDeBandeja definicao, GDBusConnection* conexao);
  Resultado<void> iniciar();

  static void ao_chamar_item(GDBusConnection*, const gchar* remetente, const gchar*, const gchar*,
                             const gchar* metodo, GVariant* parametros, GDBusMethodInvocation* invocacao,
                             gpointer dados);
  static GVariant* propriedade_do_item(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar* nome, GError** erro, gpointer dados);
  static void ao_chamar_menu(GDBusConnection*, const gchar* remetente, const gchar*, const gchar*,
                             const gchar* metodo, GVariant* parametros, GDBusMethodInvocation* invocacao,
                             gpointer dados);
  static GVariant* propriedade_do_menu(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar* nome, GError** erro, gpointer dados);
  static void ao_aparecer_vigia(GDBusConnection*, const gchar*, const gchar* dono, gpointer dados);

  GVariant* dica_como_variante();
  GVariant* propriedades_do_elemento(int id, GVariant* nomes);
  GVariant* layout(int id, int profundidade, GVariant* nomes);
  bool existe(int id) const { return id >= 0 && static_cast<size_t>(id) <= definicao_.menu.size(); }
  void clicar(int id);
  void entregar(EventoDaBandeja evento);

  Aplicacao& app_;
  DefinicaoDeBandeja definicao_;
  GDBusConnection* conexao_;
  std::string nome_;
  std::string titulo_;
  std::vector<uint8_t> argb_;
  std::mutex mutex_dica_;
  std::string dica_;
  guint registro_item_ = 0;
  guint registro_menu_ = 0;
  guint vigia_ = 0;
  bool dono_do_nome_ = false;
};

}  // namespace shell::gtk
