#include "shell/atualizador/versao.h"

#include <algorithm>
#include <charconv>

namespace shell {
namespace {

bool eh_digito(char c) { return c >= '0' && c <= '9'; }

bool eh_numerico(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), eh_digito); }

bool identificador_valido(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return eh_digito(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

bool sem_zero_a_esquerda(std::string_view s) { return s.size() == 1 || s.front() != '0'; }

std::optional<uint64_t> numero(std::string_view s) {
  if (!eh_numerico(s) || !sem_zero_a_esquerda(s)) return std::nullopt;
  uint64_t valor = 0;
  auto [fim, erro] = std::from_chars(s.data(), s.data() + s.size(), valor);
  if (erro != std::errc() || fim != s.data() + s.size()) return std::nullopt;
  return valor;
}

std::vector<std::string_view> separar(std::string_view texto, char separador) {
  std::vector<std::string_view> partes;
  size_t inicio = 0;
  while (true) {
    size_t fim = texto.find(separador, inicio);
    partes.push_back(texto.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio));
    if (fim == std::string_view::npos) return partes;
    inicio = fim + 1;
  }
}

std::strong_ordering comparar_identificadores(const std::string& a, const std::string& b) {
  const bool na = eh_numerico(a);
  const bool nb = eh_numerico(b);
  if (na && nb) {
    // No leading zeros: the longer number is the greater.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string Versao::texto() const {
  std::string t = std::to_string(maior) + "." + std::to_string(menor) + "." + std::to_string(correcao);
  for (size_t i = 0; i < pre_lancamento.size(); ++i) t += (i == 0 ? "-" : ".") + pre_lancamento[i];
  if (!build.empty()) t += "+" + build;
  return t;
}

std::optional<Versao> analisar_versao(std::string_view texto) {
  Versao v;
  size_t mais = texto.find('+');
  if (mais != std::string_view::npos) {
    std::string_view build = texto.substr(mais + 1);
    for (auto parte : separar(build, '.')) {
      if (!identificador_valido(parte)) return std::nullopt;
    }
    v.build = build;
    texto = texto.substr(0, mais);
  }
  size_t hifen = texto.find('-');
  if (hifen != std::string_view::npos) {
    for (auto parte : separar(texto.substr(hifen + 1), '.')) {
      if (!identificador_valido(parte) || (eh_numerico(parte) && !sem_zero_a_esquerda(parte))) return std::nullopt;
      v.pre_lancamento.emplace_back(parte);
    }
    texto = texto.substr(0, hifen);
  }
  auto nucleo = separar(texto, '.');
  if (nucleo.size() != 3) return std::nullopt;
  auto maior = numero(nucleo[0]);
  auto menor = numero(nucleo[1]);
  auto correcao = numero(nucleo[2]);
  if (!maior || !menor || !correcao) return std::nullopt;
  v.maior = *maior;
  v.menor = *menor;
  v.correcao = *correcao;
  return v;
}

std::strong_ordering comparar_versoes(const Versao& a, const Versao& b) {
  if (auto c = a.maior <=> b.maior; c != 0) return c;
  if (auto c = a.menor <=> b.menor; c != 0) return c;
  if (auto c = a.correcao <=> b.correcao; c != 0) return c;
  // A pre-release comes before its release.
  if (a.pre_lancamento.empty() != b.pre_lancamento.empty()) {
    return a.pre_lancamento.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const size_t n = std::min(a.pre_lancamento.size(), b.pre_lancamento.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = comparar_identificadores(a.pre_lancamento[i], b.pre_lancamento[i]); c != 0) return c;
  }
  return a.pre_lancamento.size() <=> b.pre_lancamento.size();
}

}  // namespace shell
