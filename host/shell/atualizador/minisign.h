// Minisign keys and signatures: the updater checks every downloaded update
// against the public key the host was built with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/resultado.h"

namespace shell {

// A minisign public-key file (comment line, key line), base64-encoded as a
// whole.
struct ChavePublica {
  std::string comentario;
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, 32> chave{};
};
std::optional<ChavePublica> ler_chave_publica(std::string_view base64);

// A minisign signature file (.minisig): untrusted comment, signature line,
// trusted comment, global signature.
struct Assinatura {
  bool pre_hash = false;  // "ED": the signature is over the file's BLAKE2b-512
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, 64> assinatura{};
  std::string comentario_confiavel;
  std::array<uint8_t, 64> assinatura_global{};
};
// The file's text as it stands.
Resultado<Assinatura> ler_assinatura(std::string_view texto);
// The file's text base64-encoded (as the update manifest carries it).
Resultado<Assinatura> ler_assinatura_em_base64(std::string_view base64);

// Key id and the global signature over the signature and the trusted
// comment: the comment is the signer's, whatever the file.
Resultado<void> verificar_comentario_confiavel(const ChavePublica& chave, const Assinatura& assinatura);

// Key id, the signature over the file and the global signature over the
// signature and the trusted comment; an error names what did not match.
Resultado<void> verificar_assinatura(const ChavePublica& chave, const Assinatura& assinatura,
                                     std::span<const uint8_t> arquivo);

}  // namespace shell
