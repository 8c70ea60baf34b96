#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into FUZZ_BUILD/seeds/<target>/
# (FUZZ_BUILD: the fuzz build directory, build/fuzz by default), fresh each
# time: valid archives, code streams, service lists, '@' list files and paths,
# made by the fuzz build's seed generator from the archive writer.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_build=${1:-build/fuzz}
rm -rf "$fuzz_build/seeds"
"$fuzz_build/fuzz_make_seeds" "$fuzz_build/seeds"
