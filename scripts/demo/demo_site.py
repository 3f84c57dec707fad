#!/usr/bin/env python3
"""Makes the download site that the demo and the end-to-end tests serve.

    demo_site.py certs DIR      certificate authority and loopback server
                                certificate (ca.pem, ca.key, server.pem,
                                server.key), made again only when missing or
                                about to expire; and the manifest signing key
                                pair (manifest-signing.key and
                                manifest-signing.pub.pem), made only when
                                missing
    demo_site.py site ROOT [--sign KEY]
                                ROOT/downloads/linux/ with manifest.json, a
                                demo .deb and a demo AppImage; with --sign,
                                manifest.json.sig too, signed with KEY

Both demo packages carry the same tiny client: a shell script that writes a
marker file when it starts, so a run can prove which client was launched.
"""

import argparse
import datetime
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

# The loopback server's own certificate maker, so the demo and the tests make
# their authorities the same way.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "support"))
import https_server  # noqa: E402

SCRIPTS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

DEMO_VERSION = "1.4.2"
DEB_FILE = "quil-drift_%s_all.deb" % DEMO_VERSION
APPIMAGE_FILE = "QuilDrift-%s-x86_64.AppImage" % DEMO_VERSION
DOWNLOAD_PATH = "downloads/linux"

# Certificates live this long and are renewed when less than a day is left,
# so a build that baked the authority in keeps working between rebuilds.
CERT_DAYS = 30
RENEW_SECONDS = 24 * 3600

# The manifest signing key pair's file names below the certificates
# directory, as scripts/make-manifest-key.sh names them.
SIGNING_KEY_NAME = "manifest-signing"
SIGNING_KEY = SIGNING_KEY_NAME + ".key"
SIGNING_PUBLIC_KEY = SIGNING_KEY_NAME + ".pub.pem"

# Where the demo client writes its marker, relative to the home directory.
MARKER_RELATIVE = os.path.join(".local", "state", "quil-drift-demo", "started")

CLIENT_SCRIPT = r"""#!/bin/sh
# NimboCrest demo client: records that it was started, and stays alive for a
# moment so that a watcher can see it outlive the program that launched it.
marker="${HOME:-/tmp}/.local/state/quil-drift-demo/started"
mkdir -p "$(dirname "$marker")"
{
    printf 'executable=%s\n' "$0"
    printf 'pid=%s\n' "$$"
    printf 'pgid=%s\n' "$(ps -o pgid= -p $$ | tr -d ' ')"
    printf 'extract_and_run=%s\n' "${APPIMAGE_EXTRACT_AND_RUN-unset}"
} > "$marker.partial"
mv "$marker.partial" "$marker"
sleep 2
printf 'alive=after-2s\n' >> "$marker"
"""

DESKTOP_ENTRY = """[Desktop Entry]
Type=Application
Name=NimboCrest
Comment=NimboCrest VPN (demo build)
Exec=/usr/bin/quil-drift %U
Terminal=false
Categories=Network;
MimeType=x-scheme-handler/quildrift;
"""

CONTROL = """Package: quil-drift
Version: {version}
Architecture: all
Maintainer: NimboCrest demo <demo@invalid>
Section: net
Priority: optional
Description: NimboCrest VPN client (demo build)
 A stand-in client that only records that it was started.
"""


