#!/usr/bin/env bash
# Installs what is missing (Debian packages, the page toolchain) and builds.
# Usage: scripts/preparar.sh [--host] [build folder]   (default: build)
#   --host: only what building and running the host needs, and only the host
#   (`vandrel`, its page, the blocker extension); otherwise the tests' too.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
so_o_host=false
if [ "${1:-}" = "--host" ]; then
  so_o_host=true
  shift
fi
build=${1:-$raiz/build}

# Building the host and running it (a virtual display and a session bus
# where there is none; the web process's sandbox).
pacotes_do_host=(
  build-essential cmake ninja-build pkg-config ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libpng-dev zlib1g-dev nlohmann-json3-dev
  libpipewire-0.3-dev libx11-dev libxcb1-dev libsoup-3.0-dev libsodium-dev libarchive-dev
  bubblewrap xdg-dbus-proxy xvfb openbox dbus-daemon
)
# The tests, the fuzz targets and the benchmarks.
pacotes_dos_testes=(
  git libgtest-dev libgmock-dev libbenchmark-dev
  xauth x11-utils xdotool imagemagick desktop-file-utils weston xwayland mutter
  dbus python3 python3-pytest python3-dbusmock python3-gi gir1.2-glib-2.0 python3-xlib
  pipewire pipewire-bin wireplumber pipewire-pulse gstreamer1.0-pulseaudio
  clang libclang-rt-14-dev
  minisign librsvg2-common gir1.2-gdkpixbuf-2.0
)
pacotes=("${pacotes_do_host[@]}")
$so_o_host || pacotes+=("${pacotes_dos_testes[@]}")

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

if $so_o_host; then
  cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_TEST_BUILD=OFF ${VANDREL_CMAKE_ARGS:-}
  cmake --build "$build" --target vandrel vandrel_bloqueio
else
  cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VANDREL_CMAKE_ARGS:-}
  cmake --build "$build"
fi
