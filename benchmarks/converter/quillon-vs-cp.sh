#!/usr/bin/env bash
# Quillon beside cp, as whole processes: converts a COFF executable with
# 16 MiB of sections to a comport image (new format) and copies the same
# file with cp, alternately, and prints the median wall time of each and
# their ratio. The target: Quillon at most twice cp.
#   benchmarks/converter/quillon-vs-cp.sh [BUILD_FOLDER] [RUNS]   (build/release, 15)
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
runs=${2:-15}
quillon=$build/bin/Quillon
[ -x "$quillon" ] || { echo "no $quillon: build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Four sections of 4 MiB of random bytes at 0x80000000 (SDRAM of QT-6403).
python3 - "$work/sixteen.out" <<'PY'
import os, struct, sys
sections, size, base = 4, 4 << 20, 0x80000000
data_at = 22 + 28 + 48 * sections
out = bytearray(struct.pack('<HHIIIHHH', 0xC2, sections, 0, 0, 0, 28, 0x0002, 0x99))
out += struct.pack('<HHIIIIII', 0x108, 0, 0, 0, 0, base, 0, 0)
for i in range(sections):
    out += struct.pack('<8sIIIIIIIIIHH', b'.s%d' % i, base + i * size, base + i * size, size,
                       data_at + i * size, 0, 0, 0, 0, 0x20, 0, 0)
for i in range(sections):
    out += os.urandom(size)
open(sys.argv[1], 'wb').write(out)
PY

now() { date +%s%N; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
: >"$work/quillon.times"
: >"$work/cp.times"
for ((i = 0; i < runs; i++)); do
  start=$(now)
  "$quillon" "$work/sixteen.out" "$work/image.bin" '\TQT-6403' '\N' >/dev/null
  echo $(($(now) - start)) >>"$work/quillon.times"
  start=$(now)
  cp "$work/sixteen.out" "$work/copy.out"
  echo $(($(now) - start)) >>"$work/cp.times"
  rm -f "$work/image.bin" "$work/copy.out"
done
q=$(median <"$work/quillon.times")
c=$(median <"$work/cp.times")
awk -v q="$q" -v c="$c" -v n="$runs" 'BEGIN {
  printf "16 MiB COFF, median of %d runs: Quillon %.1f ms, cp %.1f ms, ratio %.2f\n",
         n, q / 1e6, c / 1e6, q / c }'
