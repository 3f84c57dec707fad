#!/usr/bin/env bash
# Makes a key pair for signing the installer manifest.
#
#   scripts/make-manifest-key.sh NAME
#
# writes NAME.key, the Ed25519 private key (mode 0600: keep it off the
# download server, ideally on the machine that signs releases only), and
# NAME.pub.pem, its public key. Build the program with
# -DSETUP_MANIFEST_PUBLIC_KEYS=NAME.pub.pem (or a file holding several public
# keys, one after the other, while moving to a new key). An existing NAME.key
# is never overwritten.
set -euo pipefail

if (($# != 1)) || [[ "$1" == -* ]]; then
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
fi
name=$1
private=$name.key
public=$name.pub.pem

if [[ -e "$private" ]]; then
    echo "make-manifest-key.sh: $private exists; not overwriting a signing key" >&2
    exit 1
fi
command -v openssl >/dev/null || { echo "make-manifest-key.sh: openssl is missing" >&2; exit 1; }

umask 077
openssl genpkey -algorithm ed25519 -out "$private.partial"
openssl pkey -in "$private.partial" -pubout -out "$public.partial"
chmod 644 "$public.partial"
mv "$public.partial" "$public"
mv "$private.partial" "$private"
echo "private key: $private"
echo "public key:  $public"
