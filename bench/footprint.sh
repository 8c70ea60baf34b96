#!/usr/bin/env bash
# The stubs' footprint: their size in bytes against the limit, and the peak
# memory (resident set, as /usr/bin/time reports it) of an extraction and a
# listing of a 100 MB archive and of a 100,000-member archive.  Run from the
# top of a clone after `make` (and, for the second compiler, a build of its
# own, e.g. make BUILD=build-clang CMAKE_FLAGS=-DCMAKE_CXX_COMPILER=clang++):
#
#   bash bench/footprint.sh [build directory...]      (default: build)
#
# Environment:
#   BENCH_DIR     work directory (default: a fresh one under /tmp); about
#                 400 MB are needed there
#   BIG_BYTES     size of the large archive's data (default: 100 MB)
#   MEMBERS       members of the many-member archive (default: 100000)
#   RUNS          runs per measurement; the largest peak is shown (default: 3)
#   KEEP=1        keep the work directory afterwards
set -euo pipefail
export LC_ALL=C

BIG_BYTES=${BIG_BYTES:-100000000}
MEMBERS=${MEMBERS:-100000}
RUNS=${RUNS:-3}
CHUNK=$((4 * 1024 * 1024))
STUB_LIMIT=149580       # the payload offset the stubs' ELF header implies
SIZE_GOAL=122880        # 120 KiB
PEAK_GOAL_KIB=4096      # 4 MiB

builds=("$@")
[[ ${#builds[@]} -gt 0 ]] || builds=(build)
for b in "${builds[@]}"; do
  for program in vek vek2exe sfx-plain sfx-fixpack; do
    [[ -x $b/bin/$program ]] || { echo "missing $b/bin/$program: build it first" >&2; exit 2; }
  done
done
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing: install the package time" >&2; exit 2; }
for i in "${!builds[@]}"; do builds[i]=$(cd "${builds[i]}" && pwd); done

compiler_of() {  # build directory
  local compiler
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null)
  [[ -n $compiler ]] && basename "$(readlink -f "$compiler")"
}

echo "Stub sizes in bytes (limit $STUB_LIMIT, goal $SIZE_GOAL)"
printf '%-28s %-12s %12s %12s\n' build compiler sfx-plain sfx-fixpack
for b in "${builds[@]}"; do
  printf '%-28s %-12s %12s %12s\n' "$(basename "$b")" "$(compiler_of "$b")" \
    "$(stat -c %s "$b/bin/sfx-plain")" "$(stat -c %s "$b/bin/sfx-fixpack")"
done
echo
echo "Shared libraries a stub maps ($(basename "${builds[0]}"); the stub itself needs only"
echo "$(readelf -d "${builds[0]}/bin/sfx-plain" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | xargs)):"
ldd "${builds[0]}/bin/sfx-plain" | awk '{ print "  " $1 }'
echo

BENCH_DIR=${BENCH_DIR:-$(mktemp -d /tmp/vemo-footprint.XXXXXX)}
mkdir -p "$BENCH_DIR"
work=$(cd "$BENCH_DIR" && pwd)
[[ ${KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT
cd "$work"

# The large archive's data: text and programs of this machine, cut into
# 4 MiB members (the same machine gives the same bytes every time).
if [[ ! -d big ]]; then
  mkdir big
  set +o pipefail
  find /usr/share /usr/lib /usr/bin -type f -size +0 -print0 2>/dev/null | sort -z |
    xargs -0 cat 2>/dev/null | head -c "$BIG_BYTES" | split -b "$CHUNK" -d -a 3 - big/m
  set -o pipefail
fi
if [[ ! -d many ]]; then
  mkdir many
  (cd many && seq 1 "$MEMBERS" | split -l 1 -a 6 -d - m)
fi

peak_kib() {  # directory program arguments...: the largest peak of RUNS runs
  local dir=$1 best=0 kib
  shift
  for ((i = 0; i < RUNS; i++)); do
    rm -rf out && mkdir out
    (cd out && /usr/bin/time -f %M -o ../rss.txt "$@" >/dev/null)
    kib=$(tail -n 1 rss.txt)
    ((kib > best)) && best=$kib
  done
  echo "$best"
}

printf '%-28s %-34s %10s\n' build "run" "peak KiB"
for b in "${builds[@]}"; do
  bin=$(cd "$b/bin" && pwd)
  rm -rf exe && mkdir exe
  (cd big && "$bin/vek" -q -Q ../exe/big.vek ./*) >/dev/null
  (cd big && "$bin/vek" -q -Q -0 ../exe/bigsto.vek ./*) >/dev/null
  (cd many && "$bin/vek" -q -Q ../exe/many.vek ./*) >/dev/null
  "$bin/vek2exe" -q exe/big.vek exe/BIG.EXE
  "$bin/vek2exe" -q exe/bigsto.vek exe/BIGSTO.EXE
  "$bin/vek2exe" -q exe/many.vek exe/MANY.EXE
  for run in "BIG.EXE -q:extract 100 MB, compressed" "BIGSTO.EXE -q:extract 100 MB, stored" \
             "BIG.EXE -l:list 100 MB" "MANY.EXE -q:extract $MEMBERS members" \
             "MANY.EXE -l:list $MEMBERS members"; do
    command=${run%%:*}
    what=${run#*:}
    # shellcheck disable=SC2086
    printf '%-28s %-34s %10s\n' "$(basename "$b")" "$what" "$(peak_kib out "$work/exe/"$command)"
  done
done
echo
echo "goal: every peak at most $PEAK_GOAL_KIB KiB"
