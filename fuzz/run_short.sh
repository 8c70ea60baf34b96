#!/usr/bin/env bash
# Builds the fuzz targets (make fuzz) and runs each of them for a short while:
# FUZZ_SECONDS seconds each (60), FUZZ_JOBS targets at a time (1).  Inputs
# that find something are kept in build/fuzz/findings/; the corpora grow in
# build/fuzz/corpus/ from the seeds.  Exits nonzero when any target found
# something.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
build=${BUILD:-build}
case $build in
  /*) fuzz_build=$build/fuzz ;;
  *) fuzz_build=$root/$build/fuzz ;;
esac

make fuzz BUILD="$build" || exit 1

# target, longest input, seconds an input may take (the extraction creates
# directories, which for deep stored paths takes seconds)
targets=(
  "archive 16384 10"
  "decoder 24000 10"
  "extract 16384 60"
  "service_list 8192 10"
  "list_file 4096 10"
  "normalize_path 1024 10"
)

run_target() {
  local name=$1 max_len=$2 timeout=$3
  local corpus=$fuzz_build/corpus/$name findings=$fuzz_build/findings
  mkdir -p "$corpus" "$findings"
  "$fuzz_build/fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" -timeout="$timeout" \
    -print_final_stats=1 -artifact_prefix="$findings/$name-" \
    "$corpus" "$fuzz_build/seeds/$name" > "$fuzz_build/fuzz_$name.log" 2>&1
  local status=$?
  local runs
  runs=$(grep -m1 '^stat::number_of_executed_units' "$fuzz_build/fuzz_$name.log" | awk '{print $2}')
  if [ $status -eq 0 ]; then
    echo "fuzz_$name: ${runs:-?} runs in ${seconds}s, nothing found"
  else
    echo "fuzz_$name: FOUND SOMETHING (exit $status); see $fuzz_build/fuzz_$name.log"
    tail -n 40 "$fuzz_build/fuzz_$name.log"
  fi
  return $status
}

failed=0
running=0
pids=()
for entry in "${targets[@]}"; do
  # shellcheck disable=SC2086
  run_target $entry &
  pids+=($!)
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
    running=$((running - 1))
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
