#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need from Debian's
# packages and the npm registry. Safe to run again: when everything is present
# it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    # build
    g++ make cmake pkg-config
    libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libssl-dev
    nlohmann-json3-dev libbrotli-dev libgtest-dev googletest
    # the fuzz targets: clang with libFuzzer and the sanitizers' run time
    clang libclang-rt-14-dev
    ca-certificates
    # tools the engine runs, and the real package tools the tests use
    procps dpkg rpm pacman-package-manager desktop-file-utils xdg-user-dirs
    libglib2.0-bin util-linux
    # test fixtures: loopback HTTPS server and its certificate authority
    python3 openssl curl
    # a real Latin-1 locale, made with localedef, and the C library's
    # translated error texts for it
    locales libc-l10n
    # page tests and the window under a virtual display
    chromium fonts-dejavu-core xvfb xauth webkit2gtk-driver
    x11-utils x11-apps xdotool
    # the Wayland tests: a headless compositor and its screenshot client
    weston
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Page-test dependencies, pinned by package-lock.json.
if [[ -f package-lock.json ]]; then
    stamp=node_modules/.installed-lock
    if [[ ! -f "$stamp" ]] || ! cmp -s package-lock.json "$stamp"; then
        npm ci --no-audit --no-fund --loglevel=error
        cp package-lock.json "$stamp"
    fi
fi
