#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native tests, the
# page tests, the engine tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a few seconds of each fuzz target (long
# fuzzing runs are scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSETUP_TESTING=ON >/dev/null
cmake --build build -j "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DSETUP_TESTING=ON \
    -DSETUP_SANITIZE=ON -DSETUP_ENGINE_ONLY=ON >/dev/null
cmake --build build-sanitize -j "$jobs"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSETUP_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs"

status=0
(cd build && ctest --output-on-failure -j "$jobs") || status=1
(cd build-sanitize && ctest --output-on-failure -j "$jobs") || status=1
(cd build-fuzz && ctest --output-on-failure -j "$jobs") || status=1
exit $status
