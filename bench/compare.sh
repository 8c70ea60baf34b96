#!/usr/bin/env bash
# Whole-process comparison of the self-extractor with the tools a user would
# pick instead.  Run from the top of a clone after `make`:
#
#   bash bench/compare.sh
#
# Environment:
#   BUILD         build directory holding bin/ (default: build)
#   BENCH_DIR     work directory (default: a fresh one under /dev/shm when it
#                 has room, else under /tmp); about 700 MB are needed there.
#                 In memory the decoders and copies are compared; on a disk
#                 the self-extractor also flushes each extracted file to the
#                 disk before it moves it into place, which the peers do not.
#   ROUNDS        timed rounds per comparison (default: 5)
#   LIST_MEMBERS  members of the listing archive (default: 100000)
#   KEEP=1        keep the work directory afterwards
#
# Every comparison runs its programs one after the other inside a round, in
# an order that rotates from round to round, after one untimed round that
# warms the caches and checks every output.  A ratio is formed inside each
# round; the tables show the median of the rounds' ratios.  A ratio above 1
# means the self-extractor (or vek) is faster.
set -euo pipefail
export LC_ALL=C

BUILD=${BUILD:-build}
ROUNDS=${ROUNDS:-5}
LIST_MEMBERS=${LIST_MEMBERS:-100000}
CHUNK=$((4 * 1024 * 1024))         # size of one corpus member
TEXT_BYTES=$((52 * 1024 * 1024))   # text from /usr/share
BINARY_BYTES=$((44 * 1024 * 1024)) # programs and libraries
RANDOM_BYTES=$((4 * 1024 * 1024))  # incompressible data from a fixed seed
PEAK_LIMIT_KIB=6144                # the stub's memory goal: 6 MiB

bin=$(cd "$BUILD/bin" 2>/dev/null && pwd) || { echo "no $BUILD/bin: run make first" >&2; exit 2; }
for program in vek vek2exe sfx-plain; do
  [[ -x $bin/$program ]] || { echo "missing $bin/$program: run make first" >&2; exit 2; }
done

# The peers.  ncompress's `compress` is the LZW reference; Debian's
# `uncompress` is a gzip script and is not used.
need_package() {  # command package
  command -v "$1" >/dev/null 2>&1 && return 0
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null 2>&1; then
    echo "installing the package $2 for $1" >&2
    apt-get install -y -qq "$2" >/dev/null 2>&1 ||
      { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq "$2" >/dev/null 2>&1; } || true
  fi
  command -v "$1" >/dev/null 2>&1 || { echo "$1 is missing: install the package $2" >&2; exit 2; }
}
need_package compress ncompress
need_package gzip gzip
need_package zip zip
need_package unzip unzip
need_package perl perl
need_package /usr/bin/time time

if [[ -z ${BENCH_DIR:-} ]]; then
  base=/tmp
  if [[ -d /dev/shm && $(df -Pk /dev/shm | awk 'NR == 2 { print $4 }') -gt 1500000 ]]; then
    base=/dev/shm
  fi
  BENCH_DIR=$(mktemp -d "$base/vemo-bench.XXXXXX")
