#!/usr/bin/env bash
# Signs an installer manifest.
#
#   scripts/sign-manifest.sh KEY MANIFEST [SIGNATURE]
#
# KEY is an Ed25519 private key (from scripts/make-manifest-key.sh). MANIFEST
# must name its "expires" time (UTC, e.g. "2027-03-01T00:00:00Z"), at most
# 400 days ahead of when the program runs. Writes
# the signature of MANIFEST's exact bytes, Base64 on one line, to SIGNATURE
# (default: MANIFEST.sig). Publish both files side by side; sign again after
# every change to the manifest, and upload the manifest and its signature
# together.
set -euo pipefail

if (($# < 2 || $# > 3)) || [[ "$1" == -* ]]; then
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
fi
key=$1
manifest=$2
signature=${3:-$manifest.sig}
command -v openssl >/dev/null || { echo "sign-manifest.sh: openssl is missing" >&2; exit 1; }
command -v python3 >/dev/null || { echo "sign-manifest.sh: python3 is missing" >&2; exit 1; }

if [[ "$(openssl pkey -in "$key" -noout -text 2>/dev/null | head -n 1)" != "ED25519 Private-Key:" ]]; then
    echo "sign-manifest.sh: $key is not an Ed25519 private key" >&2
    exit 1
fi
# The program refuses a signed manifest that does not say when it stops
# being trusted (and one that expires more than 400 days ahead).
if ! python3 -c 'import json, sys
document = json.load(open(sys.argv[1], "rb"))
sys.exit(0 if isinstance(document, dict) and isinstance(document.get("expires"), str) else 1)' \
    "$manifest" 2>/dev/null; then
    echo "sign-manifest.sh: $manifest has no \"expires\" time (for example" \
        "\"expires\": \"$(date -u -d '+90 days' +%Y-%m-%dT00:00:00Z)\"); the program refuses" \
        "a signed manifest without one, or one more than 400 days ahead" >&2
    exit 1
fi
text=$(openssl pkeyutl -sign -rawin -inkey "$key" -in "$manifest" | openssl base64 -A)
if ((${#text} != 88)); then
    echo "sign-manifest.sh: openssl made no 64-byte signature" >&2
    exit 1
fi
printf '%s\n' "$text" >"$signature.partial"
mv "$signature.partial" "$signature"
