/*
 * Keeps per-origin microphone and camera decisions as a JSON object and serves them from an
 * in-memory map. The encoder skips every entry that the decoder would refuse, and the decoder
 * rejects a whole text on any unexpected shape, so a file written here always reads back.
 * ArquivoDeDecisoes loads lazily on its first decisao or definir, under its mutex. Each definir
 * rewrites the whole file through a temporary file, fsync, rename and a folder fsync. When the
 * file is damaged or cannot be written, the map still serves for the session and stderr gets one
 * message.
 */
#include "media/decisoes_de_midia.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace vandrel {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using shell::DecisaoDeMidia;
using shell::TipoDeMidia;

namespace {

constexpr std::string_view kMicrofone = "microfone";
constexpr std::string_view kCamera = "camera";
constexpr std::string_view kPermitida = "permitida";
constexpr std::string_view kBloqueada = "bloqueada";
constexpr std::size_t kTamanhoMaximoDaOrigem = 2048;

// Any kind that is not Microfone is named as the camera.
std::string_view nome_do_tipo(TipoDeMidia t) { return t == TipoDeMidia::Microfone ? kMicrofone : kCamera; }

// An origin is printable ASCII without blanks.
bool origem_valida(std::string_view o) {
  // A space (0x20), a control byte or any byte of 0x7F and above fails. With a signed char, bytes
  // from 0x80 up are negative and fail the first test, so "localhöst" is refused either way.
  if (o.empty() || o.size() > kTamanhoMaximoDaOrigem) return false;
  for (char c : o) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

bool escrever_tudo(int fd, const std::string& texto) {
  // Partial writes are resumed from where they stopped, and EINTR is retried. Any other negative
  // return, or a zero, gives up with false.
  std::size_t feito = 0;
  while (feito < texto.size()) {
    const ssize_t n = ::write(fd, texto.data() + feito, texto.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    feito += static_cast<std::size_t>(n);
  }
  return true;
}

constexpr std::string_view kSufixoTemporario = ".XXXXXX";

// Temporary files an earlier write left when it was killed before its
// rename: "<file>.XXXXXX" beside the file. One host writes the file at a
// time (single instance), so none of them is still being written.
void remover_temporarios_velhos(const fs::path& destino) {
  // For "decisoes-de-midia.json" a name matches only as the prefix "decisoes-de-midia.json." plus
  // exactly six alphanumerics, the length of ".XXXXXX" less its dot. So ".a1B2c3" is removed and
  // ".bak" is kept.
  const std::string prefixo = destino.filename().string() + ".";
  std::error_code erro;
  // The error_code forms keep exceptions out; an error while listing simply ends the scan.
  for (fs::directory_iterator it(destino.parent_path(), erro), fim; !erro && it != fim; it.increment(erro)) {
    const std::string nome = it->path().filename().string();
    if (nome.size() != prefixo.size() + kSufixoTemporario.size() - 1 || nome.compare(0, prefixo.size(), prefixo) != 0 ||
        !std::all_of(nome.begin() + static_cast<std::ptrdiff_t>(prefixo.size()), nome.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; })) {
      continue;
    }
    std::error_code e;
    // symlink_status, so a link or a folder bearing such a name is never followed or removed.
    if (fs::is_regular_file(it->symlink_status(e))) ::unlink(it->path().c_str());
  }
}

// A temporary file beside the destination, flushed to the disk, then renamed
// over it: a kill at any moment leaves the old file or the new one whole.
bool gravar_atomicamente(const fs::path& destino, const std::string& texto,
                         const std::function<void(std::string_view)>& ao_gravar) {
  std::error_code erro;
  // A failure here is not checked; it shows up as mkstemp failing.
  fs::create_directories(destino.parent_path(), erro);
  remover_temporarios_velhos(destino);
  std::string modelo = destino.string() + std::string(kSufixoTemporario);
  // mkstemp needs a writable, NUL-terminated buffer and replaces the X's in place, so afterwards
  // nome holds the real name for the rename and the unlink.
  std::vector<char> nome(modelo.begin(), modelo.end());
  nome.push_back('\0');
  const int fd = ::mkstemp(nome.data());
  if (fd < 0) return false;
  bool ok = escrever_tudo(fd, texto) && ::fsync(fd) == 0;
  // close runs even after a failed write, so the descriptor is never leaked, while a failure from
  // either step is kept.
  ok = ::close(fd) == 0 && ok;
  if (ok && ao_gravar) ao_gravar("antes");
  if (ok) ok = ::rename(nome.data(), destino.c_str()) == 0;
  // A failed write or rename unlinks the temporary, so a failure leaves no stray file beside the
  // destination.
  if (!ok) {
    ::unlink(nome.data());
    return false;
  }
  if (ao_gravar) ao_gravar("depois");
  // The rename itself reaches the disk with the folder's entry.
  const int pasta = ::open(destino.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename has already happened, so a folder that cannot be opened or synced does not turn the
  // result into a failure.
  if (pasta >= 0) {
    (void)::fsync(pasta);
    ::close(pasta);
  }
  return true;
}

}  // namespace

std::string codificar_decisoes(const MapaDeDecisoes& mapa) {
  Json raiz = Json::object();
  for (const auto& [chave, decisao] : mapa) {
    // An entry the decoder would refuse must not spoil the whole file.
    if (decisao == DecisaoDeMidia::Perguntar || !origem_valida(chave.first)) continue;
    raiz[chave.first][std::string(nome_do_tipo(chave.second))] =
        std::string(decisao == DecisaoDeMidia::Permitida ? kPermitida : kBloqueada);
  }
  // An indent of one space and ASCII-only output (non-ASCII is escaped), then a final newline.
  return raiz.dump(1, ' ', true) + "\n";
}

std::optional<MapaDeDecisoes> decodificar_decisoes(std::string_view texto) {
  // The size is checked before parsing, so an oversized text is never parsed.
  if (texto.size() > kTamanhoMaximoDasDecisoes) return std::nullopt;
  // Parsing runs without exceptions, so bad JSON, including trailing text, comes back as a
  // discarded value.
  Json raiz = Json::parse(texto.begin(), texto.end(), nullptr, false);
  if (raiz.is_discarded() || !raiz.is_object()) return std::nullopt;
  MapaDeDecisoes mapa;
  for (const auto& [origem, tipos] : raiz.items()) {
    // One bad entry rejects the whole text, not just that entry. An origin with an empty object
    // adds nothing.
    if (!origem_valida(origem) || !tipos.is_object()) return std::nullopt;
    for (const auto& [nome, valor] : tipos.items()) {
      if (!valor.is_string()) return std::nullopt;
      TipoDeMidia tipo = TipoDeMidia::Microfone;
      if (nome == kMicrofone) {
        tipo = TipoDeMidia::Microfone;
      } else if (nome == kCamera) {
        tipo = TipoDeMidia::Camera;
      } else {
        return std::nullopt;
      }
      const auto& v = valor.get_ref<const std::string&>();
      DecisaoDeMidia d = DecisaoDeMidia::Perguntar;
      if (v == kPermitida) {
        d = DecisaoDeMidia::Permitida;
      } else if (v == kBloqueada) {
        d = DecisaoDeMidia::Bloqueada;
      } else {
        return std::nullopt;
      }
      mapa[{origem, tipo}] = d;
    }
  }
  return mapa;
}

ArquivoDeDecisoes::ArquivoDeDecisoes(std::optional<fs::path> caminho, std::function<void(std::string_view)> ao_gravar)
    : caminho_(std::move(caminho)), ao_gravar_(std::move(ao_gravar)) {}

void ArquivoDeDecisoes::carregar() {
  // The flag is set before any reading, so a damaged file is read and reported once per object,
  // and later calls use mapa_ as it stands.
  if (carregado_) return;
  carregado_ = true;
  if (!caminho_) return;
  std::error_code erro;
  // A path that does not exist means nothing decided, with no message. symlink_status counts a
  // dangling link as present, and it then fails as unreadable below.
  if (!fs::exists(fs::symlink_status(*caminho_, erro))) return;
  std::string texto;
  bool lido = false;
  // A folder, a file larger than the limit or a stat error leaves lido false, which takes the same
  // path as damaged text.
  if (fs::is_regular_file(*caminho_, erro) && fs::file_size(*caminho_, erro) <= kTamanhoMaximoDasDecisoes && !erro) {
    std::ifstream f(*caminho_, std::ios::binary);
    texto.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    lido = !f.bad();
  }
  auto mapa = lido ? decodificar_decisoes(texto) : std::nullopt;
  if (!mapa) {
    std::fprintf(stderr, "[midia] the media decisions in %s are damaged or unreadable: nothing counts as decided\n",
                 caminho_->c_str());
    return;
  }
  // The loaded map replaces mapa_ only when the whole file decodes.
  mapa_ = std::move(*mapa);
}

bool ArquivoDeDecisoes::gravar() {
  // Without a path the answer is false with no message, and the decisions stay in memory.
  if (!caminho_) return false;
  if (gravar_atomicamente(*caminho_, codificar_decisoes(mapa_), ao_gravar_)) return true;
  // The warning is printed only on the first failed write of this object.
  if (!avisou_da_gravacao_) {
    avisou_da_gravacao_ = true;
    std::fprintf(stderr, "[midia] cannot write %s (%s): media decisions last for this session only\n",
                 caminho_->c_str(), std::strerror(errno));
  }
  return false;
}

DecisaoDeMidia ArquivoDeDecisoes::decisao(const std::string& origem, TipoDeMidia tipo) {
  std::lock_guard<std::mutex> trava(mutex_);
  carregar();
  auto it = mapa_.find({origem, tipo});
  // An origin and kind with no entry is "ask".
  return it == mapa_.end() ? DecisaoDeMidia::Perguntar : it->second;
}

bool ArquivoDeDecisoes::definir(const std::string& origem, const std::vector<TipoDeMidia>& tipos,
                                DecisaoDeMidia decisao) {
  std::lock_guard<std::mutex> trava(mutex_);
  carregar();
  for (auto tipo : tipos) {
    // "Ask" removes the entry, because the map keeps only allowed and blocked kinds.
    if (decisao == DecisaoDeMidia::Perguntar) {
      mapa_.erase({origem, tipo});
    } else {
      mapa_[{origem, tipo}] = decisao;
    }
  }
  // One rewrite for all the kinds: a kill leaves all of them or none.
  return gravar();
}

}  // namespace vandrel