fi
mkdir -p "$BENCH_DIR"
work=$(cd "$BENCH_DIR" && pwd)
[[ ${KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT
cd "$work"

now_ns() { date +%s%N; }
fresh_out() { rm -rf out && mkdir out; }

# --- corpus -----------------------------------------------------------------

# Concatenates the files named (NUL-separated, in byte order) on standard
# input, takes the first BYTES of the stream and cuts it into CHUNK-sized
# members named PREFIX-00, PREFIX-01, ...
make_members() {  # prefix bytes
  xargs -0 cat 2>/dev/null | head -c "$2" | split -b "$CHUNK" -d -a 2 - "corpus/$1-"
}

build_corpus() {
  rm -rf corpus && mkdir corpus
  # `head` ends each stream early, which the commands before it see as a
  # broken pipe: the sizes are checked instead.
  set +o pipefail
  # Text: the files under /usr/share, without the compressed and binary kinds.
  find /usr/share -type f -size +0 \
      ! -regex '.*\.\(gz\|xz\|bz2\|zst\|lz\|lzma\|Z\|zip\|jar\|deb\|png\|jpg\|jpeg\|gif\|ico\|icns\|bmp\|svgz\|tif\|tiff\|ttf\|otf\|pfb\|woff\|woff2\|mo\|gmo\|pyc\|so\|a\|o\|cache\|db\|dat\|bin\|wav\|ogg\|mp3\|pdf\)' \
      -print0 2>/dev/null | sort -z | make_members text "$TEXT_BYTES"
  # Programs and libraries.
  find /usr/bin /usr/lib -type f -size +0 -print0 2>/dev/null | sort -z |
    make_members binary "$BINARY_BYTES"
  # Random data from a fixed seed (perl's own drand48).
  perl -e 'srand(20240801); my $n = shift; my $s = "";
           while (length($s) < $n) { $s .= pack("C*", map { int(rand(256)) } 1 .. 65536) }
           print substr($s, 0, $n)' "$RANDOM_BYTES" > corpus/random-00
  set -o pipefail
  corpus_bytes=$(cat corpus/* | wc -c)
  corpus_files=$(ls corpus | wc -l)
  if ((corpus_bytes != TEXT_BYTES + BINARY_BYTES + RANDOM_BYTES)); then
    echo "could not gather $((TEXT_BYTES + BINARY_BYTES + RANDOM_BYTES)) bytes for the corpus" >&2
    exit 2
  fi
}

# --- archives ---------------------------------------------------------------

pack_all() {
  rm -rf packed exe && mkdir -p packed/Z packed/gz exe
  # vek stores a member that compression would not shrink (the random one).
  (cd corpus && "$bin/vek" -q -Q ../packed/cmp.vek ./*) >/dev/null
  (cd corpus && "$bin/vek" -q -Q -0 ../packed/sto.vek ./*) >/dev/null
  "$bin/vek2exe" -q packed/cmp.vek exe/CMP.EXE
  "$bin/vek2exe" -q packed/sto.vek exe/STO.EXE
  for f in corpus/*; do
    compress -c "$f" > "packed/Z/${f##*/}.Z"
    gzip -c "$f" > "packed/gz/${f##*/}.gz"
  done
  (cd corpus && zip -q ../packed/deflate.zip ./* && zip -q -0 ../packed/stored.zip ./*)
}

# --- the programs timed -----------------------------------------------------

# Extraction into the empty directory out.  A self-extractor finds its own
# file through argument 0 and extracts into the current directory.
extract() {  # tool
  case $1 in
    sfx-cmp) (cd out && "$work/exe/CMP.EXE" -q >/dev/null) ;;
    sfx-sto) (cd out && "$work/exe/STO.EXE" -q >/dev/null) ;;
    compress) for f in packed/Z/*.Z; do n=${f##*/}; compress -d -c "$f" > "out/${n%.Z}"; done ;;
    gzip) for f in packed/gz/*.gz; do n=${f##*/}; gzip -d -c "$f" > "out/${n%.gz}"; done ;;
    unzip-deflate) unzip -q -o packed/deflate.zip -d out ;;
    unzip-stored) unzip -q -o packed/stored.zip -d out ;;
    cp) cp corpus/* out/ ;;
  esac
}
extract_check() {  # tool
  diff -rq corpus out >/dev/null || { echo "$1 did not reproduce the corpus" >&2; exit 1; }
}

# Compression of the corpus into out.
compress_with() {  # tool
  case $1 in
    vek) (cd corpus && "$bin/vek" -q -Q ../out/all.vek ./*) >/dev/null ;;
    compress) for f in corpus/*; do compress -c "$f" > "out/${f##*/}.Z"; done ;;
  esac
}

# Listing of the archive of many members, to the null device.
list_with() {  # tool
  case $1 in
    sfx) (cd exe && ./MANY.EXE -l) >/dev/null ;;
    unzip) unzip -l packed/many.zip >/dev/null ;;
  esac
}

no_check() { :; }

