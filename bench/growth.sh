#!/usr/bin/env bash
# Growth of extraction and installation with the size of one directory and
# with the depth of a tree:
#   - the self-extractor against unzip for many members in one directory, and
#     against tar -x for a few members along a very deep chain of directories;
#   - a fix pack that replaces N product files, installed with and without
#     the backup, against unzip of the same files over the product, with the
#     files in one directory and spread over 200;
#   - vek given the names of N files of one directory in a list (as the
#     installer's backup gives them) against the same files as one wildcard,
#     and the peak memory of vek -r over many files.
# All should grow linearly; the ratio to the peer shows it.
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
#   GROWTH_INSTALL      product files a fix pack replaces, one installation
#                       per number (default: "1000 5000 20000"; empty: none)
#   GROWTH_SPREAD_DIRS  directories the spread product has (default: 200)
#   GROWTH_LISTED       names in vek's list (default: 20000; 0: none)
#   GROWTH_WALK         files below the directory vek -r walks for its peak
#                       memory (default: 200000; 0: none)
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
GROWTH_INSTALL=${GROWTH_INSTALL-1000 5000 20000}
GROWTH_SPREAD_DIRS=${GROWTH_SPREAD_DIRS:-200}
GROWTH_LISTED=${GROWTH_LISTED:-20000}
GROWTH_WALK=${GROWTH_WALK:-200000}
ROUNDS=${ROUNDS:-3}
HOST_PATH_MAX=4095   # bytes of a host path, without its terminator
MEMBER_PATH_MAX=4096 # characters of a member's path field

bin=$(cd "$BUILD/bin" 2>/dev/null && pwd) || { echo "no $BUILD/bin: run make first" >&2; exit 2; }
for program in vek vek2exe unvek sfx-plain sfx-fixpack; do
  [[ -x $bin/$program ]] || { echo "missing $bin/$program: run make first" >&2; exit 2; }
done
for program in zip unzip tar /usr/bin/time; do
  command -v "$program" >/dev/null || { echo "$program is missing: install the package ${program##*/}" >&2; exit 2; }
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

# --- a fix pack over N product files ------------------------------------------
# The product in D:\PROD, its files in one directory (PROD\lib) or spread
# over GROWTH_SPREAD_DIRS (PROD\dNNN); the fix pack replaces every one of
# them, installed from D:\WORK with the default backup (D:\WORK\svcbak) or
# without one.  unzip of the same new files over the same product is the
# peer.  Each round starts from the product as it was, untimed.
export VEMO_DRIVE_D=$work/drive
unset VEMO_BOOT_DRIVE TMP TEMP
printf '\n\n\n\n' > answers  # Enter for each prompt: the backup's, the installation's

# make_tree DIR N LAYOUT TEXT: N small files below DIR.
make_tree() {
  local dir=$1 n=$2 layout=$3 text=$4 i sub
  for ((i = 0; i < n; ++i)); do
    if [[ $layout == one ]]; then sub=lib; else sub=$(printf 'd%03d' $((i % GROWTH_SPREAD_DIRS))); fi
    [[ -d $dir/$sub ]] || mkdir -p "$dir/$sub"
    printf '%s %d\n' "$text" "$i" > "$dir/$sub/$(printf 'f%06d.dat' "$i")"
  done
}

# install_case LAYOUT N: times the installation with and without the backup
# and unzip; prints the medians and ratios and appends them to growth.csv.
install_case() {
  local layout=$1 n=$2 round backup with="" without="" peer="" peaks="" took first=lib
  [[ $layout == one ]] || first=d000
  rm -rf drive stage && mkdir -p drive/WORK stage
  rm -rf pristine && mkdir pristine && make_tree pristine "$n" "$layout" "old version of product file"
  make_tree stage/files "$n" "$layout" "new version of product file"
  (cd stage/files && zip -q -r ../../packed/install.zip .)
  cp "$bin/vek" stage/files/vek.exe
  cp "$bin/unvek" stage/files/unvek.exe
  cp "$bin/vek2exe" stage/files/vek2exe.exe
  for backup in yes no; do
    printf 'installAbsolute:D:\\PROD\r\npreinstallBackup:%s\r\n' "$backup" > stage/files/svcinst.lis
    (cd stage/files && "$bin/vek" -Q -q -p -r "$work/packed/install-$backup.vek" '*') >/dev/null
    "$bin/vek2exe" -q --fixpack "packed/install-$backup.vek" "exe/INSTALL-$backup.EXE"
  done
  for ((round = 1; round <= ROUNDS; ++round)); do
    for backup in yes no unzip; do
      rm -rf drive/PROD drive/WORK && mkdir drive/WORK && cp -a pristine drive/PROD
      sync -f drive 2>/dev/null || sync
      if [[ $backup == unzip ]]; then
        /usr/bin/time -f '%e %M' -o time.txt unzip -q -o packed/install.zip -d drive/PROD
      else
        cp "exe/INSTALL-$backup.EXE" drive/WORK/FIX.EXE
        (cd drive/WORK && /usr/bin/time -f '%e %M' -o "$work/time.txt" ./FIX.EXE < "$work/answers" > "$work/install.log" 2>&1) ||
          { cat install.log >&2; echo "the installation failed" >&2; exit 1; }
        cmp -s "drive/PROD/$first/f000000.dat" "stage/files/$first/f000000.dat" ||
          { echo "the installation did not replace the product files" >&2; exit 1; }
        [[ $backup == no || -f drive/WORK/svcbak.exe ]] || { echo "no backup was made" >&2; exit 1; }
      fi
      read -r took peak < time.txt
      case $backup in
        yes) with+="$took"$'\n'; peaks+="$peak"$'\n' ;;
        no) without+="$took"$'\n' ;;
        unzip) peer+="$took"$'\n' ;;
      esac
    done
  done
  local s_with s_without s_peer peak_kib
  s_with=$(printf '%s' "$with" | median)
  s_without=$(printf '%s' "$without" | median)
  s_peer=$(printf '%s' "$peer" | median)
  peak_kib=$(printf '%s' "$peaks" | sort -n | tail -n 1)
  printf '  %-6s %6d files   backup %8s s   no backup %8s s   unzip %7s s   backup/none %6s   peak with backup %6.1f MiB\n' \
    "$layout" "$n" "$s_with" "$s_without" "$s_peer" \
    "$(awk -v a="$s_with" -v b="$s_without" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" \
    "$(awk -v k="$peak_kib" 'BEGIN { print k / 1024 }')"
  echo "\"install with backup, $n files, $layout\",\"unzip\",$s_with,$s_peer,$(awk -v a="$s_with" -v b="$s_peer" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 0) }')" >> "$RESULTS/growth.csv"
  echo "\"install without backup, $n files, $layout\",\"unzip\",$s_without,$s_peer,$(awk -v a="$s_without" -v b="$s_peer" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 0) }')" >> "$RESULTS/growth.csv"
  echo "\"install with backup, $n files, $layout, peak KiB\",\"\",$peak_kib,," >> "$RESULTS/growth.csv"
  eval "install_${layout}_$n=$s_with"
  rm -rf drive/PROD pristine stage packed/install* exe/INSTALL-*
}

