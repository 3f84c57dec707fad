#!/usr/bin/env bash
# Configures (never builds) the project as a vendor would, to show that a
# release cannot come out unsigned by accident and that the key file is
# checked before anything is built.
#
#   release_configure_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/release-configure-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

# configure NAME EXPECT(pass|fail) TEXT [cmake arguments...]: the configure
# must end as expected and its output must contain TEXT.
configure() {
    local name=$1 expect=$2 text=$3
    shift 3
    local output status
    output=$(cmake -S "$source_dir" -B "$scratch/$name" "$@" 2>&1)
    status=$?
    if [[ $expect == pass && $status -ne 0 ]] || [[ $expect == fail && $status -eq 0 ]]; then
        echo "FAIL $name: expected the configure to $expect (status $status):"
        echo "$output" | tail -n 20
        failures=$((failures + 1))
    elif ! grep -qF -- "$text" <<<"$output"; then
        echo "FAIL $name: the output does not say \"$text\":"
        echo "$output" | tail -n 20
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
    rm -rf "${scratch:?}/$name"
}

bash "$source_dir/scripts/make-manifest-key.sh" "$scratch/first" >/dev/null
bash "$source_dir/scripts/make-manifest-key.sh" "$scratch/second" >/dev/null
cat "$scratch/first.pub.pem" "$scratch/second.pub.pem" >"$scratch/both.pem"
openssl genpkey -algorithm rsa -pkeyopt rsa_keygen_bits:2048 2>/dev/null |
    openssl pkey -pubout -out "$scratch/rsa.pem"
cat "$scratch/first.pub.pem" "$scratch/rsa.pem" >"$scratch/mixed.pem"
printf 'no key here\n' >"$scratch/empty.pem"

configure release-without-keys fail SETUP_MANIFEST_PUBLIC_KEYS -DCMAKE_BUILD_TYPE=Release
configure minsizerel-without-keys fail SETUP_MANIFEST_PUBLIC_KEYS -DCMAKE_BUILD_TYPE=MinSizeRel
configure release-unsigned-on-purpose pass "Configuring done" -DCMAKE_BUILD_TYPE=Release \
    -DSETUP_ALLOW_UNSIGNED_MANIFEST=ON
configure release-with-one-key pass "Manifest signing: 1 key(s)" -DCMAKE_BUILD_TYPE=Release \
    -DSETUP_MANIFEST_PUBLIC_KEYS="$scratch/first.pub.pem"
configure release-with-two-keys pass "Manifest signing: 2 key(s)" -DCMAKE_BUILD_TYPE=Release \
    -DSETUP_MANIFEST_PUBLIC_KEYS="$scratch/both.pem"
# Every build type insists on keys, not only the release ones: packaging
# tools pass RelWithDebInfo, None or nothing.
for build_type in Debug RelWithDebInfo None ""; do
    configure "${build_type:-empty}-without-keys" fail SETUP_MANIFEST_PUBLIC_KEYS \
        -DCMAKE_BUILD_TYPE="$build_type"
done
configure debug-unsigned-on-purpose pass "Manifest signing: off" -DCMAKE_BUILD_TYPE=Debug \
    -DSETUP_ALLOW_UNSIGNED_MANIFEST=ON
configure relwithdebinfo-with-key pass "Manifest signing: 1 key(s)" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSETUP_MANIFEST_PUBLIC_KEYS="$scratch/first.pub.pem"
# WebDriver and the inspector never in a release build, keys or not.
for build_type in Release MinSizeRel; do
    configure "$build_type-with-automation" fail "SETUP_AUTOMATION is for test builds" \
        -DCMAKE_BUILD_TYPE=$build_type -DSETUP_MANIFEST_PUBLIC_KEYS="$scratch/first.pub.pem" \
        -DSETUP_AUTOMATION=ON
done
configure relwithdebinfo-with-automation pass "Configuring done" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSETUP_MANIFEST_PUBLIC_KEYS="$scratch/first.pub.pem" \
    -DSETUP_AUTOMATION=ON
configure private-key-refused fail "holds a private key" -DCMAKE_BUILD_TYPE=Release \
    -DSETUP_MANIFEST_PUBLIC_KEYS="$scratch/first.key"
configure rsa-key-refused fail "key 2 of" -DCMAKE_BUILD_TYPE=Release \
    -DSETUP_MANIFEST_PUBLIC_KEYS="$scratch/mixed.pem"
configure no-key-refused fail "holds no PEM public key" -DCMAKE_BUILD_TYPE=Release \
    -DSETUP_MANIFEST_PUBLIC_KEYS="$scratch/empty.pem"
configure missing-file-refused fail "no such file" -DCMAKE_BUILD_TYPE=Release \
    -DSETUP_MANIFEST_PUBLIC_KEYS="$scratch/missing.pem"

exit $((failures > 0))