# Runs `runner TOOL` for every tool in alternating rounds; round 0 is not
# counted and runs `check TOOL` after each.  Leaves one line per counted
# round in times.txt: tool=nanoseconds ...
time_rounds() {  # runner check tools...
  local runner=$1 check=$2 round i k tool start line
  shift 2
  local tools=("$@") count=$#
  : > times.txt
  for ((round = 0; round <= ROUNDS; ++round)); do
    line=""
    for ((i = 0; i < count; ++i)); do
      k=$(((i + round) % count))
      tool=${tools[$k]}
      fresh_out
      sync -f out 2>/dev/null || true
      start=$(now_ns)
      "$runner" "$tool"
      line+=" $tool=$(($(now_ns) - start))"
      ((round > 0)) || "$check" "$tool"
    done
    ((round == 0)) || echo "$line" >> times.txt
  done
  fresh_out
}

# The median of the numbers on standard input, one a line.
median() {  # printf-format
  sort -g | awk -v format="$1" '{ v[NR] = $1 }
    END { if (NR == 0) exit; m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf format, m }'
}

times_of() {  # tool
  awk -v tool="$1" '{ for (i = 1; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == tool) print kv[2] } }' times.txt
}

# Median over the rounds of time(peer) / time(ours): our throughput relative
# to the peer's.
median_ratio() {  # ours peer
  paste -d ' ' <(times_of "$1") <(times_of "$2") | awk '{ print $2 / $1 }' | median %.2f
}

# Median throughput in MB/s, for orientation beside the ratios.
median_rate() {  # tool bytes
  times_of "$1" | awk -v bytes="$2" '{ print bytes / $1 * 1000 }' | median %.0f
}

