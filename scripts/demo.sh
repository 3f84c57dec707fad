#!/usr/bin/env bash
# Runs the real setup program against a download server on loopback.
#
# Installs what is missing, builds a demo configuration of the program whose
# download server is 127.0.0.1:$DEMO_PORT (a loopback HTTPS server started
# here, with its own test certificate authority, a demo manifest signed with a
# demo signing key whose public half is baked into the build, a demo .deb and
# a demo AppImage made here), and runs it:
#   - with a display, you click through it;
#   - without one (or with --headless), it runs on a private Xvfb display,
#     walks the install flow through WebDriver, then update mode, and saves a
#     PNG of every screen it passes into build-demo/screenshots/.
#
# Options:
#   --headless     walk through it automatically even when a display exists
#   --home DIR     install into DIR as the home directory (default: a
#                  throw-away directory, removed at the end)
#   --system       let the machine's own pkexec and package manager install
#                  the demo .deb system-wide (default: the administrator
#                  prompt is declined, so the program falls back to installing
#                  for the current user, inside the home directory)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

headless=0
home=""
system=0
while (($#)); do
    case "$1" in
        --headless) headless=1 ;;
        --home) home=${2:?--home needs a directory}; shift ;;
        --system) system=1 ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) echo "demo.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
    shift
done

# Below the system's ephemeral port range, so no outgoing connection holds it.
port=${DEMO_PORT:-28443}
build=$root/build-demo
certs=$build/demo-certs
site=$build/demo-site
screenshots=$build/screenshots

bash scripts/install-deps.sh

# The port is baked into the build, so it has to be free now.
if ! python3 -c 'import socket,sys; s=socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1])))' \
        "$port" 2>/dev/null; then
    echo "demo.sh: 127.0.0.1:$port is in use; free it or run with DEMO_PORT=<another port>" >&2
    exit 1
fi

echo "== Demo download site"
# Certificates, and the manifest signing key pair (made once with
# scripts/make-manifest-key.sh, as a vendor makes theirs).
python3 scripts/demo/demo_site.py certs "$certs"
signing_key=$certs/manifest-signing.key
public_keys=$certs/manifest-signing.pub.pem
rm -rf "$site"
python3 scripts/demo/demo_site.py site "$site" >/dev/null
# Signed as a vendor signs a release's manifest.
bash scripts/sign-manifest.sh "$signing_key" "$site/downloads/linux/manifest.json"
echo "   signed manifest, .deb and AppImage in $site/downloads/linux"

echo "== Building the demo program (server 127.0.0.1:$port, manifest key $public_keys)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSETUP_DOWNLOAD_HOST="127.0.0.1:$port" -DSETUP_EXTRA_CA_FILE="$certs/ca.pem" \
    -DSETUP_MANIFEST_PUBLIC_KEYS="$public_keys" \
    -DSETUP_AUTOMATION=ON -DSETUP_TESTING=OFF >/dev/null
cmake --build "$build" --target quil-drift-setup -j "$(nproc)" >/dev/null
program=$build/src/main/quil-drift-setup

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quil-drift-demo-XXXXXX")
server_pid=""
cleanup() {
    if [[ -n "$server_pid" ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

echo "== Starting the download server on https://127.0.0.1:$port"
python3 tests/support/https_server.py --root "$site" --cert "$certs/server.pem" \
    --key "$certs/server.key" --port "$port" >"$scratch/server.out" 2>"$scratch/server.err" &
server_pid=$!
for _ in $(seq 100); do
    grep -q '^PORT ' "$scratch/server.out" && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
        echo "demo.sh: the download server did not start:" >&2
        cat "$scratch/server.err" >&2
        server_pid=""
        exit 1
    fi
    sleep 0.1
done
grep -q '^PORT ' "$scratch/server.out" || { echo "demo.sh: the download server did not answer" >&2; exit 1; }

# The home the program installs into.
if [[ -n "$home" ]]; then
    mkdir -p "$home"
    home=$(cd "$home" && pwd)
    echo "== Installing into the home directory $home"
else
    home=$scratch/home
    mkdir -p "$home/Desktop"
    echo "== Installing into a throw-away home directory (removed at the end)"
fi
real_home=${HOME:-/root}
export XAUTHORITY=${XAUTHORITY:-$real_home/.Xauthority}
export HOME=$home
export XDG_DATA_HOME=$home/.local/share
export XDG_CONFIG_HOME=$home/.config
export XDG_CACHE_HOME=$home/.cache
export XDG_STATE_HOME=$home/.local/state
export TMPDIR=$scratch/tmp
mkdir -p "$TMPDIR"

in_demo_namespace=()
if ((system)); then
    echo "   system installs go through this machine's own pkexec and package manager"
else
    # Stands in for the administrator prompt and declines it, as a person
    # pressing Cancel would; the program then installs for the current user.
    # The program takes pkexec only from the system's own folders, so the
    # stand-in is laid over /usr/sbin in a mount namespace of the demo's own
    # (the machine's /usr/sbin stays as it is).
    mkdir -p "$scratch/sbin/upper" "$scratch/sbin/work"
    printf '#!/bin/sh\nexit 126\n' >"$scratch/sbin/upper/pkexec"
    chmod 755 "$scratch/sbin/upper/pkexec" "$scratch/sbin/upper"
    in_demo_namespace=(unshare --mount --propagation private sh -c
        'mount -t overlay overlay -o "lowerdir=/usr/sbin,upperdir=$1,workdir=$2" /usr/sbin &&
         shift 2 && exec "$@"' sh "$scratch/sbin/upper" "$scratch/sbin/work")
    echo "   the administrator prompt is declined (use --system to install system-wide)"
fi

show_installed() {
    echo "== What was installed under $home"
    (cd "$home" && find . -path ./.cache -prune -o -type f -print | sed 's|^\./|   ~/|' | sort)
    local marker=$home/.local/state/quil-drift-demo/started
    if ((headless == 0)) && [[ -f "$marker" ]]; then
        echo "   the installed client started: $(sed -n 's/^executable=//p' "$marker")"
    fi
    local log=$XDG_STATE_HOME/quil-drift-setup/setup.log
    if [[ -f "$log" ]]; then
        echo "== The log for support ($log), last lines"
        tail -n 12 "$log" | sed 's/^/   /'
    fi
}

status=0
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    headless=1
fi
if ((headless == 0)); then
    echo "== Starting the program; click through it"
    "${in_demo_namespace[@]}" "$program" || status=$?
    echo "   the program ended with status $status"
else
    echo "== No display (or --headless): walking through it on a virtual display"
    "${in_demo_namespace[@]}" python3 scripts/demo/walk.py --binary "$program" \
        --screenshots "$screenshots" || status=$?
fi
show_installed
exit "$status"
