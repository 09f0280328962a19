// The wire form of a page channel on the local content origin: the page
// opens one streaming response per channel at a reserved path and reads
// the host's messages from it, each framed by its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace shell {

// The page names a channel in command arguments by this text and its id.
inline constexpr std::string_view kPrefixoDoValorDoCanal = "__CANAL__:";
// The channel's stream: this path and the id, on the local content origin.
inline constexpr std::string_view kPrefixoDoCaminhoDoCanal = "/__canal__/";
// First bytes of every channel stream; then frames of a 32-bit little-endian
// length and that many bytes.
inline constexpr uint8_t kPreambuloDoCanal[4] = {'V', 'C', 'N', '1'};
// The page refuses a longer frame; the host never sends one.
inline constexpr size_t kMaximoDaMensagemDoCanal = size_t{16} << 20;
// The response header that names the stream to the page, which names it
// back in its consumption reports.
inline constexpr const char* kCabecalhoDoFluxo = "Vandrel-Fluxo";

// The id of "__CANAL__:<decimal>"; nothing for anything else.
std::optional<uint64_t> canal_do_valor(std::string_view valor);
// The id of the path "/__canal__/<decimal>"; nothing for anything else.
std::optional<uint64_t> canal_do_caminho(std::string_view caminho);

// Appends one message as a frame; false (nothing appended) when it is
// longer than a frame may be.
bool enquadrar(std::vector<uint8_t>& saida, const uint8_t* dados, size_t tamanho);

// What the page interface reports of one stream: all it has handed to the
// page's code so far, in bytes of frames (each length header counted).
struct RelatoDeConsumo {
  uint64_t canal = 0;
  uint64_t fluxo = 0;
  uint64_t consumido = 0;
};
// "<channel id>:<stream>:<consumed>", each a decimal as the page writes it;
// nothing for anything else.
std::optional<RelatoDeConsumo> relato_de_consumo(std::string_view texto);

// One stream's frames sent against those the page consumed. WebKit takes a
// response body as fast as it is written, whether the page reads or not:
// only the page's own reports say what is really gone.
class ContagemDoCanal {
 public:
  // More than this sent and not consumed ends the channel: a page that
  // stopped reading must not make the host or the engine grow without bound.
  static constexpr uint64_t kLimite = uint64_t{8} << 20;
  explicit ContagemDoCanal(uint64_t limite = kLimite) : limite_(limite) {}

  // Counts a frame of `bytes` as sent; false (nothing counted) when it would
  // leave more than the limit unconsumed.
  bool enviar(uint64_t bytes);

  enum class Relato {
    Aceito,
    Ignorado,   // not past the last report: out of order or repeated
    Impossivel  // more than was ever sent: the reader's count cannot be trusted
  };
  Relato relatar(uint64_t consumido);

  uint64_t enviado() const { return enviado_; }
  uint64_t consumido() const { return consumido_; }
  uint64_t nao_consumido() const { return enviado_ - consumido_; }

 private:
  uint64_t limite_;
  uint64_t enviado_ = 0;
  uint64_t consumido_ = 0;
};

}  // namespace shell