# Peak resident memory (KiB) of one extracting process; the peers that go
# file by file are measured on the largest member.
peak_kib() {  # tool
  local big
  big=$(ls -S corpus | head -n 1)
  fresh_out
  case $1 in
    sfx-cmp) (cd out && /usr/bin/time -f %M -o ../rss.txt "$work/exe/CMP.EXE" -q >/dev/null) ;;
    sfx-sto) (cd out && /usr/bin/time -f %M -o ../rss.txt "$work/exe/STO.EXE" -q >/dev/null) ;;
    compress) /usr/bin/time -f %M -o rss.txt compress -d -c "packed/Z/$big.Z" > out/x ;;
    gzip) /usr/bin/time -f %M -o rss.txt gzip -d -c "packed/gz/$big.gz" > out/x ;;
    unzip-deflate) /usr/bin/time -f %M -o rss.txt unzip -q -o packed/deflate.zip -d out ;;
    unzip-stored) /usr/bin/time -f %M -o rss.txt unzip -q -o packed/stored.zip -d out ;;
    cp) /usr/bin/time -f %M -o rss.txt cp corpus/* out/ ;;
  esac
  tail -n 1 rss.txt
}

# The largest of three runs: the figure moves with the pages the kernel maps
# around each fault in the shared libraries.
peak_of_three() {  # tool
  { peak_kib "$1"; peak_kib "$1"; peak_kib "$1"; } | sort -n | tail -n 1
}

goal() {  # description value comparison threshold
  local verdict
  verdict=$(awk -v v="$2" -v t="$4" -v c="$3" 'BEGIN {
    ok = (c == ">=") ? v >= t : v <= t; print ok ? "met" : "missed" }')
  printf '  %-52s %8s  (goal %s %s)  %s\n' "$1" "$2" "$3" "$4" "$verdict"
}

# --- run --------------------------------------------------------------------

started=$(now_ns)
echo "Work directory: $work ($(stat -f -c %T "$work" 2>/dev/null || echo "file system unknown"))"
echo "Building the corpus ..."
build_corpus
echo "Corpus: $corpus_files members, $corpus_bytes bytes (text, programs, random)"
echo "Packing ..."
pack_all

tools=(sfx-cmp sfx-sto compress gzip unzip-deflate unzip-stored cp)
echo "Timing extraction, $ROUNDS rounds ..."
time_rounds extract extract_check "${tools[@]}"
cp times.txt extraction-times.txt

size_of() { cat "$@" | wc -c; }
declare -A packed_size=(
  [sfx-cmp]=$(size_of packed/cmp.vek) [sfx-sto]=$(size_of packed/sto.vek)
  [compress]=$(size_of packed/Z/*) [gzip]=$(size_of packed/gz/*)
  [unzip-deflate]=$(size_of packed/deflate.zip) [unzip-stored]=$(size_of packed/stored.zip)
  [cp]=$corpus_bytes)
declare -A peak

echo
echo "Extraction of $corpus_bytes bytes in $corpus_files files (medians of $ROUNDS rounds)"
printf '%-14s %8s %13s %13s %10s %10s\n' tool "MB/s" "sfx-cmp is x" "sfx-sto is x" "peak KiB" "size/orig"
for tool in "${tools[@]}"; do
  peak[$tool]=$(peak_of_three "$tool")
  printf '%-14s %8s %13s %13s %10s %10s\n' "$tool" "$(median_rate "$tool" "$corpus_bytes")" \
    "$(median_ratio sfx-cmp "$tool")" "$(median_ratio sfx-sto "$tool")" "${peak[$tool]}" \
    "$(awk -v a="${packed_size[$tool]}" -v b="$corpus_bytes" 'BEGIN { printf "%.3f", a / b }')"
done
cmp_vs_compress=$(median_ratio sfx-cmp compress)
cmp_vs_gzip=$(median_ratio sfx-cmp gzip)
cmp_vs_unzip=$(median_ratio sfx-cmp unzip-deflate)
sto_vs_cp=$(median_ratio sfx-sto cp)

echo
echo "Compression of the corpus (medians of $ROUNDS rounds)"
time_rounds compress_with no_check vek compress
printf '%-14s %8s %13s\n' tool "MB/s" "vek is x"
for tool in vek compress; do
  printf '%-14s %8s %13s\n' "$tool" "$(median_rate "$tool" "$corpus_bytes")" "$(median_ratio vek "$tool")"
done
vek_vs_compress=$(median_ratio vek compress)

echo
echo "Listing $LIST_MEMBERS members (medians of $ROUNDS rounds)"
rm -rf many && mkdir many
(cd many && seq 1 "$LIST_MEMBERS" | split -l 1 -a 6 -d - m)
# The directory as a whole (-r): vek reads it once.
(cd many && "$bin/vek" -q -Q -r ../packed/many.vek .) >/dev/null
"$bin/vek2exe" -q packed/many.vek exe/MANY.EXE
(cd many && ls | zip -q ../packed/many.zip -@)
listed=$( (cd exe && ./MANY.EXE -l) | grep -c ' m[0-9]*$' || true)
[[ $listed == "$LIST_MEMBERS" ]] || { echo "the listing shows $listed members, not $LIST_MEMBERS" >&2; exit 1; }
time_rounds list_with no_check sfx unzip
printf '%-14s %8s %13s\n' tool "ms" "sfx -l is x"
for tool in sfx unzip; do
  printf '%-14s %8s %13s\n' "$tool" "$(times_of "$tool" | awk '{ print $1 / 1e6 }' | median %.0f)" \
    "$(median_ratio sfx "$tool")"
done
list_vs_unzip=$(median_ratio sfx unzip)

echo
echo "Goals (ratios: our throughput over the peer's, medians of the rounds)"
goal "compressed members vs compress -d" "$cmp_vs_compress" ">=" 1.5
goal "compressed members vs gzip -d" "$cmp_vs_gzip" ">=" 1.0
goal "compressed members vs unzip (deflate)" "$cmp_vs_unzip" ">=" 1.0
goal "stored members vs cp" "$sto_vs_cp" ">=" 0.4
stub_peak=$(printf '%s\n' "${peak[sfx-cmp]}" "${peak[sfx-sto]}" | sort -n | tail -n 1)
goal "peak memory of the stub, KiB (largest of three runs)" "$stub_peak" "<=" "$PEAK_LIMIT_KIB"
goal "listing $LIST_MEMBERS members vs unzip -l" "$list_vs_unzip" ">=" 1.0
goal "vek compression vs compress" "$vek_vs_compress" ">=" 1.0
echo "Run time: $((($(now_ns) - started) / 1000000000)) s"
