// Build-time tool: the launcher's icons from the emblem.
// Usage: vandrel_gerar_icones <folder>  (writes 32x32.png, 128x128.png, emblema.svg)
#include <filesystem>
#include <fstream>
#include <iostream>

#include "config/emblema.h"

// Writes the 32 and 128 pixel PNGs and the SVG into the folder, creating it if needed. Exits with
// 2 on bad usage and with 1 when encoding or writing fails.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "uso: vandrel_gerar_icones <pasta>\n";
    return 2;
  }
  const std::filesystem::path pasta = argv[1];
  std::filesystem::create_directories(pasta);
  for (uint32_t lado : {32u, 128u}) {
    const auto png = vandrel::config::codificar_png(vandrel::config::desenhar_emblema(lado));
    const auto nome = std::to_string(lado) + "x" + std::to_string(lado) + ".png";
    std::ofstream f(pasta / nome, std::ios::binary);
    f.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // An empty PNG means encoding failed; this check follows the write, so either kind of failure
    // exits with 1.
    if (png.empty() || !f) {
      std::cerr << "não consegui escrever " << nome << "\n";
      return 1;
    }
  }
  std::ofstream svg(pasta / "emblema.svg");
  svg << vandrel::config::emblema_svg();
  return svg ? 0 : 1;
}
