#!/usr/bin/env bash
# Whole-process comparison of the self-extractor with the tools a user would
# pick instead, on the file systems users unpack onto.  Run from the top of a
# clone after `make`:
#
#   bash bench/compare.sh
#
# Each extraction case runs on every file system of BENCH_FS:
#   disk    a directory on a real (block-device) file system, BENCH_DISK_DIR;
#           the script names its type and whether it keeps a journal
#   ext4j   a journaled ext4 made from an image file on a loop device (root
#           only, where loop devices work; made and removed by the script)
#   tmpfs   /dev/shm: in memory, where the decoders and copies are compared
# A file system the machine cannot offer is skipped with a note.  The
# archives and the corpus sit in one source directory (on tmpfs when it has
# room); only the extracted output goes to the file system measured.
#
# Environment:
#   BUILD           build directory holding bin/ (default: build)
#   BENCH_FS        file systems, in order (default: "disk ext4j tmpfs")
#   BENCH_DISK_DIR  parent of the disk work directory and the ext4 image
#                   (default: /var/tmp)
#   BENCH_DIR       source directory (default: a new one under /dev/shm when
#                   it has room, else under BENCH_DISK_DIR); about 700 MB
#   ROUNDS          timed rounds per comparison (default: 3)
#   SMALL_FILES     files of the many-small-files tree (default: 5000)
#   BUSY_MB         size of the file the busy-disk writer writes over and
#                   over (default: 512)
#   LIST_MEMBERS    members of the listing archive (default: 100000)
#   RESULTS         directory for results.csv and chart.svg (default:
#                   $BUILD/bench-results)
#   KEEP=1          keep the source directory afterwards
#   GROWTH=0        leave out the growth cases (bench/growth.sh, run here on
#                   BENCH_DISK_DIR; it also runs on its own, with options of
#                   its own for smaller cases)
#
# Every comparison runs its programs one after the other inside a round, in
# an order that rotates from round to round, after one untimed round that
# warms the caches and checks every output.  The file system is synced before
# each timed program.  A ratio is formed inside each round; the tables show
# the median of the rounds' ratios.  A ratio above 1 means the self-extractor
# (or vek) is faster.  The self-extractor writes its files through to the
# disk, a batch of finished members at a time, before it moves them into
# place; the peers do not, except the ones named "...+sync", whose output is
# flushed with `sync FILE` as each file is done.
#
# Besides the 100 MB corpus, two corpora of 24 MB measure the decoder
# against `compress -d`: "mixed" (documentation, headers and programs of
# this machine, 8 MB each) and "headers" (C headers).  On the block-device
# file systems the tree is also extracted while another process keeps
# writing a large file to the same file system (the busy disk).
set -euo pipefail
export LC_ALL=C

BUILD=${BUILD:-build}
BENCH_FS=${BENCH_FS:-disk ext4j tmpfs}
BENCH_DISK_DIR=${BENCH_DISK_DIR:-/var/tmp}
ROUNDS=${ROUNDS:-3}
SMALL_FILES=${SMALL_FILES:-5000}
BUSY_MB=${BUSY_MB:-512}
LIST_MEMBERS=${LIST_MEMBERS:-100000}
CHUNK=$((4 * 1024 * 1024))         # size of one corpus member
TEXT_BYTES=$((52 * 1024 * 1024))   # text from /usr/share
BINARY_BYTES=$((44 * 1024 * 1024)) # programs and libraries
RANDOM_BYTES=$((4 * 1024 * 1024))  # incompressible data from a fixed seed
PART_BYTES=$((8 * 1024 * 1024))    # each kind of the mixed corpus
HEADER_BYTES=$((24 * 1024 * 1024)) # the headers corpus
PEAK_LIMIT_KIB=4096                # the stub's memory goal: 4 MiB
IMAGE_BYTES=$((3 * 1024 * 1024 * 1024))  # the journaled ext4's image file

