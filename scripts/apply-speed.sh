#!/usr/bin/env bash
# scripts/apply-speed.sh [BIN]
# The speed figures of qel-flash apply on the default bench with realistic
# timing, measured side by side in one run with the example recipe
# (firmware/samples/default-bench.toml): every module programmed by one
# apply against the slowest of them programmed alone, and a second apply
# (nothing to write) against a show of each module one after another.
# BIN is the folder of qel-flash (default build/release/bin, else
# build/debug/bin). Settings and flash images go to a scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-}"
if [ -z "$bin" ]; then
  bin=build/release/bin
  [ -x "$bin/qel-flash" ] || bin=build/debug/bin
fi
bin="$(cd "$bin" && pwd)"
recipe="$bin/firmware/samples/default-bench.toml"
[ -x "$bin/qel-flash" ] && [ -f "$recipe" ] || { echo "apply-speed.sh: no qel-flash or recipe in $bin" >&2; exit 1; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export QEL4410_REGISTRY="$scratch/registry"
export QEL4410_BENCH_TIMING=realistic
unset QEL4410_BENCH QEL4410_TIMDATA

# The processors the recipe names, in order.
mapfile -t processors < <(grep -E '^processors? *=' "$recipe" | grep -oE '"[^"]+"|[0-9]+' | tr -d '"')

now() { date +%s.%N; }
seconds() { echo "$2 - $1" | bc -l; }
fresh() { export QEL4410_BENCH_STATE="$scratch/bench-$1"; rm -rf "$QEL4410_BENCH_STATE"; }
run() { "$bin/qel-flash" -q "$@" >/dev/null; }

echo "qel-flash apply, default bench, realistic timing ($bin)"
slowest=0 slowestName=""
for p in "${processors[@]}"; do
  fresh "alone-$p"
  t0=$(now); run apply "$recipe" --only "0:$p"; t1=$(now)
  t=$(seconds "$t0" "$t1")
  printf '  %-8s alone      %6.2f s\n' "$p" "$t"
  if (( $(echo "$t > $slowest" | bc -l) )); then slowest=$t slowestName=$p; fi
done

fresh all
t0=$(now); run apply "$recipe"; t1=$(now)
together=$(seconds "$t0" "$t1")
allState="$QEL4410_BENCH_STATE"
printf '  all %d modules by one apply %6.2f s; slowest alone (%s) %.2f s; ratio %.2f (target <= 1.1)\n' \
  "${#processors[@]}" "$together" "$slowestName" "$slowest" "$(echo "$together / $slowest" | bc -l)"

# The bench serves one board's link from one thread: the modules' link time
# adds up. Each module's link floor is its time alone with the link's timing
# and no flash time, less its time with no timing at all.
description="$scratch/link-only.txt"
QEL4410_BENCH_TIMING=off "$bin/qel-bench" description |
  sed 's/^timing off$/timing bandwidth=2097152 latency=500 erase=0 program=0/' >"$description"
floors=0
for p in "${processors[@]}"; do
  fresh "link-$p"
  t0=$(now); QEL4410_BENCH="$description" QEL4410_BENCH_TIMING= run apply "$recipe" --only "0:$p"; t1=$(now)
  fresh "off-$p"
  t2=$(now); QEL4410_BENCH_TIMING=off run apply "$recipe" --only "0:$p"; t3=$(now)
  floor=$(echo "($t1 - $t0) - ($t3 - $t2)" | bc -l)
  floors=$(echo "$floors + $floor" | bc -l)
done
fresh "off-all"
t0=$(now); QEL4410_BENCH_TIMING=off run apply "$recipe"; t1=$(now)
hostAll=$(seconds "$t0" "$t1")
bound=$(echo "$floors + $hostAll" | bc -l)
printf '  sum of the link floors %.2f s + host time of the apply %.2f s = %.2f s; ratio of the apply to it %.2f\n' \
  "$floors" "$hostAll" "$bound" "$(echo "$together / $bound" | bc -l)"

export QEL4410_BENCH_STATE="$allState"
t0=$(now); run apply "$recipe"; t1=$(now)
again=$(seconds "$t0" "$t1")
t0=$(now); for p in "${processors[@]}"; do run show 0 "$p"; done; t1=$(now)
shows=$(seconds "$t0" "$t1")
printf '  second apply (nothing to write) %6.2f s; show of each module in turn %.2f s; ratio %.2f (target <= 1.5)\n' \
  "$again" "$shows" "$(echo "$again / $shows" | bc -l)"
