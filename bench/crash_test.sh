#!/usr/bin/env bash
# Crash test of the installer's durability: a fix-pack installation on a
# journaled ext4 is cut at random moments as a power cut would cut it, and
# what the disk holds afterwards is checked.  Run as root from the top of a
# clone after `make`:
#
#   bash bench/crash_test.sh
#
# The file system is an ext4 image on a loop device.  A cut is ext4's
# shutdown request without a log flush (EXT4_IOC_SHUTDOWN with
# EXT4_GOING_FLAGS_NOLOGFLUSH): from that moment every write fails, and what
# the journal had not committed is gone, as after a power cut.  After each
# cut the file system is unmounted, checked with e2fsck, mounted again and
# compared:
#   - every product file is whole: the old version or the new one, byte for
#     byte (a file new with the fix pack may also be missing);
#   - after a cut just after the installer ended with success, every file is
#     the new version: nothing the installer reported done is lost.
# Between cuts the product is put back to its old version and synced.
#
# Environment:
#   BUILD        build directory holding bin/ (default: build)
#   CUTS         random cuts (default: 30)
#   END_CUTS     cuts just after a finished installation (default: 3)
#   FILES        product files the fix pack replaces (default: 600)
#   CRASH_DIR    directory for the image and the mount point (default: /var/tmp)
#   SEED         seed of the random moments (default: the time)
# Exit status: 0 when every check held, 1 when one failed, 2 when the test
# could not run, 77 when the machine cannot offer it (not root, no loop
# device, no ext4 shutdown request).
set -euo pipefail
export LC_ALL=C

BUILD=${BUILD:-build}
CUTS=${CUTS:-30}
END_CUTS=${END_CUTS:-3}
FILES=${FILES:-600}
CRASH_DIR=${CRASH_DIR:-/var/tmp}
SEED=${SEED:-$(date +%s)}
IMAGE_MB=512
DIRECTORIES=8

bin=$(cd "$BUILD/bin" 2>/dev/null && pwd) || { echo "no $BUILD/bin: run make first" >&2; exit 2; }
for program in vek vek2exe sfx-fixpack; do
  [[ -x $bin/$program ]] || { echo "missing $bin/$program: run make first" >&2; exit 2; }
done
skip() { echo "skipping the crash test: $*" >&2; exit 77; }
[[ $(id -u) == 0 ]] || skip "needs root (loop devices, mounts)"
for tool in mkfs.ext4 e2fsck losetup mount umount python3 perl; do
  command -v "$tool" >/dev/null 2>&1 || skip "needs $tool"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vemo-crash.XXXXXX")