bin=$(cd "$BUILD/bin" 2>/dev/null && pwd) || { echo "no $BUILD/bin: run make first" >&2; exit 2; }
for program in vek vek2exe sfx-plain; do
  [[ -x $bin/$program ]] || { echo "missing $bin/$program: run make first" >&2; exit 2; }
done
mkdir -p "${RESULTS:=$BUILD/bench-results}"
RESULTS=$(cd "$RESULTS" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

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
need_package tar tar
need_package perl perl
need_package /usr/bin/time time
need_package dd coreutils

# --- work directories and file systems --------------------------------------

# Everything made here is removed on every way out.
mounted=""
image=""
disk_work=""
busy_pid=""
cleanup() {
  cd /
  stop_busy
  if [[ -n $mounted ]]; then umount "$mounted" 2>/dev/null || umount -l "$mounted" 2>/dev/null || true; rmdir "$mounted" 2>/dev/null || true; fi
  [[ -z $image ]] || rm -f "$image"
  [[ -z $disk_work ]] || rm -rf "$disk_work"
  [[ ${KEEP:-0} == 1 || -z ${work:-} ]] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fs_type() { stat -f -c %T "$1" 2>/dev/null || echo unknown; }

# "ext4, no journal" and the like, for a directory on a block device: the
# kernel lists a journal of an ext3/ext4 device under /proc/fs/jbd2.
describe_disk() {  # directory
  local type device
  type=$(findmnt -n -o FSTYPE -T "$1" 2>/dev/null || fs_type "$1")
  device=$(findmnt -n -o SOURCE -T "$1" 2>/dev/null || true)
  device=${device##*/}
  if [[ $type == ext[34] && -n $device && -d /proc/fs/ext4/$device ]]; then
    if compgen -G "/proc/fs/jbd2/$device-*" >/dev/null; then
      echo "$type, journaled"
    else
      echo "$type, no journal"
    fi
  else
    echo "$type"
  fi
}

# Makes the output directory of one file system and sets out_root and
# fs_name; false (with a note) when the machine cannot offer it.
prepare_fs() {  # disk | ext4j | tmpfs
  case $1 in
    disk)
      case $(fs_type "$BENCH_DISK_DIR") in
        tmpfs|ramfs|overlayfs|unknown)
          echo "skipping disk: $BENCH_DISK_DIR is not on a block-device file system" >&2; return 1 ;;
      esac
      disk_work=$(mktemp -d "$BENCH_DISK_DIR/vemo-bench-disk.XXXXXX") || return 1
      out_root=$disk_work
      fs_name="$(describe_disk "$disk_work") ($BENCH_DISK_DIR)" ;;
    ext4j)
      if [[ $(id -u) != 0 ]] || ! command -v mkfs.ext4 >/dev/null 2>&1 || ! command -v losetup >/dev/null 2>&1; then
        echo "skipping ext4j: needs root, mkfs.ext4 and loop devices" >&2; return 1
      fi
      image=$(mktemp "$BENCH_DISK_DIR/vemo-bench-ext4.XXXXXX") || return 1
      mounted=$(mktemp -d "$BENCH_DISK_DIR/vemo-bench-mnt.XXXXXX") || return 1
      if ! truncate -s "$IMAGE_BYTES" "$image" || ! mkfs.ext4 -q -F -j "$image" >/dev/null 2>&1 ||
         ! mount -o loop "$image" "$mounted" 2>/dev/null; then
        echo "skipping ext4j: could not make and mount an ext4 image (no loop devices?)" >&2
        rmdir "$mounted"; mounted=""; rm -f "$image"; image=""; return 1
      fi
      out_root=$mounted
      fs_name="ext4, journaled (loop image on $(describe_disk "$BENCH_DISK_DIR"))" ;;
    tmpfs)
      if [[ ! -d /dev/shm || $(fs_type /dev/shm) != tmpfs ]]; then
        echo "skipping tmpfs: no /dev/shm" >&2; return 1
      fi
      out_root=$(mktemp -d /dev/shm/vemo-bench-out.XXXXXX) || return 1
      disk_work=$out_root
      fs_name="tmpfs (/dev/shm)" ;;
    *) echo "unknown file system kind $1 in BENCH_FS" >&2; exit 2 ;;
  esac
  out=$out_root/out
  return 0
}

