// The microphone and camera decisions per origin, kept in one small file in
// the host folder and written whole and atomically at every change.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/permissoes.h"

namespace vandrel {

inline constexpr std::string_view kArquivoDeDecisoesDeMidia = "decisoes-de-midia.json";
// A file larger than this is not ours.
inline constexpr std::size_t kTamanhoMaximoDasDecisoes = 64 * 1024;

// Only allowed and blocked kinds are kept; "ask" is the absence of an entry.
using MapaDeDecisoes = std::map<std::pair<std::string, shell::TipoDeMidia>, shell::DecisaoDeMidia>;

// The file's text: {"<origin>": {"microfone": "permitida", "camera": "bloqueada"}}.
std::string codificar_decisoes(const MapaDeDecisoes& mapa);
// Nothing for anything that is not exactly such a text.
std::optional<MapaDeDecisoes> decodificar_decisoes(std::string_view texto);

class ArquivoDeDecisoes : public shell::DecisoesDeMidia {
 public:
  // Without a path the decisions last for the session only. The file is
  // read at the first use. `ao_gravar` (test builds) is called at each write
  // with "antes" once the new text is on the disk under its temporary name,
  // and "depois" once it has replaced the file.
  explicit ArquivoDeDecisoes(std::optional<std::filesystem::path> caminho,
                             std::function<void(std::string_view fase)> ao_gravar = {});

  shell::DecisaoDeMidia decisao(const std::string& origem, shell::TipoDeMidia tipo) override;
  bool definir(const std::string& origem, const std::vector<shell::TipoDeMidia>& tipos,
               shell::DecisaoDeMidia decisao) override;

 private:
  void carregar();
  bool gravar();

  std::mutex mutex_;
  std::optional<std::filesystem::path> caminho_;
  std::function<void(std::string_view)> ao_gravar_;
  bool carregado_ = false;
  bool avisou_da_gravacao_ = false;
  MapaDeDecisoes mapa_;
};

}  // namespace vandrel
