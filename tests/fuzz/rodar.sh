#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer and runs each for a bounded
# time (VANDREL_FUZZ_SEGUNDOS, default 30).
set -euo pipefail
raiz=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$raiz/build-fuzz}
segundos=${VANDREL_FUZZ_SEGUNDOS:-30}
CC=clang CXX=clang++ cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANDREL_FUZZ=ON -DVANDREL_SANITIZE=ON -DVANDREL_TEST_BUILD=OFF >/dev/null
cmake --build "$build" --target fuzz
for alvo in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$alvo" ] || continue
  nome=$(basename "$alvo")
  corpus="$build/corpus/$nome"
  mkdir -p "$corpus"
  echo "[fuzz] $nome for ${segundos}s"
  # Seeds of the source tree, where a target has some, join its corpus.
  sementes=()
  [ -d "$raiz/tests/fuzz/sementes/$nome" ] && sementes=("$raiz/tests/fuzz/sementes/$nome")
  "$alvo" -max_total_time="$segundos" -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "${sementes[@]}" 2>&1 | tail -n 4
done
