/*
 * Parses the update manifest's JSON for one target into a ManifestoDeAtualizacao, and checks that
 * a signature's trusted comment names that manifest's version and target. ler_manifesto rejects
 * oversized or malformed input before it reads any field. It reads string fields through texto,
 * checks pub_date with data_rfc3339_valida, and keeps only the requested target's entry.
 * conferir_comentario_assinado relies on texto_da_versao as ler_manifesto stored it, without a
 * leading "v", and uses campo to find each named field exactly once. Every failure is returned
 * through Resultado.
 */
#include "shell/atualizador/manifesto_de_atualizacao.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace shell {

namespace {

using Json = nlohmann::json;

// The bounds test comes before any read, so callers may probe past the end of a short text:
// digitos("2026", 0, 5) is false, not an out-of-range read.
bool digitos(std::string_view t, size_t inicio, size_t n) {
  if (inicio + n > t.size()) return false;
  for (size_t i = inicio; i < inicio + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  return true;
}

// Checks neither bounds nor digits. Every call here reads two characters that digitos has already
// accepted, so the result is 0..99.
int numero(std::string_view t, size_t inicio, size_t n) {
  int v = 0;
  for (size_t i = inicio; i < inicio + n; ++i) v = v * 10 + (t[i] - '0');
  return v;
}

// A missing key and a JSON null are treated alike: an error naming the key when obrigatorio,
// otherwise an empty string. Any value that is not a string is an error, even for an optional key.
Resultado<std::string> texto(const Json& o, const char* chave, bool obrigatorio) {
  auto it = o.find(chave);
  if (it == o.end() || it->is_null()) {
    if (obrigatorio) return falha(std::string("the update manifest has no `") + chave + "`");
    return std::string();
  }
  if (!it->is_string()) return falha(std::string("the update manifest's `") + chave + "` is not a text");
  return it->get<std::string>();
}

// The value of the one field `nome` ("nome:valor") among the blank-separated
// fields; empty when there is none.
Resultado<std::string_view> campo(std::string_view comentario, std::string_view nome) {
  // Remembers the first match so that a second one is reported instead of silently replacing it.
  std::optional<std::string_view> achado;
  size_t inicio = 0;
  while (inicio < comentario.size()) {
    // A run of blanks yields empty fields, which fail the prefix test below and are skipped.
    // Moving inicio past the end stops the loop.
    size_t fim = comentario.find_first_of(" \t", inicio);
    if (fim == std::string_view::npos) fim = comentario.size();
    std::string_view f = comentario.substr(inicio, fim - inicio);
    inicio = fim + 1;
    // The name must start the field and be followed directly by ':', so "meuversion:1" and
    // "file:version:1" do not match. "version:" alone does match, with an empty value that the
    // caller treats like absence.
    if (!f.starts_with(nome) || f.size() <= nome.size() || f[nome.size()] != ':') continue;
    if (achado) return falha("the update's signature names more than one " + std::string(nome));
    achado = f.substr(nome.size() + 1);
  }
  return achado.value_or(std::string_view());
}

}  // namespace

Resultado<void> conferir_comentario_assinado(std::string_view comentario, const ManifestoDeAtualizacao& manifesto,
                                             std::string_view alvo) {
  // Used only in the message, to show the exact quoted comment that would pass, e.g.
  // "version:0.32.0 platform:linux-x86_64".
  const std::string esperado = "\"version:" + manifesto.texto_da_versao + " platform:" + std::string(alvo) + "\"";
  auto versao = campo(comentario, "version");
  if (!versao) return Erro{versao.erro()};
  auto plataforma = campo(comentario, "platform");
  if (!plataforma) return Erro{plataforma.erro()};
  // A missing field and an empty value both end up here.
  if (versao.valor().empty() || plataforma.valor().empty()) {
    return falha("the update's signature does not name its version and platform: its trusted comment must hold " +
                 esperado);
  }
  std::string_view v = versao.valor();
  // Drops one leading 'v', as ler_manifesto does, so a comment naming "v0.32.0" matches the
  // offered "0.32.0". The comparison is plain text, so "0.32" or "0.32.0-rc.1" never matches
  // "0.32.0". The message still shows the version as signed.
  if (v.starts_with('v')) v.remove_prefix(1);
  if (v != manifesto.texto_da_versao) {
    return falha("the update's signature is for version " + std::string(versao.valor()) + ", not for the offered " +
                 manifesto.texto_da_versao);
  }
  if (plataforma.valor() != alvo) {
    return falha("the update's signature is for the platform " + std::string(plataforma.valor()) + ", not for " +
                 std::string(alvo));
  }
  return {};
}

// Checks shape and ranges only. The day may be 1..31 in any month, and second 60 is allowed. The
// minimum of 20 characters is the 19-character date-time plus at least a one-character zone.
bool data_rfc3339_valida(std::string_view t) {
  // date "T" time, then fraction, then "Z" or an offset.
  if (!digitos(t, 0, 4) || t.size() < 20 || t[4] != '-' || !digitos(t, 5, 2) || t[7] != '-' || !digitos(t, 8, 2) ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digitos(t, 11, 2) || t[13] != ':' || !digitos(t, 14, 2) ||
      t[16] != ':' || !digitos(t, 17, 2)) {
    return false;
  }
  const int mes = numero(t, 5, 2), dia = numero(t, 8, 2), hora = numero(t, 11, 2), minuto = numero(t, 14, 2),
            segundo = numero(t, 17, 2);
  if (mes < 1 || mes > 12 || dia < 1 || dia > 31 || hora > 23 || minuto > 59 || segundo > 60) return false;
  size_t i = 19;
  // The fraction is optional, but a dot needs at least one digit after it, so "...:55.Z" fails.
  if (i < t.size() && t[i] == '.') {
    size_t inicio = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == inicio) return false;
  }
  // "Z" must be the last character; anything after it fails.
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) return i + 1 == t.size();
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    // Requiring i + 6 == size first guarantees that positions i+1..i+5 exist before they are read.
    // Only the "+hh:mm" form passes, so "+0100" fails.
    return i + 6 == t.size() && digitos(t, i + 1, 2) && t[i + 3] == ':' && digitos(t, i + 4, 2) &&
           numero(t, i + 1, 2) <= 23 && numero(t, i + 4, 2) <= 59;
  }
  // No zone at all, as in "2026-12-16T11:33:55", is rejected.
  return false;
}

