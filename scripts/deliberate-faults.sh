#!/usr/bin/env bash
# Checks that the tests catch what they are meant to: applies each small
# deliberate fault of scripts/deliberate-faults.list to a copy of the tree,
# one at a time, builds what its tests need, runs those tests and reports the
# fault as caught (a test failed) or missed (all passed).
#
#   scripts/deliberate-faults.sh [NAME-REGEX]
#
# The copy and its build are kept in FAULT_DIR (default: a directory below
# the temporary directory) so that later runs build incrementally; the copy's
# sources are refreshed from this tree first. Before any fault, the tests of
# every listed fault run once on the unchanged copy: a test that fails there
# would make every fault look caught (FAULT_SKIP_BASELINE=1 skips this).
# SETUP_E2E_PORT sets the loopback port of the copy's end-to-end build.
set -euo pipefail
cd "$(dirname "$0")/.."
source_tree=$(pwd)
list="$source_tree/scripts/deliberate-faults.list"
only=${1:-.}
work=${FAULT_DIR:-${TMPDIR:-/tmp}/setup-deliberate-faults}
tree="$work/tree"
build="$work/build"
logs="$work/logs"
port=${SETUP_E2E_PORT:-28391}

mkdir -p "$tree" "$build" "$logs"

# The sources as they are here, build directories and Git data left out.
# tar keeps modification times, so unchanged files do not rebuild.
tar -C "$source_tree" --exclude='./build*' --exclude=./node_modules --exclude=./.git \
    -cf - . | tar -C "$tree" -xf -
ln -sfn "$source_tree/node_modules" "$tree/node_modules"

cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSETUP_TESTING=ON \
    -DSETUP_ALLOW_UNSIGNED_MANIFEST=ON -DSETUP_E2E_PORT="$port" >"$logs/configure.log"

names=() files=() edits=() targets=() tests=()
while IFS=$'\t' read -r name file edit target regex; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    [[ "$name" =~ $only ]] || continue
    names+=("$name") files+=("$file") edits+=("$edit") targets+=("$target") tests+=("$regex")
done <"$list"
if ((${#names[@]} == 0)); then
    echo "no fault in the list matches '$only'" >&2
    exit 2
fi

build_targets() {
    [[ -z "${1// /}" || "$1" == "-" ]] && return 0
    # shellcheck disable=SC2086 # a space-separated list of targets
    nice cmake --build "$build" -j2 --target $1
}

# Runs the tests matching $1; fails when none match, so that a mistyped
# expression cannot pass for a missed fault.
run_tests() {
    local found
    found=$(cd "$build" && ctest -N -R "$1" | sed -n 's/^Total Tests: //p')
    if [[ "${found:-0}" == 0 ]]; then
        echo "no test matches '$1'"
        return 2
    fi
    (cd "$build" && ctest -j2 --output-on-failure -R "$1")
}

# The build targets the selected faults name, once each ("-", no build, left
# out; a selection of page faults alone names none).
all_targets() {
    printf '%s\n' "${targets[@]}" | tr ' ' '\n' | { grep -v -e '^-$' -e '^$' || true; } |
        sort -u | tr '\n' ' '
}

# The numbers of the tests that any selected fault names, once each: one
# regular expression of them all grows past what ctest takes for a long list.
test_numbers() {
    local regex
    for regex in "${tests[@]}"; do
        (cd "$build" && ctest -N -R "$regex") | sed -n 's/^ *Test *#\([0-9]*\):.*/\1/p'
    done | sort -un | paste -sd, -
}

if [[ "${FAULT_SKIP_BASELINE:-0}" != 1 ]]; then
    baseline_targets=$(all_targets)
    echo "baseline: building ${baseline_targets:-nothing} and running the tests unchanged"
    build_targets "${baseline_targets:--}" >"$logs/baseline-build.log" 2>&1 ||
        { echo "baseline build failed: $logs/baseline-build.log" >&2; exit 1; }
    numbers=$(test_numbers)
    if [[ -z "$numbers" ]]; then
        echo "no test matches the selected faults' expressions" >&2
        exit 1
    fi
    (cd "$build" && ctest -j2 --output-on-failure -I "0,0,0,$numbers") \
        >"$logs/baseline-tests.log" 2>&1 ||
        { echo "baseline tests fail without any fault: $logs/baseline-tests.log" >&2; exit 1; }
fi

report="$logs/report.txt"
: >"$report"
missed=0
for i in "${!names[@]}"; do
    name=${names[$i]} file="$tree/${files[$i]}"
    log="$logs/$name.log"
    cp -p "$file" "$work/original"
    sed -i -e "${edits[$i]}" "$file"
    if cmp -s "$file" "$work/original"; then
        outcome="NOT APPLIED (the edit matched nothing)"
        missed=1
    elif ! build_targets "${targets[$i]}" >"$log" 2>&1; then
        outcome="BUILD FAILED (see $log)"
        missed=1
    elif run_tests "${tests[$i]}" >>"$log" 2>&1; then
        outcome="MISSED by ${tests[$i]}"
        missed=1
    else
        failed=$(sed -n '/tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' "$log" |
            tr '\n' ' ')
        outcome="caught by ${failed:-${tests[$i]}}"
    fi
    # Back to the original, newer than anything built from the fault, so the
    # next build compiles it again.
    cp "$work/original" "$file"
    touch "$file"
    printf '%-44s %s\n' "$name" "$outcome" | tee -a "$report"
done
# Leave the copy's build matching its sources.
final_targets=$(all_targets)
build_targets "${final_targets:--}" >"$logs/final-build.log" 2>&1 || true
echo "report: $report"
exit $missed
