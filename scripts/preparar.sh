#!/usr/bin/env bash
# Installs what is missing (Debian packages, the page toolchain) and builds.
# Usage: scripts/preparar.sh [build folder]   (default: build)
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$raiz/build}

pacotes=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libpng-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libpipewire-0.3-dev
  bubblewrap xdg-dbus-proxy
  xvfb xauth openbox x11-utils xdotool imagemagick desktop-file-utils
  dbus dbus-daemon python3 python3-pytest python3-dbusmock python3-gi gir1.2-glib-2.0 python3-xlib
  pipewire pipewire-bin wireplumber pipewire-pulse gstreamer1.0-pulseaudio
  clang libclang-rt-14-dev
)
faltam=()
for p in "${pacotes[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || faltam+=("$p")
done
# Debian's Node.js only where none is found: another node carries its own npm.
command -v node >/dev/null 2>&1 || faltam+=(nodejs)
command -v npm >/dev/null 2>&1 || faltam+=(npm)
if [ ${#faltam[@]} -gt 0 ]; then
  echo "[preparar] installing: ${faltam[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${faltam[@]}"
fi

if [ ! -d "$raiz/client/node_modules" ] || [ "$raiz/client/package-lock.json" -nt "$raiz/client/node_modules/.package-lock.json" ]; then
  echo "[preparar] installing the page toolchain (npm ci)"
  (cd "$raiz/client" && npm ci --no-audit --no-fund --loglevel=error)
fi

cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VANDREL_CMAKE_ARGS:-}
cmake --build "$build"