Resultado<ManifestoDeAtualizacao> ler_manifesto(std::string_view json, std::string_view alvo) {
  // The size limit is tested before parsing, so an over-limit body is never parsed, even one that
  // is only whitespace.
  if (json.size() > kTamanhoMaximoDoManifesto) return falha("the update manifest is larger than 1 MiB");
  // With false as the last argument, parse errors give a discarded value instead of throwing.
  Json raiz = Json::parse(json, nullptr, false);
  if (raiz.is_discarded()) return falha("the update manifest is not valid JSON");
  if (!raiz.is_object()) return falha("the update manifest is not a JSON object");

  ManifestoDeAtualizacao m;
  auto versao = texto(raiz, "version", true);
  if (!versao) return Erro{versao.erro()};
  std::string_view v = versao.valor();
  // Only one lowercase 'v' is removed. "vv0.32.0" and "V0.32.0" reach analisar_versao with a
  // letter still in front, and the tests show them rejected.
  if (v.starts_with('v')) v.remove_prefix(1);
  auto analisada = analisar_versao(v);
  if (!analisada) return falha("the update manifest's version \"" + versao.valor() + "\" is not a semantic version");
  m.versao = *analisada;
  // Stores the stripped text as given rather than rebuilding it from the parsed version, so
  // suffixes such as "-rc.1+b7" survive unchanged.
  m.texto_da_versao = std::string(v);

  auto notas = texto(raiz, "notes", false);
  if (!notas) return Erro{notas.erro()};
  m.notas = notas.valor();
  auto data = texto(raiz, "pub_date", false);
  if (!data) return Erro{data.erro()};
  // An empty date, whether absent or null, skips the format check and stays empty.
  if (!data.valor().empty() && !data_rfc3339_valida(data.valor())) {
    return falha("the update manifest's pub_date is not an RFC 3339 date");
  }
  m.data = data.valor();

  auto plataformas = raiz.find("platforms");
  if (plataformas == raiz.end() || !plataformas->is_object()) {
    return falha("the update manifest has no `platforms` object");
  }
  // Entries for other targets are never examined, even if they are malformed.
  auto plataforma = plataformas->find(std::string(alvo));
  if (plataforma == plataformas->end()) return falha("the update manifest offers nothing for " + std::string(alvo));
  if (!plataforma->is_object()) return falha("the update manifest's entry for " + std::string(alvo) + " is not an object");
  auto url = texto(*plataforma, "url", true);
  if (!url) return Erro{url.erro()};
  auto assinatura = texto(*plataforma, "signature", true);
  if (!assinatura) return Erro{assinatura.erro()};
  // Keys that exist but hold empty strings are rejected too.
  if (url.valor().empty() || assinatura.valor().empty()) {
    return falha("the update manifest's entry for " + std::string(alvo) + " has an empty url or signature");
  }
  m.url = url.valor();
  m.assinatura = assinatura.valor();
  return m;
}

}  // namespace shell
