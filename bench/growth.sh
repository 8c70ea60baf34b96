#!/usr/bin/env bash
# Growth of extraction with the size of one directory and with the depth of a
# tree: the self-extractor against unzip for many members in one directory,
# and against tar -x for a few members along a very deep chain of
# directories.  Both should grow linearly; the ratio to the peer shows it.
# Run from the top of a clone after `make` (bench/compare.sh runs it too):
#
#   bash bench/growth.sh
#
# Environment:
#   BUILD               build directory holding bin/ (default: build)
#   GROWTH_DIR          parent of the work directory (default: /var/tmp, a
#                       real disk here)
#   GROWTH_MEMBERS      members in one directory (default: 100000)
#   GROWTH_DEPTH        directories of the deep chain (default: 2000)
#   GROWTH_DEEP_MEMBERS members along the chain, evenly spaced (default: 100)
#   ROUNDS              timed rounds per comparison (default: 3)
#   RESULTS             directory for growth.csv (default: $BUILD/bench-results)
#
# The chain's directories are named "d", so that 2,000 levels take 4,000
# characters: the host's path limit (4,096 bytes with the work directory in
# front) and the member path field (4,096 characters) both allow that with a
# short work directory, and the script says so when they do not.
set -euo pipefail
export LC_ALL=C

BUILD=${BUILD:-build}
GROWTH_DIR=${GROWTH_DIR:-/var/tmp}
GROWTH_MEMBERS=${GROWTH_MEMBERS:-100000}
GROWTH_DEPTH=${GROWTH_DEPTH:-2000}
GROWTH_DEEP_MEMBERS=${GROWTH_DEEP_MEMBERS:-100}
ROUNDS=${ROUNDS:-3}
HOST_PATH_MAX=4095   # bytes of a host path, without its terminator
MEMBER_PATH_MAX=4096 # characters of a member's path field

bin=$(cd "$BUILD/bin" 2>/dev/null && pwd) || { echo "no $BUILD/bin: run make first" >&2; exit 2; }
for program in vek vek2exe sfx-plain; do
  [[ -x $bin/$program ]] || { echo "missing $bin/$program: run make first" >&2; exit 2; }
done
for program in zip unzip tar; do
  command -v "$program" >/dev/null || { echo "$program is missing: install the package $program" >&2; exit 2; }
done
mkdir -p "${RESULTS:=$BUILD/bench-results}"
RESULTS=$(cd "$RESULTS" && pwd)

work=$(mktemp -d "$GROWTH_DIR/growth.XXXXXX")
trap 'cd /; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
cd "$work"
mkdir src packed exe

now_ns() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f\n", m }'; }

# Times each tool's extraction into a fresh out/, alternating the order from
# round to round; prints "tool seconds" medians and the ratio peer/ours.
compare() {  # case ours-command peer-name peer-command
  local name=$1 ours=$2 peer=$3 peer_command=$4 round ratios="" t_ours t_peer all_ours="" all_peer=""
  for ((round = 1; round <= ROUNDS; ++round)); do
    for tool in $( ((round % 2)) && echo "ours peer" || echo "peer ours"); do
      rm -rf out && mkdir out
      sync -f . 2>/dev/null || sync
      local start
      start=$(now_ns)
      if [[ $tool == ours ]]; then (cd out && eval "$ours") >/dev/null; else eval "$peer_command" >/dev/null; fi
      local took=$(( $(now_ns) - start ))
      if [[ $tool == ours ]]; then t_ours=$took; else t_peer=$took; fi
    done
    all_ours+="$t_ours"$'\n'
    all_peer+="$t_peer"$'\n'
    ratios+=$(awk -v a="$t_ours" -v b="$t_peer" 'BEGIN { printf "%.4f", a / b }')$'\n'
  done
  local s_ours s_peer ratio
  s_ours=$(printf '%s' "$all_ours" | awk '{ print $1 / 1e9 }' | median)
  s_peer=$(printf '%s' "$all_peer" | awk '{ print $1 / 1e9 }' | median)
  ratio=$(printf '%s' "$ratios" | median)
  printf '  %-34s ours %9s s   %-6s %9s s   ours/peer time %6s  (goal <= 3)\n' "$name" "$s_ours" "$peer" "$s_peer" "$ratio"
  echo "\"$name\",\"$peer\",$s_ours,$s_peer,$ratio" >> "$RESULTS/growth.csv"
}

echo "case,peer,ours_s,peer_s,ours_over_peer" > "$RESULTS/growth.csv"
echo "Work directory: $work ($(stat -f -c %T "$work"))"

# --- many members in one directory -------------------------------------------
if ((GROWTH_MEMBERS > 0)); then
  mkdir src/flat
  (cd src/flat && seq 1 "$GROWTH_MEMBERS" | split -l 1 -a 6 -d - m)
  (cd src/flat && "$bin/vek" -q -Q -r ../../packed/flat.vek .) >/dev/null
  "$bin/vek2exe" -q packed/flat.vek exe/FLAT.EXE
  (cd src/flat && ls | zip -q ../../packed/flat.zip -@)
  rm -rf out && mkdir out && (cd out && "$work/exe/FLAT.EXE" -q) >/dev/null
  diff -rq src/flat out >/dev/null || { echo "the self-extractor did not reproduce the directory" >&2; exit 1; }
  echo "$GROWTH_MEMBERS members in one directory (medians of $ROUNDS rounds):"
  compare "$GROWTH_MEMBERS members, one directory" '"$work/exe/FLAT.EXE" -q' unzip 'unzip -q -o packed/flat.zip -d out'
fi

# --- a few members along a deep chain ---------------------------------------
if ((GROWTH_DEPTH > 0)); then
  # Deepest chain that both limits allow below src/deep/ (the longer of
  # the two tops) here, with a member's name at the end.
  top_length=$(( ${#work} + 10 ))
  depth=$GROWTH_DEPTH
  while (( top_length + 2 * depth + 12 > HOST_PATH_MAX || 2 * depth > MEMBER_PATH_MAX )); do depth=$((depth - 1)); done
  ((depth == GROWTH_DEPTH)) || echo "note: $GROWTH_DEPTH levels do not fit the path limits here; the chain has $depth"
  members=$GROWTH_DEEP_MEMBERS
  ((members <= depth)) || members=$depth
  step=$((depth / members))
  dir=src/deep
  mkdir -p "$dir"
  (
    cd "$dir"
    for ((level = 1; level <= depth; ++level)); do
      mkdir d && cd d
      ((level % step == 0)) && echo "member at level $level" > "f$level.txt"
    done
    :
  )
  (cd src/deep && "$bin/vek" -q -Q -r -p ../../packed/deep.vek .) >/dev/null
  "$bin/vek2exe" -q packed/deep.vek exe/DEEP.EXE
  (cd src/deep && tar -cf ../../packed/deep.tar .)
  rm -rf out && mkdir out && (cd out && "$work/exe/DEEP.EXE" -q -d) >/dev/null
  diff -rq src/deep out >/dev/null || { echo "the self-extractor did not reproduce the chain" >&2; exit 1; }
  echo "$members members along $depth directories (medians of $ROUNDS rounds):"
  compare "$members members, $depth deep" '"$work/exe/DEEP.EXE" -q -d' 'tar -x' 'tar -xf packed/deep.tar -C out'
fi
