/*
 * Turns the page's channel names and consumption reports into numbers and writes the host's
 * messages as length-prefixed frames. It also keeps a count for each stream of the bytes sent
 * against the bytes the page says it consumed, so more frames are refused once too much is unread.
 * Numbers are accepted only in the strict decimal form that decimal() checks.
 */
#include "shell/canal.h"

namespace shell {

namespace {

// A number as the page writes one: decimal digits without a leading zero,
// within 64 bits; no sign, no blank, nothing after them.
std::optional<uint64_t> decimal(std::string_view texto) {
  // An empty text, or a leading zero on more than one digit, is refused: "0" passes, while "07"
  // and "00" do not.
  if (texto.empty() || (texto.size() > 1 && texto[0] == '0')) return std::nullopt;
  uint64_t n = 0;
  for (char c : texto) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    // This is the overflow test before the multiply: n*10+d fits only while n <=
    // (UINT64_MAX-d)/10. "18446744073709551616" fails on its last digit.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<uint64_t> depois_de(std::string_view texto, std::string_view prefixo) {
  if (!texto.starts_with(prefixo)) return std::nullopt;
  return decimal(texto.substr(prefixo.size()));
}

}  // namespace

std::optional<uint64_t> canal_do_valor(std::string_view valor) { return depois_de(valor, kPrefixoDoValorDoCanal); }

std::optional<uint64_t> canal_do_caminho(std::string_view caminho) {
  return depois_de(caminho, kPrefixoDoCaminhoDoCanal);
}

bool enquadrar(std::vector<uint8_t>& saida, const uint8_t* dados, size_t tamanho) {
  if (tamanho > kMaximoDaMensagemDoCanal) return false;
  const auto n = static_cast<uint32_t>(tamanho);
  // The length goes first, least significant byte first, so 0x010203 becomes 03 02 01 00. The
  // 32-bit cast loses nothing because the 16 MiB maximum was checked above.
  const uint8_t cabecalho[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 24)};
  saida.insert(saida.end(), cabecalho, cabecalho + 4);
  if (tamanho > 0) saida.insert(saida.end(), dados, dados + tamanho);
  return true;
}

std::optional<RelatoDeConsumo> relato_de_consumo(std::string_view texto) {
  const auto a = texto.find(':');
  if (a == std::string_view::npos) return std::nullopt;
  const auto b = texto.find(':', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  // Each of the three pieces must be a strict decimal, so a third colon leaves "5:9" in the last
  // piece and is refused.
  auto canal = decimal(texto.substr(0, a));
  auto fluxo = decimal(texto.substr(a + 1, b - a - 1));
  auto consumido = decimal(texto.substr(b + 1));
  if (!canal || !fluxo || !consumido) return std::nullopt;
  return RelatoDeConsumo{*canal, *fluxo, *consumido};
}

bool ContagemDoCanal::enviar(uint64_t bytes) {
  // bytes > limite_ is tested first so that limite_ - bytes cannot wrap. The comparison is a
  // subtraction, never a sum that could overflow.
  if (bytes > limite_ || nao_consumido() > limite_ - bytes) return false;
  enviado_ += bytes;
  return true;
}

ContagemDoCanal::Relato ContagemDoCanal::relatar(uint64_t consumido) {
  // A report past everything sent is refused before the ordering test, so it never moves
  // consumido_.
  if (consumido > enviado_) return Relato::Impossivel;
  if (consumido <= consumido_) return Relato::Ignorado;
  consumido_ = consumido;
  return Relato::Aceito;
}

}  // namespace shell
