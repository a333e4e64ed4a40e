#!/bin/sh
# End to end on the simulated card: `kovra-gpu --run rapid` on a healthy card, on one with a faulty
# SM and on one with a stuck VRAM bit. Takes several minutes; not part of `make test`.
# Usage: scripts/sim_rapid_e2e.sh [build-dir]
set -u
build=${1:-build}
exe="$build/kovra-gpu"
lib="$build/libkovra-simcuda.so"
[ -x "$exe" ] && [ -f "$lib" ] || { echo "build kovra-gpu and kovra-simcuda first ($build)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 640 MiB card keeps the VRAM step to one block of 256 MiB per pattern and phase.
run_case() {
  name=$1
  shift
  echo "=== $name: $*"
  start=$(date +%s)
  env KOVRA_CUDA_LIB="$lib" KOVRA_SIM_VRAM_MB=640 "$@" "$exe" --run rapid --data "$work/$name" >"$work/$name.out" 2>&1
  code=$?
  grep -E '^\[[0-9]+/[0-9]+\]|"ev":"(error|crash|memerr)"' "$work/$name.out" | cut -c1-160 | head -40
  grep -E '^\{"ev":"summary"' "$work/$name.out" | sed 's/,"sys".*//' | cut -c1-400
  grep '^RESULT:' "$work/$name.out"
  echo "exit $code after $(( $(date +%s) - start )) s"
  echo
}

run_case healthy
run_case bad_sm KOVRA_SIM_BAD_SM=5
run_case stuck_bit KOVRA_SIM_STUCK=0:4242:7:0
