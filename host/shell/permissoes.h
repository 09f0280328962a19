// The web views' media permissions: which page may use the microphone, the
// camera and the screen. The decisions on the microphone and the camera are
// kept per origin by a store the host hands the shell; the shell asks the
// user when nothing is decided yet.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The kinds whose decision is remembered.
enum class TipoDeMidia { Microfone, Camera };

enum class DecisaoDeMidia { Perguntar, Permitida, Bloqueada };

// The per-origin decisions; called on the window thread only.
class DecisoesDeMidia {
 public:
  virtual ~DecisoesDeMidia() = default;
  virtual DecisaoDeMidia decisao(const std::string& origem, TipoDeMidia tipo) = 0;
  // Sets every kind of `tipos` at once: kept for the session at least;
  // false when it could not be kept on disk.
  virtual bool definir(const std::string& origem, const std::vector<TipoDeMidia>& tipos, DecisaoDeMidia decisao) = 0;
};

// What one request of a page asks for.
struct PedidoDeMidia {
  bool microfone = false;
  bool camera = false;
  bool tela = false;  // display capture
};

struct VereditoDeMidia {
  enum class Tipo { Permitir, Negar, Perguntar };
  Tipo tipo = Tipo::Negar;
  // Perguntar: the kinds not decided yet, which the user is asked about.
  std::vector<TipoDeMidia> a_perguntar;
};

// `pagina_local`: the request comes from a page of the local content origin
// in a window that carries the bridge; every other page is refused without
// a prompt. The screen is allowed to local pages (the desktop's own picker
// asks the user) and never remembered. Without a store nothing is decided.
VereditoDeMidia decidir_pedido_de_midia(bool pagina_local, const std::string& origem, const PedidoDeMidia& pedido,
                                        DecisoesDeMidia* decisoes);

// The prompt's text, naming the origin and what it wants ("microfone",
// "câmera", "microfone e câmera").
std::string texto_da_pergunta(std::string_view origem, const std::vector<TipoDeMidia>& tipos);

enum class EscolhaDoUsuario { Permitir, Bloquear, Fechou };

// Remembers the user's choice on `tipos` (a prompt closed without a choice
// remembers nothing); answers whether the request is allowed.
bool registrar_escolha(EscolhaDoUsuario escolha, const std::string& origem, const std::vector<TipoDeMidia>& tipos,
                       DecisoesDeMidia* decisoes);

inline constexpr std::string_view kPermitir = "Permitir";
inline constexpr std::string_view kBloquear = "Bloquear";

}  // namespace shell
