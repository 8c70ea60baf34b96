#!/usr/bin/env bash
# What the fix pack's test of its whole payload adds to an installation.
# The fix-pack stub decodes every member into nothing (size and CRC checked)
# before its first prompt; unvek -t runs the same routine on the same file,
# so its time is what the test adds.  An installation without a backup is
# timed whole; the ratio test / (installation - test) compares the test with
# the rest of the installation, the extraction above all.
# Run from the top of a clone after `make`:
#
#   bash bench/fixpack_test.sh
#
# Environment:
#   BUILD        build directory holding bin/ (default: build)
#   BENCH_DIR    parent of the work directory (default: /var/tmp, a real disk)
#   FILES        product files, in 20 directories (default: 2000)
#   FILE_KIB     size of each file in KiB (default: 64); half are text that
#                compresses, half patterned bytes stored as they are
#   ROUNDS       timed rounds (default: 3)
set -euo pipefail
export LC_ALL=C

BUILD=${BUILD:-build}
BENCH_DIR=${BENCH_DIR:-/var/tmp}
FILES=${FILES:-2000}
FILE_KIB=${FILE_KIB:-64}
ROUNDS=${ROUNDS:-3}

bin=$(cd "$BUILD/bin" 2>/dev/null && pwd) || { echo "no $BUILD/bin: run make first" >&2; exit 2; }
for program in vek vek2exe unvek sfx-fixpack; do
  [[ -x $bin/$program ]] || { echo "missing $bin/$program: run make first" >&2; exit 2; }
done

work=$(mktemp -d "$BENCH_DIR/fixpack-test.XXXXXX")
trap 'cd /; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
export VEMO_DRIVE_D=$work
unset VEMO_BOOT_DRIVE TMP TEMP

now_ns() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f\n", m }'; }

# The staging directory: the product files and a service list without a
# backup, so that the installation is the test and the extraction.
mkdir -p "$work/STAGE" "$work/WORK"
text=$(for ((i = 0; i < 64; ++i)); do printf 'line %04d of a product file that compresses\n' "$i"; done)
head -c $((FILE_KIB * 1024)) /dev/urandom > "$work/random.bin"
for ((d = 0; d < 20; ++d)); do mkdir -p "$work/STAGE/dir$d"; done
for ((i = 0; i < FILES; ++i)); do
  file=$work/STAGE/dir$((i % 20))/file$i
  if ((i % 2)); then cp "$work/random.bin" "$file.bin"; else
    for ((k = 0; k < FILE_KIB * 1024 / ${#text}; ++k)); do printf '%s\n' "$text"; done > "$file.txt"
  fi
done
printf 'installAbsolute:D:\\PROD\r\npreinstallBackup:no\r\n' > "$work/STAGE/svcinst.lis"
(cd "$work/STAGE" && "$bin/vek" -Q -q -p -r 'D:\WORK\fix.vek' '*' >/dev/null)
(cd "$work/WORK" && "$bin/vek2exe" -q --fixpack --force fix.vek FIX.EXE)  # no tools: no backup is made
bytes=$(stat -c %s "$work/WORK/FIX.EXE")

tests="" installs=""
for ((round = 1; round <= ROUNDS; ++round)); do
  rm -rf "$work/PROD" && mkdir "$work/PROD"
  sync
  start=$(now_ns)
  (cd "$work/WORK" && "$bin/unvek" -t -q FIX.EXE >/dev/null)
  tests+="$(( $(now_ns) - start ))"$'\n'
  start=$(now_ns)
  (cd "$work/WORK" && printf '\n' | ./FIX.EXE > "$work/install.log") ||
    { cat "$work/install.log" >&2; echo "installation failed" >&2; exit 1; }
  installs+="$(( $(now_ns) - start ))"$'\n'
done
test_s=$(printf '%s' "$tests" | awk '{ print $1 / 1e9 }' | median)
install_s=$(printf '%s' "$installs" | awk '{ print $1 / 1e9 }' | median)
echo "fix pack: $FILES files of $FILE_KIB KiB, $bytes bytes, on $(df -PT "$work" | awk 'NR == 2 { print $2 }')"
echo "whole-payload test (unvek -t): $test_s s"
echo "installation (test and extraction): $install_s s"
awk -v t="$test_s" -v i="$install_s" 'BEGIN { printf "test / rest of the installation: %.2f\n", t / (i - t) }'