release_fs() {
  cd "$work"
  if [[ -n $mounted ]]; then
    umount "$mounted" || umount -l "$mounted"
    rmdir "$mounted"; mounted=""
  fi
  [[ -z $image ]] || { rm -f "$image"; image=""; }
  [[ -z $disk_work ]] || { rm -rf "$disk_work"; disk_work=""; }
}

if [[ -z ${BENCH_DIR:-} ]]; then
  base=$BENCH_DISK_DIR
  if [[ -d /dev/shm && $(df -Pk /dev/shm | awk 'NR == 2 { print $4 }') -gt 1500000 ]]; then
    base=/dev/shm
  fi
  BENCH_DIR=$(mktemp -d "$base/vemo-bench.XXXXXX")
fi
mkdir -p "$BENCH_DIR"
work=$(cd "$BENCH_DIR" && pwd)
cd "$work"
out=$work/out

now_ns() { date +%s%N; }
fresh_out() { rm -rf "$out" && mkdir "$out"; }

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

# The decoder's corpora: mixed/ (8 MB each of documentation, headers and
# programs) and headers/ (24 MB of C headers), in members of CHUNK bytes.
build_decoder_corpora() {
  rm -rf mixed headers && mkdir mixed headers
  set +o pipefail
  local kind
  find /usr/share/doc -type f -size +0 ! -regex '.*\.\(gz\|xz\|bz2\|zst\|png\|jpg\|gif\|pdf\)' \
      -print0 2>/dev/null | sort -z | xargs -0 cat 2>/dev/null | head -c "$PART_BYTES" |
    split -b "$CHUNK" -d -a 2 - mixed/doc-
  find /usr/include -type f -size +0 -print0 2>/dev/null | sort -z | xargs -0 cat 2>/dev/null |
    head -c "$PART_BYTES" | split -b "$CHUNK" -d -a 2 - mixed/inc-
  find /usr/bin -type f -size +0 -print0 2>/dev/null | sort -z | xargs -0 cat 2>/dev/null |
    head -c "$PART_BYTES" | split -b "$CHUNK" -d -a 2 - mixed/bin-
  find /usr/include -type f -name '*.h' -size +0 -print0 2>/dev/null | sort -z |
    xargs -0 cat 2>/dev/null | head -c "$HEADER_BYTES" | split -b "$CHUNK" -d -a 2 - headers/h-
  set -o pipefail
  for kind in mixed headers; do
    if (($(cat "$kind"/* | wc -c) != 3 * PART_BYTES)); then
      echo "could not gather $((3 * PART_BYTES)) bytes for the $kind corpus" >&2
      exit 2
    fi
  done
}

# The many-small-files tree: SMALL_FILES files of 1 to 16 KB, spread over
# 6 + 36 + 216 = 258 directories three levels deep, as a fix pack or a source
# tree lays them out.  The text is made of words of a fixed vocabulary, from
# a fixed seed, so the tree is the same on every machine.
build_tree() {
  rm -rf tree && mkdir tree
  perl -e '
    srand(20241213);
    my $files = shift;
    my @words = map { join "", map { chr(97 + int(rand(26))) } 1 .. 2 + int(rand(8)) } 1 .. 600;
    my @dirs;
    for my $a (0 .. 5) { push @dirs, "d$a";
      for my $b (0 .. 5) { push @dirs, "d$a/e$b";
        for my $c (0 .. 5) { push @dirs, "d$a/e$b/f$c" } } }
    mkdir "tree/$_" or die "$_: $!" for @dirs;
    for my $i (0 .. $files - 1) {
      my $size = 1000 + int(rand(15001));
      my $text = "";
      while (length($text) < $size) {
        $text .= $words[int(rand(@words)) < int(rand(@words)) ? int(rand(60)) : int(rand(@words))];
        $text .= (rand() < 0.1) ? "\n" : " ";
      }
      my $name = sprintf("tree/%s/file%05d.txt", $dirs[$i % @dirs], $i);
      open(my $fh, ">", $name) or die "$name: $!";
      print $fh substr($text, 0, $size);
      close($fh);
    }' "$SMALL_FILES"
  tree_bytes=$(find tree -type f -print0 | xargs -0 cat | wc -c)
  tree_dirs=$(find tree -mindepth 1 -type d | wc -l)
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
  # The tree with its directory paths.
  (cd tree && "$bin/vek" -q -Q -r -p ../packed/tree-cmp.vek .) >/dev/null
  (cd tree && "$bin/vek" -q -Q -r -p -0 ../packed/tree-sto.vek .) >/dev/null
  "$bin/vek2exe" -q packed/tree-cmp.vek exe/TREECMP.EXE
  "$bin/vek2exe" -q packed/tree-sto.vek exe/TREESTO.EXE
  (cd tree && zip -q -r ../packed/tree.zip .)
  (cd tree && tar -cf ../packed/tree.tar .)
  local kind f
  for kind in mixed headers; do
    mkdir -p "packed/Z$kind"
    (cd "$kind" && "$bin/vek" -q -Q "../packed/$kind.vek" ./*) >/dev/null
    "$bin/vek2exe" -q "packed/$kind.vek" "exe/$kind.exe"
    for f in "$kind"/*; do compress -c "$f" > "packed/Z$kind/${f##*/}.Z"; done
  done
}

# --- the programs timed -----------------------------------------------------

# Extraction into the empty directory $out.  A self-extractor finds its own
# file through argument 0 and extracts into the current directory.
extract() {  # tool
  case $1 in
    sfx-cmp) (cd "$out" && "$work/exe/CMP.EXE" -q >/dev/null) ;;
    sfx-sto) (cd "$out" && "$work/exe/STO.EXE" -q >/dev/null) ;;
    compress) for f in packed/Z/*.Z; do n=${f##*/}; compress -d -c "$f" > "$out/${n%.Z}"; done ;;
    gzip) for f in packed/gz/*.gz; do n=${f##*/}; gzip -d -c "$f" > "$out/${n%.gz}"; done ;;
    unzip-deflate) unzip -q -o packed/deflate.zip -d "$out" ;;
    unzip-stored) unzip -q -o packed/stored.zip -d "$out" ;;
    cp) cp corpus/* "$out/" ;;
    cp+sync) cp corpus/* "$out/" && sync -- "$out"/* ;;
  esac
}
extract_check() {  # tool
  diff -rq corpus "$out" >/dev/null || { echo "$1 did not reproduce the corpus" >&2; exit 1; }
}

# Extraction of the decoder's corpora into $out; the tool's name ends in the
# corpus it extracts.
extract_decoded() {  # tool-corpus
  local tool=${1%-*} kind=${1##*-} f n
  case $tool in
    sfx) (cd "$out" && "$work/exe/$kind.exe" -q >/dev/null) ;;
    compress)
      for f in "packed/Z$kind"/*.Z; do n=${f##*/}; compress -d -c "$f" > "$out/${n%.Z}"; done ;;
    compress+sync)
      for f in "packed/Z$kind"/*.Z; do
        n=${f##*/}; compress -d -c "$f" > "$out/${n%.Z}" && sync -- "$out/${n%.Z}"
      done ;;
  esac
}
decoded_check() {  # tool-corpus
  diff -rq "${1##*-}" "$out" >/dev/null || { echo "$1 did not reproduce its corpus" >&2; exit 1; }
}

