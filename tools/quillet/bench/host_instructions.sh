#!/bin/bash
# Host instructions per run of each kernel set and per budget unit (guest instruction, weighted),
# counted by callgrind: a run of 4 less a run of 1, so set-up and the first run's one-time work
# (busy-wait analysis, page faults) drop out. Instruction counts repeat under load, unlike time.
#   host_instructions.sh [BENCH] [MODE] [KINDS...]
#   BENCH defaults to build/tools/quillet/quillet_kernels_bench, MODE to translated
#   (also harness or native), KINDS to int fp switch matrix.
set -euo pipefail
bench=${1:-build/tools/quillet/quillet_kernels_bench}
mode=${2:-translated}
shift $(( $# > 2 ? 2 : $# ))
kinds=${*:-int fp switch matrix}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
count() {
  valgrind --tool=callgrind --callgrind-out-file="$out" "$bench" "$mode" "$1" "$2" 2>&1 |
    sed -n 's/.*I *refs: *//p' | tr -d ,
}
for kind in $kinds; do
  one=$(count 1 "$kind")
  four=$(count 4 "$kind")
  units=$("$bench" translated 1 "$kind" | sed -n 's/.*blocks, \([0-9]*\) budget units.*/\1/p')
  per_run=$(( (four - one) / 3 ))
  printf '%-7s %-10s %12d host instructions per run  %10d budget units  %6.2f per unit\n' \
    "$kind" "$mode" "$per_run" "$units" "$(echo "$per_run / $units" | bc -l)"
done
