/*
 * Reads minisign public-key files and .minisig signature files and verifies signatures with
 * libsodium's Ed25519. Both readers split text with linha and decode with decodificar_base64. They
 * then check fixed sizes and the two-byte algorithm tag before copying bytes into fixed arrays.
 * verificar_assinatura checks the key id, then the signature over the file or over its BLAKE2b-512
 * digest, and finally calls verificar_comentario_confiavel for the global signature. libsodium is
 * initialised on first use through iniciar_sodium.
 */
#include "shell/atualizador/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace shell {

namespace {

bool iniciar_sodium() {
  // A function-local static, so sodium_init runs once, on the first call, and its outcome is
  // cached for all later calls.
  static const bool pronto = sodium_init() >= 0;
  return pronto;
}

// Strict standard base64 with padding; nothing for anything else.
std::optional<std::string> decodificar_base64(std::string_view texto) {
  // Accepts only padded base64 whose length is a multiple of 4; an empty text gives nothing.
  if (texto.empty() || texto.size() % 4 != 0 || !iniciar_sodium()) return std::nullopt;
  // Three bytes per four characters is the upper bound: 100 characters allow 75 bytes. The real
  // count comes back in tamanho, so padding shortens the result, e.g. to 74.
  std::string bytes(texto.size() / 4 * 3, '\0');
  size_t tamanho = 0;
  // The ignore argument is nullptr, so no character, including a newline, is skipped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), texto.data(), texto.size(),
                        nullptr, &tamanho, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(tamanho);
  return bytes;
}

// One line without its end ("\n" or "\r\n"); the rest after it.
std::optional<std::string_view> linha(std::string_view& resto) {
  // Only an empty rest stops the iteration. "a\n" yields "a" and then nothing; "a\n\n" yields "a"
  // and then "".
  if (resto.empty()) return std::nullopt;
  const size_t fim = resto.find('\n');
  std::string_view l = resto.substr(0, fim);
  // A last line without a newline takes the whole rest.
  resto = fim == std::string_view::npos ? std::string_view() : resto.substr(fim + 1);
  // Removes a trailing CR so CRLF files read the same as LF files.
  if (l.ends_with('\r')) l.remove_suffix(1);
  return l;
}

constexpr std::string_view kComentario = "untrusted comment: ";
constexpr std::string_view kComentarioConfiavel = "trusted comment: ";

}  // namespace

std::optional<ChavePublica> ler_chave_publica(std::string_view base64) {
  auto arquivo = decodificar_base64(base64);
  if (!arquivo) return std::nullopt;
  std::string_view resto = *arquivo;
  auto comentario = linha(resto);
  auto linha_da_chave = linha(resto);
  // The file must hold exactly two lines. One final newline is allowed, but any further line, even
  // a blank one, leaves resto non-empty.
  if (!comentario || !linha_da_chave || !resto.empty() || !comentario->starts_with(kComentario)) return std::nullopt;
  auto chave = decodificar_base64(*linha_da_chave);
  // "Ed" (the signature algorithm), the 8-byte key id, the 32-byte key.
  if (!chave || chave->size() != 42 || chave->compare(0, 2, "Ed") != 0) return std::nullopt;
  ChavePublica resultado;
  resultado.comentario = std::string(comentario->substr(kComentario.size()));
  // Byte layout: tag at 0..1, key id at 2..9, public key at 10..41.
  std::copy_n(chave->begin() + 2, 8, resultado.id.begin());
  std::copy_n(chave->begin() + 10, 32, resultado.chave.begin());
  return resultado;
}

