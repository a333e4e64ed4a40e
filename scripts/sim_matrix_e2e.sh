#!/bin/sh
# End to end on the simulated card for the plans that run the matrix tests:
#   complet  on a healthy card: passes, every step ends "ok";
#   eroare   with SM 5 faulty: the first hunt round finds SM 5, the other 23 rounds are skipped,
#            and every isolation step names SM 5 and only it;
#   rapid    on a healthy card: passes, every step ends "ok".
# complet takes about half an hour on two cores, eroare ten minutes, rapid four; not part of
# `make test`. Prints the relevant lines of each run and one verdict line per check; exits 1 when a
# check failed.
# Usage: scripts/sim_matrix_e2e.sh [build-dir] [complet|eroare|rapid ...]
set -u
build=${1:-build}
[ $# -gt 0 ] && shift
cases=${*:-complet eroare rapid}
exe="$build/kovra-gpu"
lib="$build/libkovra-simcuda.so"
[ -x "$exe" ] && [ -f "$lib" ] || { echo "build kovra-gpu and kovra-simcuda first ($build)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

check() {  # description, then a command whose success is the check
  what=$1
  shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what"; failed=1; fi
}

# Number of journal records of one kind that match a pattern.
count() { grep -F "\"ev\":\"$1\"," "$journal" | grep -cE "$2"; }
equals() { [ "$1" -eq "$2" ]; }

# A 640 MiB card: the matrix tests get their smallest operand buffer (512 MiB) and the VRAM test
# one block, so the simulated card's CPU time stays in minutes.
run_plan() {
  name=$1 plan=$2
  shift 2
  echo "=== $name: --run $plan $*"
  start=$(date +%s)
  env KOVRA_CUDA_LIB="$lib" KOVRA_SIM_VRAM_MB=640 "$@" "$exe" --run "$plan" --data "$work/$name" >"$work/$name.out" 2>&1
  code=$?
  journal=$(ls "$work/$name"/runs/*.jsonl 2>/dev/null | head -1)
  grep -E '^\[[0-9]+/[0-9]+\]|"ev":"(result|error|crash|gemm_info)"|"ev":"iso".*"mismatch":[1-9]' "$work/$name.out" |
    grep -v '"kind":"perf"' | cut -c1-200 | head -80
  grep -E '^\{"ev":"summary"' "$work/$name.out" | sed 's/,"crash_list".*//' | cut -c1-400
  grep '^RESULT:' "$work/$name.out"
  echo "exit $code after $(($(date +%s) - start)) s"
  steps=$(grep -o '"plan":\[.*\]' "$journal" | grep -o '"id":' | wc -l)
}

every_step_ok() {
  check "verdict pass, exit 0" equals "$code" 0
  check "all $steps steps ended ok" equals "$(count step_end '"status":"ok"')" "$steps"
  check "no mismatch anywhere" equals "$(grep -cE '"mismatch":[1-9]' "$journal")" 0
  check "every matrix test reported from every SM" \
    equals "$(count result '"kind":"(tensor|gemm|gemma|sgemm)".*"sms_seen":8,')" "$(count result '"kind":"(tensor|gemm|gemma|sgemm)"')"
}

for c in $cases; do
  case $c in
    complet)
      run_plan complet complet
      every_step_ok
      check "the four matrix tests and their isolation ran" \
        equals "$(count result '"kind":"(isolate_)?(tensor|gemm|gemma|sgemm)"')" 7
      check "every isolation step covered the 8 SMs" equals "$(count iso '"mismatch":0,')" 40
      ;;
    eroare)
      run_plan eroare eroare KOVRA_SIM_BAD_SM=5
      check "verdict fail, exit 1" equals "$code" 1
      check "the first round found SM 5" equals "$(count result '"kind":"gemma".*"bad":\{"5":[1-9][0-9]*\}')" 1
      check "23 rounds skipped" \
        equals "$(count skip '"why":"error found - going to per-core tests"')" 23
      check "one hunt round ran" equals "$(count step_end '"id":"hunt_.*"status":"ok"')" 1
      check "four isolation steps ran" equals "$(count step_end '"id":"isolate_.*"status":"ok"')" 4
      check "each isolation step names SM 5" equals "$(count iso '"sm":5,.*"mismatch":[1-9]')" 4
      check "no other SM mismatches in isolation" equals "$(count iso '"mismatch":[1-9]')" 4
      check "the summary names SM 5 alone" grep -qE '"bad_sms":\{"5":\{[^}]*\}\}' "$journal"
      ;;
    rapid)
      run_plan rapid rapid
      every_step_ok
      check "tensor, gemma and sgemm ran" equals "$(count result '"kind":"(tensor|gemma|sgemm)"')" 3
      ;;
    *) echo "unknown case $c" >&2; exit 2 ;;
  esac
  echo
done
exit $failed