# Another process writing a large file over and over to the file system of
# $out_root, for the busy-disk case; its data are flushed at the end of each
# pass, as a program saving its work does.
start_busy() {
  (
    trap 'kill "$writer" 2>/dev/null; exit 0' TERM
    while :; do
      dd if=/dev/zero of="$out_root/busy.dat" bs=1M count="$BUSY_MB" conv=fdatasync status=none &
      writer=$!
      wait "$writer" || exit 0
    done
  ) &
  busy_pid=$!
  sleep 2  # the writer is under way before the clock starts
}
stop_busy() {
  [[ -n $busy_pid ]] || return 0
  kill "$busy_pid" 2>/dev/null || true
  wait "$busy_pid" 2>/dev/null || true
  busy_pid=""
  [[ -z ${out_root:-} ]] || rm -f "$out_root/busy.dat"
}

# Extraction of the tree into $out.
extract_tree() {  # tool
  case $1 in
    sfx-cmp) (cd "$out" && "$work/exe/TREECMP.EXE" -q -d >/dev/null) ;;
    sfx-sto) (cd "$out" && "$work/exe/TREESTO.EXE" -q -d >/dev/null) ;;
    unzip) unzip -q -o packed/tree.zip -d "$out" ;;
    tar) tar -xf packed/tree.tar -C "$out" ;;
  esac
}
tree_check() {  # tool
  diff -rq tree "$out" >/dev/null || { echo "$1 did not reproduce the tree" >&2; exit 1; }
}

