#!/usr/bin/env bash
# Signs an installer manifest.
#
#   scripts/sign-manifest.sh KEY MANIFEST [SIGNATURE]
#
# KEY is an Ed25519 private key (from scripts/make-manifest-key.sh). Writes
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

if [[ "$(openssl pkey -in "$key" -noout -text 2>/dev/null | head -n 1)" != "ED25519 Private-Key:" ]]; then
    echo "sign-manifest.sh: $key is not an Ed25519 private key" >&2
    exit 1
fi
text=$(openssl pkeyutl -sign -rawin -inkey "$key" -in "$manifest" | openssl base64 -A)
if ((${#text} != 88)); then
    echo "sign-manifest.sh: openssl made no 64-byte signature" >&2
    exit 1
fi
printf '%s\n' "$text" >"$signature.partial"
mv "$signature.partial" "$signature"
