#!/usr/bin/env bash
# Sets up what is missing and runs every test: unit, page, end-to-end, fuzz.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${VANDREL_BUILD:-$raiz/build-teste}
VANDREL_CMAKE_ARGS="-DVANDREL_SANITIZE=ON -DVANDREL_WERROR=ON ${VANDREL_CMAKE_ARGS:-}" "$raiz/scripts/preparar.sh" "$build"

echo "[testar] page code"
(cd "$raiz/client" && npm run --silent typecheck && npx vitest run)

echo "[testar] unit and end-to-end"
export VANDREL_BUILD=$build
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)" ${CTEST_ARGS:-}

if [ -x "$raiz/tests/fuzz/rodar.sh" ]; then
  echo "[testar] fuzz targets"
  "$raiz/tests/fuzz/rodar.sh" "$build-fuzz"
fi
