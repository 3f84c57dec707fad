#!/usr/bin/env bash
# Long fuzzing runs: builds the libFuzzer targets with clang in build-fuzz/
# and runs each target in turn (one process at a time) for the given number
# of seconds, growing its corpus in build-fuzz/tests/fuzz/corpus/<target>.
# Prints the runs and executions per second of each target at the end; a
# finding stops that target and is saved under build-fuzz/tests/fuzz/artifacts.
#
#   scripts/fuzz.sh [seconds per target] [target...]
#
# Without targets every one runs. Extra libFuzzer flags go in FUZZ_FLAGS
# (for example FUZZ_FLAGS=-runs=10000000 with a large time).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true

bash scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSETUP_FUZZ=ON -DSETUP_ALLOW_UNSIGNED_MANIFEST=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"

dir=build-fuzz/tests/fuzz
targets=("$@")
if ((${#targets[@]} == 0)); then
    for binary in "$dir"/fuzz_*; do
        [[ -x "$binary" ]] && targets+=("${binary##*/fuzz_}")
    done
fi

summary=()
status=0
for target in "${targets[@]}"; do
    log="$dir/fuzz_$target.log"
    dict=()
    [[ -f "tests/fuzz/$target.dict" ]] && dict=("-dict=tests/fuzz/$target.dict")
    echo "== $target ($seconds s)"
    mkdir -p "$dir/corpus/$target"
    # shellcheck disable=SC2086
    if "$dir/fuzz_$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$dir/artifacts/$target-" "${dict[@]}" ${FUZZ_FLAGS:-} \
        "$dir/corpus/$target" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
        result=ok
    else
        result="FOUND (see $log)"
        status=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    if [[ -z "$runs" ]]; then
        # Fork mode (-fork=N) prints no final statistics, only progress lines.
        runs=$(sed -n 's/^#\([0-9]*\):.*/\1/p' "$log" | tail -1)
        speed=$(sed -n 's/^#[0-9]*:.* exec\/s \([0-9]*\).*/\1/p' "$log" | tail -1)
    fi
    summary+=("$(printf '%-16s %12s runs %8s exec/s  %s' "$target" "${runs:-?}" "${speed:-?}" "$result")")
done

printf '%s\n' "${summary[@]}"
exit $status
