/*
 * Parses an accelerator text into modifier bits and one key's code name. ler_acelerador splits the
 * text at each '+', trims spaces and tabs from each part, lowercases it and tries modificador
 * first, then tecla. Modifiers may repeat and are ORed together, and exactly one key must come
 * last. tecla maps letters, digits, Numpad0-9, F1-F24 and the kTeclas table, aliases included, to
 * one code name, so "ctrl+k" and "Control+KeyK" read the same. Every error text starts with the
 * whole input.
 */
#include "shell/acelerador.h"

#include <array>
#include <cctype>

namespace shell {

namespace {

std::string minusculas(std::string_view s) {
  std::string r(s);
  // The unsigned char cast keeps std::tolower defined for bytes above 127.
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string_view aparado(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

uint8_t modificador(const std::string& parte) {
  static constexpr std::array<std::pair<std::string_view, uint8_t>, 8> kModificadores{{
      {"commandorcontrol", kModControl},
      {"ctrl", kModControl},
      {"control", kModControl},
      {"shift", kModShift},
      {"alt", kModAlt},
      {"option", kModAlt},
      {"super", kModSuper},
      {"meta", kModSuper},
  }};
  for (const auto& [nome, bit] : kModificadores) {
    if (parte == nome) return bit;
  }
  // Every bit is nonzero, so 0 can tell the caller "not a modifier".
  return 0;
}

// Keys beyond letters, digits, F1-F24 and Numpad0-9: the code name first,
// then other names the page may write.
struct Nomes {
  std::string_view codigo;
  std::array<std::string_view, 2> outros;
};
// tecla searches this in order, lowercasing each name before comparing; empty aliases are skipped.
constexpr Nomes kTeclas[] = {
    {"Space", {"", ""}},
    {"Enter", {"Return", ""}},
    {"Tab", {"", ""}},
    {"Escape", {"Esc", ""}},
    {"Backspace", {"", ""}},
    {"Delete", {"Del", ""}},
    {"Insert", {"", ""}},
    {"Home", {"", ""}},
    {"End", {"", ""}},
    {"PageUp", {"", ""}},
    {"PageDown", {"", ""}},
    {"ArrowUp", {"Up", ""}},
    {"ArrowDown", {"Down", ""}},
    {"ArrowLeft", {"Left", ""}},
    {"ArrowRight", {"Right", ""}},
    {"PrintScreen", {"", ""}},
    {"ScrollLock", {"", ""}},
    {"Pause", {"", ""}},
    {"Backquote", {"`", ""}},
    {"Minus", {"-", ""}},
    {"Equal", {"=", ""}},
    {"BracketLeft", {"[", ""}},
    {"BracketRight", {"]", ""}},
    {"Backslash", {"\\", ""}},
    {"Semicolon", {";", ""}},
    {"Quote", {"'", ""}},
    {"Comma", {",", ""}},
    {"Period", {".", ""}},
    {"Slash", {"/", ""}},
    {"NumpadAdd", {"", ""}},
    {"NumpadSubtract", {"", ""}},
    {"NumpadMultiply", {"", ""}},
    {"NumpadDivide", {"", ""}},
    {"NumpadDecimal", {"", ""}},
    {"NumpadEnter", {"", ""}},
    {"AudioVolumeUp", {"VolumeUp", ""}},
    {"AudioVolumeDown", {"VolumeDown", ""}},
    {"AudioVolumeMute", {"VolumeMute", ""}},
    {"MediaPlayPause", {"", ""}},
    {"MediaStop", {"", ""}},
    {"MediaTrackNext", {"MediaNextTrack", ""}},
    {"MediaTrackPrevious", {"MediaPrevTrack", ""}},
};

// 1..maximo written in plain decimal after `prefixo`, or 0.
int numero_apos(const std::string& parte, std::string_view prefixo, int maximo) {
  // At least one character must follow the prefix, so resto.front() below never reads an empty
  // view; "f" alone gives 0.
  if (parte.size() <= prefixo.size() || parte.compare(0, prefixo.size(), prefixo) != 0) return 0;
  const std::string_view resto = std::string_view(parte).substr(prefixo.size());
  // Leading zeros and more than two digits give 0: "f05" and "f100" are not keys, and neither is
  // "f25" against a maximum of 24.
  if (resto.size() > 2 || resto.front() == '0') return 0;
  int n = 0;
  for (char c : resto) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= maximo ? n : 0;
}

// The code name of the key `parte` (in lower case) names; empty if none.
std::string tecla(const std::string& parte) {
  // Single letters and "key" plus a letter map alike: "k" and "keyk" both give "KeyK".
  if (parte.size() == 1 && parte[0] >= 'a' && parte[0] <= 'z') return std::string("Key") + char(parte[0] - 'a' + 'A');
  if (parte.size() == 4 && parte.compare(0, 3, "key") == 0 && parte[3] >= 'a' && parte[3] <= 'z') {
    return std::string("Key") + char(parte[3] - 'a' + 'A');
  }
  if (parte.size() == 1 && parte[0] >= '0' && parte[0] <= '9') return std::string("Digit") + parte[0];
  if (parte.size() == 6 && parte.compare(0, 5, "digit") == 0 && parte[5] >= '0' && parte[5] <= '9') {
    return std::string("Digit") + parte[5];
  }
  if (parte.size() == 7 && parte.compare(0, 6, "numpad") == 0 && parte[6] >= '0' && parte[6] <= '9') {
    return std::string("Numpad") + parte[6];
  }
  // A 0 from numero_apos falls through to the table, where "f0" and "f25" match nothing.
  if (int f = numero_apos(parte, "f", 24)) return "F" + std::to_string(f);
  for (const auto& t : kTeclas) {
    if (parte == minusculas(t.codigo)) return std::string(t.codigo);
    for (auto outro : t.outros) {
      if (!outro.empty() && parte == minusculas(outro)) return std::string(t.codigo);
    }
  }
  return {};
}

}  // namespace

Resultado<Acelerador> ler_acelerador(std::string_view texto) {
  const std::string prefixo = "the shortcut \"" + std::string(texto) + "\" cannot be read: ";
  // Whitespace alone counts as empty too.
  if (aparado(texto).empty()) return falha(prefixo + "it is empty");
  Acelerador a;
  std::string_view resto = texto;
  while (true) {
    const auto mais = resto.find('+');
    // npos from find makes substr take the rest, which is the last part.
    const std::string_view bruta = resto.substr(0, mais);
    const std::string_view parte = aparado(bruta);
    // Catches "Ctrl++K" and a leading or trailing "+"; a literal plus key can't be written, since
    // every '+' splits.
    if (parte.empty()) return falha(prefixo + "an empty part between \"+\" signs");
    // Checked before the part is read, so even a modifier after the key fails, as in "K+Ctrl".
    if (!a.tecla.empty()) {
      return falha(prefixo + "\"" + std::string(parte) + "\" follows the key; only modifiers may come before the key");
    }
    const std::string baixa = minusculas(parte);
    if (uint8_t m = modificador(baixa)) {
      // A repeated modifier only sets its bit again: "Ctrl+Control+K" equals "Ctrl+K".
      a.modificadores |= m;
    } else {
      a.tecla = tecla(baixa);
      if (a.tecla.empty()) return falha(prefixo + "\"" + std::string(parte) + "\" is neither a modifier nor a key");
    }
    if (mais == std::string_view::npos) break;
    resto.remove_prefix(mais + 1);
  }
  // Modifiers alone, as in "Ctrl+Shift", have no key.
  if (a.tecla.empty()) return falha(prefixo + "it has no key after the modifiers");
  return a;
}

}  // namespace shell