image=$(mktemp "$CRASH_DIR/vemo-crash-ext4.XXXXXX")
mnt=$(mktemp -d "$CRASH_DIR/vemo-crash-mnt.XXXXXX")
installer=""
cleanup() {
  cd /
  [[ -z $installer ]] || { kill "$installer" 2>/dev/null; wait "$installer" 2>/dev/null; } || true
  umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
  rmdir "$mnt" 2>/dev/null || true
  rm -f "$image"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

truncate -s "${IMAGE_MB}M" "$image"
mkfs.ext4 -q -F -j "$image" >/dev/null 2>&1 || skip "mkfs.ext4 failed"
mount -o loop "$image" "$mnt" 2>/dev/null || skip "could not mount the image (no loop devices?)"

# The shutdown request; fails where the kernel or the file system has none.
cut_now() {
  python3 - "$mnt" <<'EOF'
import fcntl, os, struct, sys
EXT4_IOC_SHUTDOWN = 0x8004587D            # _IOR('X', 125, __u32)
EXT4_GOING_FLAGS_NOLOGFLUSH = 2
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.ioctl(fd, EXT4_IOC_SHUTDOWN, struct.pack("I", EXT4_GOING_FLAGS_NOLOGFLUSH))
EOF
}

# --- the product and the fix pack -------------------------------------------

# Old and new versions of every file, of different sizes, each line naming
# its file and version, so that any mix or cut shows.  Every fifth file is
# large (up to 2 MB) so that cuts land inside members too.
make_versions() {
  perl -e '
    srand(20261213);
    my ($files, $dirs, $root) = @ARGV;
    for my $v ("old", "new") {
      for my $i (1 .. $files) {
        my $d = "d" . ($i % $dirs);
        my $size = ($i % 5 == 0) ? 200000 + int(rand(1800000)) : 500 + int(rand(40000));
        $size += 777 if $v eq "new";
        my $line = sprintf("%s version of file %05d, line ", $v, $i);
        my $text = "";
        my $n = 0;
        while (length($text) < $size) { $text .= $line . $n++ . " " . ("x" x ($n % 50)) . "\n" }
        mkdir "$root/$v"; mkdir "$root/$v/$d";
        open(my $fh, ">", sprintf("%s/%s/%s/f%05d.dat", $root, $v, $d, $i)) or die;
        print $fh substr($text, 0, $size);
        close($fh);
      }
    }
    # Files that only the fix pack brings.
    for my $i (1 .. 20) {
      open(my $fh, ">", sprintf("%s/new/d0/added%02d.dat", $root, $i)) or die;
      print $fh "added file $i\n" x (100 * $i);
      close($fh);
    }' "$FILES" "$DIRECTORIES" "$work"
}

make_fixpack() {
  local stage=$work/stage list
  mkdir -p "$stage"
  cp -r "$work/new/." "$stage/"
  list=$stage/svcinst.lis
  {
    echo "serviceName:crash-test"
    echo "productName:CrashTest  productVersion:1.0  productLevel:101"
    echo 'installAbsolute:D:\PROD'
    echo "preinstallBackup:no"
    (cd "$work/new" && find . -type f -printf '%P\n' | sort) | while IFS=/ read -r dir name; do
      echo "buildName:$name  relativePath:$dir"
    done
  } > "$list"
  (cd "$stage" && "$bin/vek" -q -Q -p -r ../fixpack.vek '*') >/dev/null
  (cd "$work" && "$bin/vek2exe" -q --fixpack --force fixpack.vek FIXPACK.EXE)  # a test payload, not checked
}

# The product as installed, durable on the image.
put_back_product() {
  rm -rf "$mnt/PROD" "$mnt/WORK"
  mkdir -p "$mnt/WORK"
  cp -r "$work/old" "$mnt/PROD"
  cp "$work/FIXPACK.EXE" "$mnt/WORK/"
  sync -f "$mnt"
}

# The work directory is drive C: (the fix pack is packed there), the image D:.
export VEMO_DRIVE_D=$mnt VEMO_DRIVE_C=$work
unset VEMO_BOOT_DRIVE TMP TEMP

start_install() {
  (cd "$mnt/WORK" && printf '\n\n\n' | exec ./FIXPACK.EXE >"$work/install.log" 2>&1) &
  installer=$!
}
finish_install() {  # -> status
  local status=0
  wait "$installer" || status=$?
  installer=""
  return "$status"
}

remount_and_check_fs() {
  umount "$mnt" 2>/dev/null || umount -l "$mnt"
  local status=0
  e2fsck -f -y "$image" >"$work/fsck.log" 2>&1 || status=$?
  # 0: clean, 1: errors corrected (the journal's replay counts as none).
  if ((status > 1)); then
    echo "e2fsck ended with $status:" >&2; cat "$work/fsck.log" >&2; return 1
  fi
  # The free block and inode counts are not journaled: their repair after a
  # replay is routine.  Anything else is shown.
  if grep -v -e '^e2fsck ' -e 'recovering journal' -e '^Pass ' -e 'count wrong' -e '^Fix? yes' \
       -e 'FILE SYSTEM WAS MODIFIED' -e ' files (.* non-contiguous)' -e '^ *$' "$work/fsck.log" >"$work/fsck.rest"; then
    echo "  e2fsck repaired more than the free counts:"; sed 's/^/    /' "$work/fsck.rest"
  fi
  mount -o loop "$image" "$mnt"
}

# Compares the product with both versions; counts old, new and missing
# files, and fails on any other content.
check_product() {  # what (random|end)
  local old=0 new=0 missing=0 bad=0 rel
  while IFS= read -r rel; do
    if [[ ! -e $mnt/PROD/$rel ]]; then
      if [[ -e $work/old/$rel || $1 == end ]]; then
        echo "  MISSING: $rel"; bad=$((bad + 1))
      else
        missing=$((missing + 1))
      fi
    elif [[ -e $work/old/$rel ]] && cmp -s "$work/old/$rel" "$mnt/PROD/$rel"; then
      if [[ $1 == end ]]; then echo "  OLD after the end: $rel"; bad=$((bad + 1)); else old=$((old + 1)); fi
    elif cmp -s "$work/new/$rel" "$mnt/PROD/$rel"; then
      new=$((new + 1))
    else
      echo "  TORN: $rel ($(stat -c %s "$mnt/PROD/$rel") bytes)"; bad=$((bad + 1))
    fi
  done < <(cd "$work/new" && find . -type f -printf '%P\n' | sort)
  echo "  old $old, new $new, not yet added $missing, wrong $bad"
  ((bad == 0))
}

echo "Making the product ($FILES files in $DIRECTORIES directories) and its fix pack ..."
make_versions
make_fixpack

# Runs without a cut: they must succeed, and the shortest sets the span of
# the cuts.
span_ms=""
for run in 1 2 3; do
  put_back_product
  started=$(date +%s%N)
  start_install
  finish_install || { echo "the installation without a cut failed:" >&2; cat "$work/install.log" >&2; exit 2; }
  took=$((($(date +%s%N) - started) / 1000000))
  [[ -n $span_ms ]] && ((took >= span_ms)) || span_ms=$took
  check_product end >/dev/null || { echo "the installation without a cut left a wrong product" >&2; exit 2; }
done
echo "An installation without a cut takes $span_ms ms (the shortest of three)"
if ! cut_now 2>"$work/ioctl.log"; then
  skip "the kernel refused the ext4 shutdown request: $(tail -n 1 "$work/ioctl.log")"
fi
remount_and_check_fs

failures=0
interrupted=0
RANDOM=$((SEED % 32768))
echo "Seed $SEED; $CUTS cuts at random moments of the installation"
for ((i = 1; i <= CUTS; ++i)); do
  put_back_product
  # Up to a fifth past the usual end: a slow run still gets cut.
  delay_ms=$((RANDOM * (span_ms * 6 / 5) / 32768))
  start_install
  sleep "$(awk -v ms="$delay_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
  cut_now
  status=0
  finish_install || status=$?
  echo "cut $i at $delay_ms ms (the installer ended with $status)"
  # An installation that had ended before its cut took less than the span:
  # the later cuts aim at the shorter span (the machine's load varies).
  if ((status == 0)); then
    if ((delay_ms >= span_ms / 4)); then span_ms=$delay_ms; fi
  else
    interrupted=$((interrupted + 1))
  fi
  remount_and_check_fs || { failures=$((failures + 1)); continue; }
  check_product random || failures=$((failures + 1))
done

echo "$END_CUTS cuts just after a finished installation"
for ((i = 1; i <= END_CUTS; ++i)); do
  put_back_product
  start_install
  status=0
  finish_install || status=$?
  cut_now
  echo "end cut $i (the installer ended with $status)"
  ((status == 0)) || { echo "  the installation failed"; failures=$((failures + 1)); }
  remount_and_check_fs || { failures=$((failures + 1)); continue; }
  check_product end || failures=$((failures + 1))
done

if ((failures == 0)); then
  echo "PASSED: every product file whole, old or new, after $CUTS cuts ($interrupted of them during the"
  echo "installation); nothing lost after $END_CUTS cuts just after the end"
else
  echo "FAILED: $failures of $((CUTS + END_CUTS)) cuts left a wrong product"
  exit 1
fi
