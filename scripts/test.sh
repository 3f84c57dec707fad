#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native tests, the
# page tests, the engine tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a few seconds of each fuzz target (long
# fuzzing runs are scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

# The test builds read unsigned manifests too (their tests sign where they
# mean to); every build for users must have keys.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSETUP_TESTING=ON \
    -DSETUP_ALLOW_UNSIGNED_MANIFEST=ON >/dev/null
cmake --build build -j "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DSETUP_TESTING=ON \
    -DSETUP_SANITIZE=ON -DSETUP_ENGINE_ONLY=ON -DSETUP_ALLOW_UNSIGNED_MANIFEST=ON >/dev/null
cmake --build build-sanitize -j "$jobs"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSETUP_FUZZ=ON -DSETUP_ALLOW_UNSIGNED_MANIFEST=ON >/dev/null
cmake --build build-fuzz -j "$jobs"

status=0
(cd build && ctest --output-on-failure -j "$jobs") || status=1
(cd build-sanitize && ctest --output-on-failure -j "$jobs") || status=1
(cd build-fuzz && ctest --output-on-failure -j "$jobs") || status=1
exit $status
