#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer and runs each for a bounded
# time (VANDREL_FUZZ_SEGUNDOS, default 30), one after the other.
#
#   tests/fuzz/rodar.sh [build folder] [target...]
#
# Each target starts from its checked-in seeds (tests/fuzz/sementes/<target>/,
# copied into the build folder, so the tree is never written) and the
# dictionary tests/fuzz/<target>.dict when there is one. Per target, in
# <build>/fuzzing/<target>/: corpus/ (kept between runs), artefatos/ (crash,
# leak, timeout and out-of-memory inputs) and saida.log. Fails when any
# target fails.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/../.." && pwd)
build=$(mkdir -p "${1:-$raiz/build-fuzz}" && cd "${1:-$raiz/build-fuzz}" && pwd)
shift $(($# > 0 ? 1 : 0))
segundos=${VANDREL_FUZZ_SEGUNDOS:-30}
CC=clang CXX=clang++ cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANDREL_FUZZ=ON -DVANDREL_SANITIZE=ON -DVANDREL_TEST_BUILD=OFF >/dev/null
cmake --build "$build" --target fuzz

# The last status line of a libFuzzer log with `marca` (INITED, DONE, or any).
figuras() {
  grep -E "^#[0-9]+.*${2}.* cov: " "$1" | tail -n 1 |
    sed -E 's/.*cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+)\/.*/cov \1, ft \2, corpus \3/' || true
}

if [ $# -gt 0 ]; then
  alvos=("$@")
else
  alvos=()
  for alvo in "$build"/tests/fuzz/fuzz_*; do
    [ -x "$alvo" ] && alvos+=("$(basename "$alvo")")
  done
fi

falhas=()
for nome in "${alvos[@]}"; do
  alvo="$build/tests/fuzz/$nome"
  pasta="$build/fuzzing/$nome"
  mkdir -p "$pasta/corpus" "$pasta/artefatos"
  sementes=0
  # The seeds' folder is named after the target, with or without "fuzz_".
  for sub in "$nome" "${nome#fuzz_}"; do
    origem="$raiz/tests/fuzz/sementes/$sub"
    if [ -n "$sub" ] && [ -d "$origem" ]; then
      cp -n "$origem"/* "$pasta/corpus/" 2>/dev/null || true
      sementes=$(find "$origem" -maxdepth 1 -type f | wc -l)
      break
    fi
  done
  opcoes=(-max_total_time="$segundos" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=120 -print_final_stats=1
          -artifact_prefix="$pasta/artefatos/")
  [ -f "$raiz/tests/fuzz/$nome.dict" ] && opcoes+=(-dict="$raiz/tests/fuzz/$nome.dict")
  echo "[fuzz] $nome for ${segundos}s from $sementes seeds"
  status=0
  touch "$pasta/.inicio"
  # Run inside the build folder: nothing the fuzzer writes lands in the tree.
  (cd "$pasta" && "$alvo" "${opcoes[@]}" corpus) >"$pasta/saida.log" 2>&1 || status=$?
  echo "[fuzz] $nome: start $(figuras "$pasta/saida.log" INITED); end $(figuras "$pasta/saida.log" "")"
  if [ "$status" -ne 0 ]; then
    falhas+=("$nome")
    echo "[fuzz] $nome FAILED (exit $status); artifacts:"
    find "$pasta/artefatos" -type f -newer "$pasta/.inicio" -printf '  %p\n'
    grep -E "ERROR: |SUMMARY: |^ +#[0-9]+ " "$pasta/saida.log" | head -n 30 || true
  else
    echo "[fuzz] $nome: no crash"
  fi
done

if [ ${#falhas[@]} -gt 0 ]; then
  echo "[fuzz] failed: ${falhas[*]} (logs in $build/fuzzing/<target>/saida.log)"
  exit 1
fi
