#!/usr/bin/env bash
# Peak memory and speed of vek and vek2exe on one large file, against
# `compress` (the same dictionary coder family) and `cat` (a plain copy).
# Run from the top of a clone after `make`:
#
#   bash bench/tools_memory.sh
#
# Environment:
#   BUILD      build directory holding bin/ (default: build)
#   BENCH_DIR  work directory (default: a fresh one under /tmp); about
#              800 MB are needed there
#   SIZE_MB    size of the input file (default: 200)
#   ROUNDS     timed rounds (default: 3); the tables show medians
#   KEEP=1     keep the work directory afterwards
#
# Goals: peak resident memory of vek and vek2exe at most 32 MiB whatever the
# input's size; vek at least as fast as compress; vek2exe within 1.5 times
# the time of cat of the same bytes.  vek2exe flushes its output to the disk
# before it renames it into place, so it is also compared with cat followed
# by sync of the file.
set -euo pipefail
export LC_ALL=C

BUILD=${BUILD:-build}
SIZE_MB=${SIZE_MB:-200}
ROUNDS=${ROUNDS:-3}
PEAK_LIMIT_KIB=$((32 * 1024))

bin=$(cd "$BUILD/bin" 2>/dev/null && pwd) || { echo "no $BUILD/bin: run make first" >&2; exit 2; }
for program in vek vek2exe unvek; do
  [[ -x $bin/$program ]] || { echo "missing $bin/$program: run make first" >&2; exit 2; }
done
for tool in compress /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing (packages ncompress, time)" >&2; exit 2; }
done

work=${BENCH_DIR:-$(mktemp -d /tmp/vek-bench.XXXXXX)}
mkdir -p "$work"
[[ ${KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT
cd "$work"
echo "work directory: $work ($(df -PT . | awk 'NR == 2 { print $2 }'))"

# The input: text and programs from the system, then incompressible bytes
# from a fixed seed, cut to SIZE_MB.
bytes=$((SIZE_MB * 1024 * 1024))
if [[ ! -f input/big.dat || $(stat -c %s input/big.dat) != "$bytes" ]]; then
  mkdir -p input
  {
    find /usr/share/doc /usr/share/man /usr/share/perl* /usr/include -type f -size -2M 2>/dev/null |
      sort | head -n 20000 | xargs cat 2>/dev/null | head -c $((bytes / 2)) || true
    find /usr/lib /usr/bin -type f -size +100k 2>/dev/null | sort | xargs cat 2>/dev/null |
      head -c $((bytes * 3 / 8)) || true
    perl -e 'srand(7); while (1) { print pack("L*", map { int(rand(4294967296)) } 1..4096) }' |
      head -c "$bytes" || true
  } | head -c "$bytes" > input/big.dat || true
fi

export VEMO_DRIVE_C=$work
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# run NAME command...: one timed run; appends "NAME seconds peak_kib" to runs.txt.
run() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null
  echo "$name $(cat time.txt)" >> runs.txt
}

: > runs.txt
for ((round = 1; round <= ROUNDS; ++round)); do
  # Each program writes a new file: none pays for freeing an old one.
  rm -f big.vek big.Z big.exe big.copy
  sync
  run vek "$bin/vek" -q -Q big.vek input/big.dat
  run compress sh -c 'compress -c input/big.dat > big.Z'
  run vek2exe "$bin/vek2exe" -q big.vek big.exe
  run cat sh -c 'cat big.vek > big.copy'
  rm -f big.copy
  run cat+sync sh -c 'cat big.vek > big.copy && sync big.copy'
done

# The archive is whole: unvek extracts it to the same bytes.
rm -rf out && mkdir out
(cd out && "$bin/unvek" -q ../big.vek >/dev/null)
cmp -s out/big.dat input/big.dat || { echo "the archive does not give the input back" >&2; exit 1; }

seconds() { awk -v n="$1" '$1 == n { print $2 }' runs.txt | median; }
peak() { awk -v n="$1" '$1 == n { print $3 }' runs.txt | median; }
printf '\ninput %d MiB; archive %d bytes (compress: %d bytes)\n\n' "$SIZE_MB" \
  "$(stat -c %s big.vek)" "$(stat -c %s big.Z)"
printf '%-10s %10s %12s\n' program seconds "peak KiB"
for name in vek compress vek2exe cat cat+sync; do
  printf '%-10s %10s %12s\n' "$name" "$(seconds $name)" "$(peak $name)"
done

status=0
check() {  # description verdict
  printf '%-58s %s\n' "$1" "$2"
  [[ $2 == met* ]] || status=1
}
echo
for name in vek vek2exe; do
  p=$(peak $name)
  check "$name peak memory at most $PEAK_LIMIT_KIB KiB" \
    "$( ((p <= PEAK_LIMIT_KIB)) && echo "met ($p KiB)" || echo "MISSED ($p KiB)")"
done
ratio=$(awk -v a="$(seconds compress)" -v b="$(seconds vek)" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
check "vek at least as fast as compress (speed ratio)" \
  "$(awk -v r="$ratio" 'BEGIN { exit !(r >= 1) }' && echo "met ($ratio)" || echo "MISSED ($ratio)")"
for peer in cat cat+sync; do
  ratio=$(awk -v a="$(seconds vek2exe)" -v b="$(seconds $peer)" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  check "vek2exe within 1.5 times the time of $peer" \
    "$(awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }' && echo "met ($ratio)" || echo "MISSED ($ratio)")"
done
exit $status
