#!/usr/bin/env bash
# The whole job in one run: an installed product, a fix pack for it made with
# vek and vek2exe --fixpack, its installation with a backup, and the restore
# from that backup.  Everything happens on a scratch drive D: (and C:) in a
# temporary directory; nothing outside it is touched.
#
#   bash examples/demo.sh BUILD_DIR      (make demo builds first and runs this)
set -euo pipefail

examples=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
bin=$build/bin
for program in vek unvek vek2exe; do
  if [ ! -x "$bin/$program" ]; then
    echo "demo: $bin/$program is missing; build first (make)" >&2
    exit 1
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vemo-demo.XXXXXX")
cleanup() {
  chmod -R u+w "$scratch" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Both drives live in the scratch directory, so the programs never reach the
# real system root.
export VEMO_DRIVE_C=$scratch/c VEMO_DRIVE_D=$scratch/d
unset VEMO_BOOT_DRIVE TMP TEMP
D=$VEMO_DRIVE_D
mkdir -p "$VEMO_DRIVE_C" "$D/WORK" "$D/STAGE"
saved=$scratch/saved-PROD

step=0
step() {
  step=$((step + 1))
  printf '\n==> Step %d: %s\n' "$step" "$*"
}
say() { printf '    %s\n' "$@"; }
# Shows a command as typed at the Vemo prompt in the given directory.
show() { printf '\n%s> %s\n' "$1" "$2"; }
fail() {
  printf '\ndemo: FAILED: %s\n' "$*" >&2
  exit 1
}

# One line per file: size, modification time and the read-only attribute
# (no write permission).  Execute bits are left out: the host gives them to
# every file it creates whose name ends in .exe.
describe() {
  local access=writable
  [ -n "$(find "$1/$2" -perm /222)" ] || access=read-only
  printf '%s  %s bytes  %s  %s' "$2" "$(stat -c %s "$1/$2")" \
    "$(date -r "$1/$2" '+%Y-%m-%d %H:%M:%S')" "$access"
}
files_below() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }
show_tree() {
  local file
  while IFS= read -r file; do say "$(describe "$1" "$file")"; done < <(files_below "$1")
}

step "the installed product: DemoCalc 1.0 in D:\\PROD"
cp -r "$examples/product" "$D/PROD"
find "$D/PROD" -type f -exec touch -d '2024-03-01 09:00:00' {} +
chmod a-w "$D/PROD/data/units.dat"
show_tree "$D/PROD"
cp -a "$D/PROD" "$saved"
say "(a copy is kept outside the drive to compare with at the end)"

step "the fix pack's files in D:\\STAGE"
cp -r "$examples/fixpack/." "$D/STAGE/"
find "$D/STAGE" -type f -exec touch -d '2024-06-01 12:00:00' {} +
cp "$bin/vek" "$D/STAGE/vek.exe"
cp "$bin/unvek" "$D/STAGE/unvek.exe"
cp "$bin/vek2exe" "$D/STAGE/vek2exe.exe"
say "new versions of calc.exe and bin\\mathlib.dll, a new plugins\\convert.dll,"
say "the service list svcinst.lis, and the helper tools the installer runs for"
say "the backup: our vek, unvek and vek2exe as vek.exe, unvek.exe, vek2exe.exe."
say "" "svcinst.lis:"
sed 's/^/      /' "$D/STAGE/svcinst.lis"

step "pack the fix pack with vek and make it a self-extractor with vek2exe --fixpack"
show 'D:\STAGE' 'vek -p -r D:\WORK\fixpack.vek *'
(cd "$D/STAGE" && "$bin/vek" -p -r 'D:\WORK\fixpack.vek' '*') || fail "vek could not pack the fix pack"
show 'D:\WORK' 'vek2exe --fixpack fixpack.vek FIXPACK.EXE'
(cd "$D/WORK" && "$bin/vek2exe" --fixpack fixpack.vek FIXPACK.EXE) || fail "vek2exe could not make FIXPACK.EXE"
rm "$D/WORK/fixpack.vek"

step "list the fix pack"
show 'D:\WORK' 'FIXPACK.EXE -l'
(cd "$D/WORK" && ./FIXPACK.EXE -l) || fail "FIXPACK.EXE -l"

step "install it; the answers are piped in: y (make a backup), Enter (keep the default"
say "backup D:\\WORK\\svcbak), Enter (apply).  vek reports that plugins\\convert.dll"
say "is not there to back up: it is new."
show 'D:\WORK' 'FIXPACK.EXE'
install_log=$scratch/install.log
status=0
(cd "$D/WORK" && printf 'y\n\n\n' | ./FIXPACK.EXE) 2>&1 | tee "$install_log" || status=$?
[ "$status" -eq 0 ] || fail "the installation ended with exit code $status"

step "what the installation changed in D:\\PROD"
changed=0
while IFS= read -r file; do
  if [ ! -e "$saved/$file" ]; then
    say "added:    $(describe "$D/PROD" "$file")"; changed=1
  elif ! cmp -s "$saved/$file" "$D/PROD/$file"; then
    say "replaced: $(describe "$D/PROD" "$file")"; changed=1
  fi
done < <(files_below "$D/PROD")
[ "$changed" -eq 1 ] || fail "the installation changed nothing"

step "the restore program that the backup made"
restore_line=$(grep -A1 '^CD \\$' "$install_log" | tail -n 1 | tr -d '\r')
case $restore_line in
  *' -Qdr') restore_program=${restore_line% -Qdr} ;;
  *) fail "the installation printed no restore instructions" ;;
esac
restore_drive=$(grep -B1 '^CD \\$' "$install_log" | head -n 1 | tr -d '\r')
say "The instructions say: from the root of $restore_drive run $restore_program -Qdr"
# The Vemo path D:\WORK\svcbak.exe as a path on this machine.
drive_variable=VEMO_DRIVE_${restore_program:0:1}
restore_host=${!drive_variable}$(printf '%s' "${restore_program:2}" | tr '\\' '/')
[ -f "$restore_host" ] || fail "$restore_program does not exist"
show 'D:\WORK' 'svcbak.exe -l'
(cd "$D/WORK" && ./svcbak.exe -l) || fail "svcbak.exe -l"

step "restore the backup as the instructions say"
show "$restore_drive\\" "$restore_program -Qdr"
(cd "${!drive_variable}" && exec -a "$restore_program" "$restore_host" -Qdr) || fail "the restore failed"

step "the product is back as it was"
differs=0
while IFS= read -r file; do
  if [ -e "$D/PROD/$file" ] && cmp -s "$saved/$file" "$D/PROD/$file" &&
     [ "$(describe "$saved" "$file")" = "$(describe "$D/PROD" "$file")" ]; then
    say "as before: $(describe "$D/PROD" "$file")"
  else
    say "DIFFERS:   $file"; differs=1
  fi
done < <(files_below "$saved")
while IFS= read -r file; do
  [ -e "$saved/$file" ] || say "still there (new with the fix pack; a restore puts back, it does not remove): $file"
done < <(files_below "$D/PROD")
[ "$differs" -eq 0 ] || fail "the restored product differs from the saved copy"

printf '\nDemo finished: the fix pack was installed and the backup restored the product exactly.\n'
