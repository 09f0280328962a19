// The application's emblem: a light ring with a short bar on each side and
// two dots inside, on a dark rounded square. Drawn from geometry, so every
// size comes out sharp and every run gives the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/janela.h"

namespace vandrel::config {

// `lado` × `lado` pixels, straight (not premultiplied) RGBA; `lado` is
// clamped to 1..4096.
shell::ImagemRgba desenhar_emblema(uint32_t lado);

// The same emblem as SVG, on a 256-unit square, from the same geometry.
std::string emblema_svg();

// An 8-bit RGBA PNG of the image; empty when the image is malformed or
// libpng fails.
std::vector<uint8_t> codificar_png(const shell::ImagemRgba& imagem);

}  // namespace vandrel::config
