#!/usr/bin/env bash
# Cost of a whole boot of the virtual router (devinit, sysinit,
# post_sysinit, init_start, each a process, plus the processes they start)
# and of init_start alone on a booted router: wall time and the number of
# commands the trace records.
#
#   bench/boot.sh <build-dir> [runs]
set -euo pipefail
bin=$(cd "${1:-build}" && pwd)
runs=${2:-20}
here=$(cd "$(dirname "$0")/.." && pwd)
now_us() { date +%s%6N; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quenlit-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

stats() {  # label, then microseconds one a line on stdin
  sort -n | awk -v label="$1" -v cmds="$2" -v lines="$3" '
    { t[NR] = $1; s += $1 }
    END { printf "%-34s runs %3d  min %8.2f ms  median %8.2f ms  mean %8.2f ms  commands %4d  trace lines %4d\n",
          label, NR, t[1] / 1000, t[int((NR + 1) / 2)] / 1000, s / NR / 1000, cmds, lines }'
}

boot() {  # root: the four stages on factory settings
  for stage in devinit sysinit post_sysinit init_start; do
    QUENLIT_ROOT=$1 "$bin/service" "$stage" start 2>/dev/null
  done
}

# A first boot probes every candidate driver; the third finds the remembered
# ones (the first boot's reset drops what it detected).
for kind in first third; do
  : >"$work/times"
  for i in $(seq "$runs"); do
    root=$work/r$i
    rm -rf "$root" && mkdir -p "$root"
    "$here/scripts/make-board.sh" "$root" "$bin"
    if [ "$kind" = third ]; then boot "$root"; boot "$root"; rm -f "$root/trace"; fi
    t0=$(now_us)
    boot "$root"
    t1=$(now_us)
    echo $((t1 - t0)) >>"$work/times"
  done
  stats "whole boot ($kind boot)" "$(grep -c '^exec ' "$root/trace")" \
    "$(wc -l <"$root/trace")" <"$work/times"
done

# init_start alone, again and again on the booted router.
: >"$work/times"
for i in $(seq "$runs"); do
  rm -f "$root/trace"
  t0=$(now_us)
  QUENLIT_ROOT=$root "$bin/service" init_start start 2>/dev/null
  t1=$(now_us)
  echo $((t1 - t0)) >>"$work/times"
done
stats "init_start alone" "$(grep -c '^exec ' "$root/trace")" "$(wc -l <"$root/trace")" \
  <"$work/times"
