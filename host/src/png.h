// PNG file bytes to 8-bit RGBA, through libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "shell/janela.h"

namespace vandrel {

// Larger images are refused before any pixel memory is taken, so forged
// headers cannot exhaust memory.
inline constexpr uint32_t kLadoMaximoDoPng = 4096;

// Nothing when the bytes are not a whole PNG image or it is too large.
std::optional<shell::ImagemRgba> decodificar_png(const uint8_t* dados, size_t tamanho);

}  // namespace vandrel
