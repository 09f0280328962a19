// The update manifest the service publishes: the offered version, its notes
// and date, and per target the artifact's address and signature.
#pragma once

#include <string>
#include <string_view>

#include "shell/resultado.h"
#include "shell/atualizador/versao.h"

namespace shell {

// The target this host updates itself as.
inline constexpr std::string_view kAlvoDaAtualizacao = "linux-x86_64";
// A manifest is small; anything larger is not one.
inline constexpr size_t kTamanhoMaximoDoManifesto = 1 << 20;

struct ManifestoDeAtualizacao {
  Versao versao;
  std::string texto_da_versao;  // as offered, without a leading "v"
  std::string notas;
  std::string data;  // RFC 3339, or empty when the manifest gives none
  std::string url;
  std::string assinatura;  // base64 of the minisign signature file
};

// The manifest's JSON text, read for `alvo`; an error names what is wrong.
Resultado<ManifestoDeAtualizacao> ler_manifesto(std::string_view json, std::string_view alvo);

// The signature's trusted comment names what was signed: among fields
// separated by blanks, exactly one "version:<the offered version>" (a
// leading "v" allowed) and one "platform:<alvo>". Without this a correctly
// signed old artifact could be offered under a newer manifest version.
Resultado<void> conferir_comentario_assinado(std::string_view comentario, const ManifestoDeAtualizacao& manifesto,
                                             std::string_view alvo);

// "2026-12-16T11:33:55Z", "2026-12-16T11:33:55.5+01:00" and the like.
bool data_rfc3339_valida(std::string_view texto);

}  // namespace shell