def certificates_fresh(directory):
    for name in ("ca.pem", "ca.key", "server.pem", "server.key"):
        if not os.path.isfile(os.path.join(directory, name)):
            return False
    for name in ("ca.pem", "server.pem"):
        check = subprocess.run(
            ["openssl", "x509", "-checkend", str(RENEW_SECONDS), "-noout",
             "-in", os.path.join(directory, name)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if check.returncode != 0:
            return False
    return True


def ensure_certificates(directory):
    """Makes a fresh authority and server certificate unless usable ones
    exist. Returns True when it made new ones."""
    if certificates_fresh(directory):
        return False
    https_server.make_certs(directory, days=CERT_DAYS, ca_name="NimboCrest Demo Loopback CA")
    return True


def ensure_signing_key(directory):
    """Makes the manifest signing key pair with the vendor's own script
    unless it exists. A build bakes the public key in, so it is kept."""
    if os.path.isfile(os.path.join(directory, SIGNING_KEY)):
        return False
    os.makedirs(directory, exist_ok=True)
    subprocess.run(["bash", os.path.join(SCRIPTS_DIR, "make-manifest-key.sh"),
                    os.path.join(directory, SIGNING_KEY_NAME)],
                   check=True, stdout=subprocess.DEVNULL)
    return True


def sign_manifest(root, key):
    """Signs ROOT's manifest with the vendor's own script."""
    subprocess.run(["bash", os.path.join(SCRIPTS_DIR, "sign-manifest.sh"), key,
                    os.path.join(root, DOWNLOAD_PATH, "manifest.json")], check=True)


def write_executable(path, text):
    with open(path, "w") as out:
        out.write(text)
    os.chmod(path, 0o755)


def build_deb(output, version, filler=0):
    """filler: bytes of incompressible data carried along, so that the
    package takes many progress steps to download."""
    with tempfile.TemporaryDirectory(prefix="quil-drift-deb-") as root:
        os.makedirs(os.path.join(root, "DEBIAN"))
        os.makedirs(os.path.join(root, "usr", "bin"))
        os.makedirs(os.path.join(root, "usr", "share", "applications"))
        with open(os.path.join(root, "DEBIAN", "control"), "w") as control:
            control.write(CONTROL.format(version=version))
        write_executable(os.path.join(root, "usr", "bin", "quil-drift"), CLIENT_SCRIPT)
        with open(os.path.join(root, "usr", "share", "applications", "quil-drift.desktop"),
                  "w") as entry:
            entry.write(DESKTOP_ENTRY)
        if filler:
            os.makedirs(os.path.join(root, "usr", "share", "quil-drift"))
            with open(os.path.join(root, "usr", "share", "quil-drift", "filler"), "wb") as out:
                out.write(os.urandom(filler))
        os.chmod(root, 0o755)
        for folder, dirs, _ in os.walk(root):
            for name in dirs:
                os.chmod(os.path.join(folder, name), 0o755)
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, output],
                       check=True, stdout=subprocess.DEVNULL)


def digest(path):
    sha = hashlib.sha256()
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(1 << 16), b""):
            sha.update(block)
    return sha.hexdigest()


def make_site(root, version=DEMO_VERSION, sign_key=None, deb_filler=0):
    """Writes the manifest and both packages below root, and the manifest's
    signature when given a key; returns the manifest as a dict. deb_filler:
    see build_deb."""
    folder = os.path.join(root, DOWNLOAD_PATH)
    os.makedirs(folder, exist_ok=True)
    deb = os.path.join(folder, DEB_FILE)
    appimage = os.path.join(folder, APPIMAGE_FILE)
    build_deb(deb, version, deb_filler)
    write_executable(appimage, CLIENT_SCRIPT)

    packages = {}
    for key, path in (("deb", deb), ("appimage", appimage)):
        packages[key] = {
            "file": os.path.basename(path),
            "size": os.path.getsize(path),
            "sha256": digest(path),
        }
    # A signed manifest must say when it stops being trusted: a month ahead.
    expires = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=30)
    manifest = {"version": version, "packages": packages,
                "expires": expires.strftime("%Y-%m-%dT00:00:00Z")}
    with open(os.path.join(folder, "manifest.json.new"), "w") as out:
        json.dump(manifest, out, indent=2)
        out.write("\n")
    os.replace(os.path.join(folder, "manifest.json.new"), os.path.join(folder, "manifest.json"))
    if sign_key:
        sign_manifest(root, sign_key)
    return manifest


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="what", required=True)
    certs = sub.add_parser("certs")
    certs.add_argument("dir")
    site = sub.add_parser("site")
    site.add_argument("root")
    site.add_argument("--version", default=DEMO_VERSION)
    site.add_argument("--sign", metavar="KEY", help="sign the manifest with this private key")
    args = parser.parse_args()

    for tool in ("openssl", "dpkg-deb"):
        if shutil.which(tool) is None:
            print("demo_site.py: %s is missing" % tool, file=sys.stderr)
            return 1
    if args.what == "certs":
        made = ensure_certificates(args.dir)
        print("made new certificates" if made else "certificates are still valid")
        if ensure_signing_key(args.dir):
            print("made a new manifest signing key")
    else:
        manifest = make_site(args.root, args.version, args.sign)
        print(json.dumps(manifest, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
