// One running instance per user: the first launch owns a name on the
// session bus; a later launch hands its arguments and working folder to
// the owner and is told to end.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/resultado.h"

namespace shell::gtk {

// True when the peer `remetente` on the bus runs as this process's user.
bool remetente_do_mesmo_usuario(GDBusConnection* conexao, const char* remetente);

class InstanciaUnica {
 public:
  using AoAbrir = std::function<void(std::vector<std::string> argumentos, std::string pasta)>;

  // `conexao`: the session bus. `identificador`: the application's
  // ("com.vandrel.app"); the bus name is that + ".Instancia".
  InstanciaUnica(GDBusConnection* conexao, std::string identificador, AoAbrir ao_abrir);
  ~InstanciaUnica();
  InstanciaUnica(const InstanciaUnica&) = delete;
  InstanciaUnica& operator=(const InstanciaUnica&) = delete;

  // True: this process is the running instance; `ao_abrir` is then called
  // for every later launch, on the main context that was the thread's
  // default here (the window thread). False: the running instance has the
  // arguments and this process should end with code 0. An error when the
  // bus refuses the name or the object.
  Resultado<bool> adquirir(const std::vector<std::string>& argumentos, const std::string& pasta);

  const std::string& nome() const { return nome_; }
  const std::string& caminho() const { return caminho_; }

 private:
  static void ao_chamar(GDBusConnection*, const gchar* remetente, const gchar*, const gchar*, const gchar* metodo,
                        GVariant* parametros, GDBusMethodInvocation* invocacao, gpointer dados);
  Resultado<void> exportar();
  void retirar();

  GDBusConnection* conexao_;
  std::string nome_;
  std::string caminho_;
  AoAbrir ao_abrir_;
  guint registro_ = 0;
  bool dono_ = false;
};

}  // namespace shell::gtk
