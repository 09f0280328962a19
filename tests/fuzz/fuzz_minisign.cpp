// Any bytes through the minisign key and signature decoders, and a decoded
// signature checked against a fixed key: nothing may crash, and nothing
// forged may verify.
//
// Input: the first byte picks the decoder (even: signature file, odd: its
// base64 form); the rest is also tried as a base64 public key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/atualizador/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  if (tamanho < 1) return 0;
  const std::string_view texto(reinterpret_cast<const char*>(dados + 1), tamanho - 1);
  if (auto chave = shell::ler_chave_publica(texto)) {
    if (chave->comentario.find('\n') != std::string::npos) std::abort();
  }
  auto assinatura = dados[0] % 2 == 0 ? shell::ler_assinatura(texto) : shell::ler_assinatura_em_base64(texto);
  if (!assinatura) return 0;
  // A key whose secret nobody has: a signature that verifies is forged.
  shell::ChavePublica chave;
  chave.id = assinatura.valor().id;
  for (size_t i = 0; i < chave.chave.size(); ++i) chave.chave[i] = static_cast<uint8_t>(0x5a ^ i);
  const uint8_t arquivo[] = {'v', 'a', 'n', 'd', 'r', 'e', 'l'};
  if (shell::verificar_assinatura(chave, assinatura.valor(), arquivo)) std::abort();
  return 0;
}
