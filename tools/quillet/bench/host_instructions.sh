#!/bin/bash
# Host instructions per run of each kernel set, and per budget unit (guest instruction,
# weighted), counted by callgrind; unlike time, the counts repeat on a loaded machine.
#   translated, harness, native: the kernels bench's own modes, a run of 4 less a run of 1,
#     so set-up and the first run's one-time work (busy-wait analysis, page faults) drop out;
#   qemu: qemu-ppc on the bench's PowerPC programs, the run of 20 less the run of 1, over 19
#     (start-up and translation drop out).
#   host_instructions.sh [BUILD] [MODE] [KINDS...]
#   BUILD defaults to build, MODE to translated, KINDS to int fp switch matrix.
set -euo pipefail
build=${1:-build}
mode=${2:-translated}
shift $(( $# > 2 ? 2 : $# ))
kinds=${*:-int fp switch matrix}
bench=$build/tools/quillet/quillet_kernels_bench
count() {
  valgrind --tool=callgrind --smc-check=all-non-file --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*I *refs: *//p' | tr -d ,
}
for kind in $kinds; do
  if [ "$mode" = qemu ]; then
    one=$(count qemu-ppc "$build/tools/quillet/quillet_bench_${kind}_1.elf")
    many=$(count qemu-ppc "$build/tools/quillet/quillet_bench_${kind}_20.elf")
    per_run=$(( (many - one) / 19 ))
  else
    one=$(count "$bench" "$mode" 1 "$kind")
    many=$(count "$bench" "$mode" 4 "$kind")
    per_run=$(( (many - one) / 3 ))
  fi
  units=$("$bench" translated 1 "$kind" | sed -n 's/.*blocks, \([0-9]*\) budget units.*/\1/p')
  printf '%-7s %-10s %12d host instructions per run  %10d budget units  %6.2f per unit\n' \
    "$kind" "$mode" "$per_run" "$units" "$(echo "$per_run / $units" | bc -l)"
done
