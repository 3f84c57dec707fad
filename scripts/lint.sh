#!/usr/bin/env bash
# Checks the C++ sources against the project's format (.clang-format) and
# naming convention (.clang-tidy). Needs a configured build directory for
# the compile commands: `bash scripts/lint.sh [BUILD_DIR]` (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}

mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v '^tests/shell/fixture_page/')
clang-format --dry-run --Werror "${sources[@]}"

mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$')
run-clang-tidy -p "$build_dir" -quiet -j "$(nproc)" "${units[@]}" >/dev/null
echo "lint: clean"