# Compression of the corpus into $out.
compress_with() {  # tool
  case $1 in
    vek) (cd corpus && "$bin/vek" -q -Q "$out/all.vek" ./*) >/dev/null ;;
    compress) for f in corpus/*; do compress -c "$f" > "$out/${f##*/}.Z"; done ;;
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

# Runs `runner TOOL` for every tool in alternating rounds.  Round 0 is not
# counted and runs `check TOOL` after each; with WARMUP=0 there is none and
# the first counted round checks, after the clock.  Leaves one line per
# counted round in times.txt: tool=nanoseconds ...
time_rounds() {  # runner check tools...
  local runner=$1 check=$2 round i k tool start line first=$((1 - ${WARMUP:-1}))
  shift 2
  local tools=("$@") count=$#
  : > times.txt
  for ((round = first; round <= ROUNDS; ++round)); do
    line=""
    for ((i = 0; i < count; ++i)); do
      k=$(((i + round) % count))
      tool=${tools[$k]}
      fresh_out
      sync -f "$out" 2>/dev/null || sync
      start=$(now_ns)
      "$runner" "$tool"
      line+=" $tool=$(($(now_ns) - start))"
      ((round > first)) || "$check" "$tool"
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

# Median throughput, for orientation beside the ratios: MB/s for bytes
# (the default unit of a million), files/s with a unit of 1.
median_rate() {  # tool amount [unit]
  times_of "$1" | awk -v amount="$2" -v unit="${3:-1000000}" '{ print amount / $1 * 1e9 / unit }' |
    median %.0f
}

# One line of results.csv, every field quoted.
csv() {  # fs case ours peer ratio ours_rate peer_rate unit
  local line="" field
  for field in "$@"; do line+="${line:+,}\"${field//\"/\"\"}\""; done
  echo "$line" >> "$RESULTS/results.csv"
}

# Peak resident memory (KiB) of one process; the peers that go file by file
# are measured on the largest member.
peak_kib() {  # tool
  local big
  big=$(ls -S corpus | head -n 1)
  fresh_out
  case $1 in
    sfx-cmp) (cd "$out" && /usr/bin/time -f %M -o "$work/rss.txt" "$work/exe/CMP.EXE" -q >/dev/null) ;;
    sfx-sto) (cd "$out" && /usr/bin/time -f %M -o "$work/rss.txt" "$work/exe/STO.EXE" -q >/dev/null) ;;
    sfx-tree) (cd "$out" && /usr/bin/time -f %M -o "$work/rss.txt" "$work/exe/TREECMP.EXE" -q -d >/dev/null) ;;
    sfx-list) (cd exe && /usr/bin/time -f %M -o "$work/rss.txt" ./MANY.EXE -l >/dev/null) ;;
    compress) /usr/bin/time -f %M -o rss.txt compress -d -c "packed/Z/$big.Z" > "$out/x" ;;
    gzip) /usr/bin/time -f %M -o rss.txt gzip -d -c "packed/gz/$big.gz" > "$out/x" ;;
    unzip-deflate) /usr/bin/time -f %M -o rss.txt unzip -q -o packed/deflate.zip -d "$out" ;;
    unzip-stored) /usr/bin/time -f %M -o rss.txt unzip -q -o packed/stored.zip -d "$out" ;;
    cp) /usr/bin/time -f %M -o rss.txt cp corpus/* "$out/" ;;
  esac
  tail -n 1 "$work/rss.txt"
}

# The largest of three runs: the figure moves with the pages the kernel maps
# around each fault in the shared libraries.
peak_of_three() {  # tool
  { peak_kib "$1"; peak_kib "$1"; peak_kib "$1"; } | sort -n | tail -n 1
}

goal() {  # description value comparison threshold
  local verdict
  verdict=$(awk -v v="$2" -v t="$4" -v c="$3" 'BEGIN {
    if (v == "") { print "not measured"; exit }
    ok = (c == ">=") ? v >= t : v <= t; print ok ? "met" : "missed" }')
  printf '  %-56s %8s  (goal %s %s)  %s\n' "$1" "${2:--}" "$3" "$4" "$verdict"
}

# --- run --------------------------------------------------------------------

started=$(now_ns)
echo "fs,case,ours,peer,ratio,ours_rate,peer_rate,unit" > "$RESULTS/results.csv"
echo "Source directory: $work ($(fs_type "$work"))"
echo "Building the corpus and the tree ..."
build_corpus
build_decoder_corpora
build_tree
echo "Corpus: $corpus_files members, $corpus_bytes bytes (text, programs, random)"
echo "Tree: $SMALL_FILES files, $tree_bytes bytes, in $tree_dirs directories"
echo "Packing ..."
pack_all

size_of() { cat "$@" | wc -c; }
declare -A packed_size=(
  [sfx-cmp]=$(size_of packed/cmp.vek) [sfx-sto]=$(size_of packed/sto.vek)
  [compress]=$(size_of packed/Z/*) [gzip]=$(size_of packed/gz/*)
  [unzip-deflate]=$(size_of packed/deflate.zip) [unzip-stored]=$(size_of packed/stored.zip)
  [cp]=$corpus_bytes [cp+sync]=$corpus_bytes)
declare -A verdict_ratio

tools=(sfx-cmp sfx-sto compress gzip unzip-deflate unzip-stored cp cp+sync)
decoded_tools=(sfx-mixed compress-mixed compress+sync-mixed sfx-headers compress-headers
               compress+sync-headers)
tree_tools=(sfx-cmp sfx-sto unzip tar)
for kind in $BENCH_FS; do
  prepare_fs "$kind" || continue
  echo
  echo "=== $fs_name ==="
  echo "Timing extraction of the corpus, $ROUNDS rounds ..."
  time_rounds extract extract_check "${tools[@]}"
  echo "Extraction of $corpus_bytes bytes in $corpus_files files (medians of $ROUNDS rounds)"
  printf '%-14s %8s %13s %13s %10s\n' tool "MB/s" "sfx-cmp is x" "sfx-sto is x" "size/orig"
  for tool in "${tools[@]}"; do
    printf '%-14s %8s %13s %13s %10s\n' "$tool" "$(median_rate "$tool" "$corpus_bytes")" \
      "$(median_ratio sfx-cmp "$tool")" "$(median_ratio sfx-sto "$tool")" \
      "$(awk -v a="${packed_size[$tool]}" -v b="$corpus_bytes" 'BEGIN { printf "%.3f", a / b }')"
  done
  for peer in compress gzip unzip-deflate; do
    csv "$fs_name" "corpus, compressed" sfx-cmp "$peer" "$(median_ratio sfx-cmp "$peer")" \
      "$(median_rate sfx-cmp "$corpus_bytes")" "$(median_rate "$peer" "$corpus_bytes")" MB/s
  done
  for peer in cp cp+sync unzip-stored; do
    csv "$fs_name" "corpus, stored" sfx-sto "$peer" "$(median_ratio sfx-sto "$peer")" \
      "$(median_rate sfx-sto "$corpus_bytes")" "$(median_rate "$peer" "$corpus_bytes")" MB/s
  done
  verdict_ratio["$kind cmp"]=$(median_ratio sfx-cmp compress)
  verdict_ratio["$kind sto"]=$(median_ratio sfx-sto cp)
  verdict_ratio["$kind sto sync"]=$(median_ratio sfx-sto cp+sync)

  echo
  echo "Timing the decoder on the mixed and headers corpora, $ROUNDS rounds ..."
  time_rounds extract_decoded decoded_check "${decoded_tools[@]}"
  echo "Extraction of $((3 * PART_BYTES)) bytes in $((3 * PART_BYTES / CHUNK)) files each (medians of $ROUNDS rounds)"
  printf '%-22s %8s %13s\n' tool "MB/s" "sfx is x"
  for corpus in mixed headers; do
    for tool in sfx compress compress+sync; do
      printf '%-22s %8s %13s\n' "$tool-$corpus" "$(median_rate "$tool-$corpus" $((3 * PART_BYTES)))" \
        "$(median_ratio "sfx-$corpus" "$tool-$corpus")"
    done
    for peer in compress compress+sync; do
      csv "$fs_name" "$corpus corpus, compressed" "sfx" "$peer" "$(median_ratio "sfx-$corpus" "$peer-$corpus")" \
        "$(median_rate "sfx-$corpus" $((3 * PART_BYTES)))" "$(median_rate "$peer-$corpus" $((3 * PART_BYTES)))" MB/s
      verdict_ratio["$kind $corpus $peer"]=$(median_ratio "sfx-$corpus" "$peer-$corpus")
    done
  done

  echo
  echo "Timing extraction of the tree, $ROUNDS rounds ..."
  # Our extraction of the tree on a disk takes long (one flush per file): the
  # first counted round checks the output instead of a warming round.
  WARMUP=0 time_rounds extract_tree tree_check "${tree_tools[@]}"
  echo "Extraction of $SMALL_FILES files in $tree_dirs directories (medians of $ROUNDS rounds)"
  printf '%-14s %8s %13s %13s\n' tool "files/s" "sfx-cmp is x" "sfx-sto is x"
  for tool in "${tree_tools[@]}"; do
    printf '%-14s %8s %13s %13s\n' "$tool" "$(median_rate "$tool" "$SMALL_FILES" 1)" \
      "$(median_ratio sfx-cmp "$tool")" "$(median_ratio sfx-sto "$tool")"
  done
  for ours in sfx-cmp sfx-sto; do
    for peer in unzip tar; do
      csv "$fs_name" "$SMALL_FILES small files, ${ours#sfx-}" "$ours" "$peer" \
        "$(median_ratio "$ours" "$peer")" "$(median_rate "$ours" "$SMALL_FILES" 1)" \
        "$(median_rate "$peer" "$SMALL_FILES" 1)" files/s
    done
  done
  verdict_ratio["$kind tree unzip"]=$(median_ratio sfx-cmp unzip)
  verdict_ratio["$kind tree tar"]=$(median_ratio sfx-cmp tar)

  if [[ $kind != tmpfs ]]; then
    echo
    echo "Timing extraction of the tree while another process writes ${BUSY_MB} MB files, $ROUNDS rounds ..."
    start_busy
    WARMUP=0 time_rounds extract_tree tree_check sfx-cmp unzip
    stop_busy
    printf '%-14s %8s %13s\n' tool "files/s" "sfx-cmp is x"
    for tool in sfx-cmp unzip; do
      printf '%-14s %8s %13s\n' "$tool" "$(median_rate "$tool" "$SMALL_FILES" 1)" "$(median_ratio sfx-cmp "$tool")"
    done
    csv "$fs_name" "$SMALL_FILES small files, cmp, busy disk" sfx-cmp unzip \
      "$(median_ratio sfx-cmp unzip)" "$(median_rate sfx-cmp "$SMALL_FILES" 1)" \
      "$(median_rate unzip "$SMALL_FILES" 1)" files/s
    verdict_ratio["$kind tree busy"]=$(median_ratio sfx-cmp unzip)
  fi
  release_fs
done
out=$work/out

echo
echo "=== Independent of the file system (in $work) ==="
declare -A peak
echo "Peak resident memory, KiB (largest of three runs)"
for tool in sfx-cmp sfx-sto sfx-tree compress gzip unzip-deflate unzip-stored cp; do
  peak[$tool]=$(peak_of_three "$tool")
  printf '  %-14s %8s\n' "$tool" "${peak[$tool]}"
done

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
peak[sfx-list]=$(peak_of_three sfx-list)
echo "Peak resident memory of the listing: ${peak[sfx-list]} KiB"

echo
echo "Goals (ratios: our throughput over the peer's, medians of the rounds)"
for kind in $BENCH_FS; do
  [[ -n ${verdict_ratio["$kind cmp"]:-} ]] || continue
  goal "$kind: $SMALL_FILES small files vs unzip" "${verdict_ratio["$kind tree unzip"]}" ">=" 1.0
  [[ $kind == tmpfs ]] ||
    goal "$kind: $SMALL_FILES small files, busy disk, vs unzip" "${verdict_ratio["$kind tree busy"]}" ">=" 0.5
  goal "$kind: $SMALL_FILES small files vs tar -x" "${verdict_ratio["$kind tree tar"]}" ">=" 1.0
  goal "$kind: compressed members vs compress -d" "${verdict_ratio["$kind cmp"]}" ">=" 1.5
  goal "$kind: mixed corpus vs compress -d" "${verdict_ratio["$kind mixed compress"]}" ">=" 1.5
  goal "$kind: headers corpus vs compress -d" "${verdict_ratio["$kind headers compress"]}" ">=" 1.5
  goal "$kind: mixed corpus vs compress -d + sync" "${verdict_ratio["$kind mixed compress+sync"]}" ">=" 1.2
  goal "$kind: headers corpus vs compress -d + sync" "${verdict_ratio["$kind headers compress+sync"]}" ">=" 1.2
  goal "$kind: stored members vs cp" "${verdict_ratio["$kind sto"]}" ">=" 0.9
  goal "$kind: stored members vs cp + sync" "${verdict_ratio["$kind sto sync"]}" ">=" 0.9
done
stub_peak=$(printf '%s\n' "${peak[sfx-cmp]}" "${peak[sfx-sto]}" "${peak[sfx-tree]}" | sort -n | tail -n 1)
goal "peak memory of an extraction, KiB" "$stub_peak" "<=" "$PEAK_LIMIT_KIB"
goal "peak memory of the listing, KiB" "${peak[sfx-list]}" "<=" "$PEAK_LIMIT_KIB"
goal "listing $LIST_MEMBERS members vs unzip -l" "$list_vs_unzip" ">=" 1.5
goal "vek compression vs compress" "$vek_vs_compress" ">=" 1.0

if [[ ${GROWTH:-1} != 0 ]]; then
  echo
  echo "Growth on $(describe_disk "$BENCH_DISK_DIR") (bench/growth.sh)"
  BUILD=$(dirname "$bin") RESULTS=$RESULTS GROWTH_DIR=$BENCH_DISK_DIR ROUNDS=$ROUNDS bash "$here/growth.sh"
fi

if command -v python3 >/dev/null 2>&1; then
  python3 "$here/chart.py" "$RESULTS/results.csv" > "$RESULTS/chart.svg"
  echo "Results: $RESULTS/results.csv, chart: $RESULTS/chart.svg"
else
  echo "Results: $RESULTS/results.csv (no python3 for the chart)"
fi
echo "Run time: $((($(now_ns) - started) / 1000000000)) s"