Resultado<Assinatura> ler_assinatura(std::string_view texto) {
  const std::string ruim = "the update's signature is not a minisign signature file: ";
  std::string_view resto = texto;
  auto comentario = linha(resto);
  auto linha_da_assinatura = linha(resto);
  auto confiavel = linha(resto);
  auto linha_global = linha(resto);
  // The four lines are read in order; a shorter text fails here.
  if (!comentario || !linha_da_assinatura || !confiavel || !linha_global) return falha(ruim + "it has fewer than four lines");
  // After the fourth line only blank lines may follow.
  while (auto mais = linha(resto)) {
    if (!mais->empty()) return falha(ruim + "it has more than four lines");
  }
  if (!comentario->starts_with(kComentario)) return falha(ruim + "the first line is no untrusted comment");
  if (!confiavel->starts_with(kComentarioConfiavel)) return falha(ruim + "the third line is no trusted comment");
  auto bytes = decodificar_base64(*linha_da_assinatura);
  // 74 bytes = 2 tag + 8 key id + 64 signature.
  if (!bytes || bytes->size() != 74) return falha(ruim + "the signature line is not 74 bytes of base64");
  Assinatura a;
  // "ED" marks a signature over the file's digest, "Ed" one over the file itself, which leaves
  // pre_hash false; any other tag is refused.
  if (bytes->compare(0, 2, "ED") == 0) {
    a.pre_hash = true;
  } else if (bytes->compare(0, 2, "Ed") != 0) {
    return falha(ruim + "unknown signature algorithm");
  }
  std::copy_n(bytes->begin() + 2, 8, a.id.begin());
  std::copy_n(bytes->begin() + 10, 64, a.assinatura.begin());
  // The comment is kept without its prefix. That bare text is what the global signature covers in
  // verificar_comentario_confiavel.
  a.comentario_confiavel = std::string(confiavel->substr(kComentarioConfiavel.size()));
  auto global = decodificar_base64(*linha_global);
  if (!global || global->size() != 64) return falha(ruim + "the global signature is not 64 bytes of base64");
  std::copy_n(global->begin(), 64, a.assinatura_global.begin());
  return a;
}

// Two layers of base64: this decode yields the file text, whose lines ler_assinatura decodes
// again.
Resultado<Assinatura> ler_assinatura_em_base64(std::string_view base64) {
  auto texto = decodificar_base64(base64);
  if (!texto) return falha("the update's signature is not base64 text");
  return ler_assinatura(*texto);
}

Resultado<void> verificar_comentario_confiavel(const ChavePublica& chave, const Assinatura& assinatura) {
  if (!iniciar_sodium()) return falha("the signature library could not start");
  // The id is compared before any cryptography. A key with a matching id but different key bytes
  // only fails at the signature check.
  if (assinatura.id != chave.id) return falha("the update is signed with another key than this build trusts");
  // The signed message is the 64 signature bytes followed directly by the comment bytes, with no
  // separator.
  std::vector<uint8_t> global(assinatura.assinatura.begin(), assinatura.assinatura.end());
  global.insert(global.end(), assinatura.comentario_confiavel.begin(), assinatura.comentario_confiavel.end());
  if (crypto_sign_verify_detached(assinatura.assinatura_global.data(), global.data(), global.size(),
                                  chave.chave.data()) != 0) {
    return falha("the update's trusted comment does not match its global signature");
  }
  return {};
}

Resultado<void> verificar_assinatura(const ChavePublica& chave, const Assinatura& assinatura,
                                     std::span<const uint8_t> arquivo) {
  if (!iniciar_sodium()) return falha("the signature library could not start");
  if (assinatura.id != chave.id) return falha("the update is signed with another key than this build trusts");
  // crypto_generichash_BYTES_MAX is 64, giving the 512-bit unkeyed digest that "ED" signatures
  // cover.
  std::array<uint8_t, crypto_generichash_BYTES_MAX> resumo{};
  std::span<const uint8_t> mensagem = arquivo;
  if (assinatura.pre_hash) {
    crypto_generichash(resumo.data(), resumo.size(), arquivo.data(), arquivo.size(), nullptr, 0);
    mensagem = resumo;
  }
  if (crypto_sign_verify_detached(assinatura.assinatura.data(), mensagem.data(), mensagem.size(),
                                  chave.chave.data()) != 0) {
    return falha("the update's signature does not match the downloaded file");
  }
  // The global signature is checked only after the file signature matches, so a changed file is
  // reported before an edited comment.
  return verificar_comentario_confiavel(chave, assinatura);
}

}  // namespace shell
