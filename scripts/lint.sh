#!/usr/bin/env bash
# Checks the C++ sources against the project's format (.clang-format) and
# naming convention (.clang-tidy). Needs a configured build directory for
# the compile commands: `bash scripts/lint.sh [BUILD_DIR]` (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}

mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v '^tests/shell/fixture_page/')
clang-format --dry-run --Werror "${sources[@]}"

mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$' | grep -v '^tests/fuzz/')
run-clang-tidy -p "$build_dir" -quiet -j "$(nproc)" "${units[@]}" >/dev/null

# The fuzz targets compile only in the clang fuzz build, so their commands
# live there.
fuzz_build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
if [[ -f "$fuzz_build_dir/compile_commands.json" ]]; then
    mapfile -t fuzz_units < <(printf '%s\n' "${sources[@]}" | grep '^tests/fuzz/.*\.cpp$')
    run-clang-tidy -p "$fuzz_build_dir" -quiet -j "$(nproc)" "${fuzz_units[@]}" >/dev/null
fi
echo "lint: clean"
