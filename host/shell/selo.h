// The unread badge drawn over a window icon, for desktops that show the
// window icon where a taskbar overlay would be.
#pragma once

#include "shell/janela.h"

namespace shell {

// The icon with the badge scaled (aspect kept) into its bottom-right
// quarter and alpha-blended over it. An empty or malformed badge leaves the
// icon as it is; an empty or malformed icon gives the badge itself.
ImagemRgba compor_selo(const ImagemRgba& icone, const ImagemRgba& selo);

}  // namespace shell
