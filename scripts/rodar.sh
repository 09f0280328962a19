#!/usr/bin/env bash
# Sets up what building and running the host needs, builds the host, starts it.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${VANDREL_BUILD:-$raiz/build}
"$raiz/scripts/preparar.sh" --host "$build"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "[rodar] no display found: starting the host under a virtual display (Xvfb :77, 1920x1080)"
  Xvfb :77 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  export DISPLAY=:77
  sleep 1
  (openbox --sm-disable >/dev/null 2>&1 &) || true
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$build/host/vandrel" "$@"
fi
exec "$build/host/vandrel" "$@"