if [[ -n $GROWTH_INSTALL ]]; then
  echo "A fix pack replacing every product file, installed from D:\\WORK (medians of $ROUNDS rounds):"
  for layout in one spread; do
    for n in $GROWTH_INSTALL; do install_case "$layout" "$n"; done
  done
  set -- $GROWTH_INSTALL
  if (($# >= 2)); then
    small=${@:(-2):1} large=${@:(-1)}
    for layout in one spread; do
      a=install_${layout}_$large b=install_${layout}_$small
      printf '  %s: with backup, %d files / %d files: %s (linear: %s)\n' "$layout" "$large" "$small" \
        "$(awk -v a="${!a}" -v b="${!b}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" \
        "$(awk -v a="$large" -v b="$small" 'BEGIN { printf "%.2f", a / b }')"
    done
  fi
fi

# --- vek: listed names against one wildcard ------------------------------------
if ((GROWTH_LISTED > 0)); then
  rm -rf drive && mkdir -p drive/WORK
  make_tree drive/PROD "$GROWTH_LISTED" one "product file"
  (cd drive/PROD/lib && ls) | sed 's/^/D:\\PROD\\lib\\/; s/$/\r/' > drive/WORK/list.lst
  listed="" wild="" ratios=""
  for ((round = 1; round <= ROUNDS; ++round)); do
    rm -f drive/WORK/*.vek
    start=$(now_ns)
    (cd drive/WORK && "$bin/vek" -Q -q -p -P -@ list.lst listed.vek)
    t_listed=$(( $(now_ns) - start ))
    start=$(now_ns)
    (cd drive/WORK && "$bin/vek" -Q -q -p -P wild.vek 'D:\PROD\lib\*')
    t_wild=$(( $(now_ns) - start ))
    cmp -s drive/WORK/listed.vek drive/WORK/wild.vek || { echo "the listed names gave another archive" >&2; exit 1; }
    listed+="$t_listed"$'\n'
    wild+="$t_wild"$'\n'
    ratios+=$(awk -v a="$t_listed" -v b="$t_wild" 'BEGIN { printf "%.4f", a / b }')$'\n'
  done
  s_listed=$(printf '%s' "$listed" | awk '{ print $1 / 1e9 }' | median)
  s_wild=$(printf '%s' "$wild" | awk '{ print $1 / 1e9 }' | median)
  ratio=$(printf '%s' "$ratios" | median)
  echo "vek, $GROWTH_LISTED files of one directory (medians of $ROUNDS rounds):"
  printf '  listed (-@ LIST) %8s s   one wildcard %8s s   listed/wildcard %6s  (goal <= 1.5)\n' "$s_listed" "$s_wild" "$ratio"
  echo "\"vek, $GROWTH_LISTED listed names\",\"vek, one wildcard\",$s_listed,$s_wild,$ratio" >> "$RESULTS/growth.csv"
  rm -rf drive
fi

# --- vek -r: peak memory over many files ----------------------------------------
if ((GROWTH_WALK > 0)); then
  rm -rf drive && mkdir -p drive/WORK drive/SRC
  (cd drive/SRC && seq 1 "$GROWTH_WALK" | split -l 1 -a 6 -d - f)
  /usr/bin/time -f '%e %M' -o time.txt sh -c 'cd drive/SRC && exec "$1" -Q -q -r -p "D:\WORK\walk.vek" .' sh "$bin/vek"
  read -r took peak < time.txt
  printf 'vek -r over %d files of one directory: %s s, peak %.1f MiB\n' "$GROWTH_WALK" "$took" \
    "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
  echo "\"vek -r, $GROWTH_WALK files, peak KiB\",\"\",$peak,," >> "$RESULTS/growth.csv"
  rm -rf drive
fi
