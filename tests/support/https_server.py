#!/usr/bin/env python3
"""A small HTTPS file server on the loopback interface, for tests and demos.

Serve a directory (URL paths map to files under ROOT):

    https_server.py --root DIR --cert server.pem --key server.key [--port N]
                    [--faults FAULTS.json]

It prints "PORT <n>" on its own line once it accepts connections (useful with
--port 0, which picks a free port) and runs until it is terminated.

Make a throw-away certificate authority and a certificate for 127.0.0.1,
::1 and localhost signed by it (ca.pem, ca.key, server.pem, server.key):

    https_server.py --make-certs DIR

The faults file, re-read for every request, maps URL paths to misbehaviour:

    {"/a": {"status": 404}}                       answer with that status
    {"/b": {"status": 302, "location": "/c"}}    redirect
    {"/d": {"content_length": "+123"}}           send this Content-Length value
    {"/e": {"content_length": null}}             send no Content-Length
    {"/f": {"drop_after": 1000}}                 close after 1000 body bytes
    {"/g": {"stall_after": 0, "stall_seconds": 5}}  pause mid-body
    {"/j": {"stall_after": 0, "stall_until": "/some/file"}}
                                                 pause mid-body until that file
                                                 exists (at most stall_seconds,
                                                 default 300); with
                                                 "trickle_seconds": N, one more
                                                 byte every N seconds meanwhile,
                                                 so that a client's read
                                                 timeout never ends the wait
    {"/h": {"delay_headers_seconds": 5}}         pause before answering
    {"/i": {"echo_request": true}}               answer with the request's head
"""

import argparse
import http.server
import ipaddress
import json
import os
import posixpath
import socket
import ssl
import subprocess
import sys
import time
import urllib.parse

# Large writes keep the server from being the slow side in benchmarks.
CHUNK_BYTES = 1 << 20


def make_certs(directory, days=7, ca_name="Loopback Test CA"):
    """Makes ca.pem, ca.key, server.pem and server.key in DIRECTORY. Each is
    written beside its final name and renamed last, so an interrupted run never
    leaves a key that does not match its certificate."""
    os.makedirs(directory, exist_ok=True)

    def path(name):
        return os.path.join(directory, name)

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)

    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", path("ca.key.new"), "-out", path("ca.pem.new"),
            "-days", str(days), "-subj", "/CN=" + ca_name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *curve, "-keyout", path("server.key.new"), "-out", path("server.csr"),
            "-subj", "/CN=127.0.0.1")
    with open(path("server.ext"), "w") as ext:
        ext.write("basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n")
    openssl("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem.new"),
            "-CAkey", path("ca.key.new"), "-set_serial", str(int.from_bytes(os.urandom(8), "big")),
            "-days", str(days), "-extfile", path("server.ext"), "-out", path("server.pem.new"))
    for name in ("ca.key", "server.key"):
        os.chmod(path(name + ".new"), 0o600)
    for name in ("server.key", "server.pem", "ca.key", "ca.pem"):
        os.replace(path(name + ".new"), path(name))
    for name in ("server.csr", "server.ext"):
        os.remove(path(name))


def wait_for_file(path, limit):
    deadline = time.monotonic() + limit
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.05)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "LoopbackTestServer"

    def log_message(self, format, *args):
        if self.server.verbose:
            super().log_message(format, *args)

    def do_GET(self):
        url_path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        fault = self.server.fault_for(url_path)
        self.close_connection = True
        if fault.get("delay_headers_seconds"):
            time.sleep(fault["delay_headers_seconds"])
        if "status" in fault:
            self.send_status(fault["status"], fault.get("location"))
            return
        if fault.get("echo_request"):
            self.send_text(200, self.requestline + "\r\n" + str(self.headers))
            return
        file_path = self.server.file_for(url_path)
        if file_path is None:
            self.send_status(404, None)
            return
        self.send_file(file_path, fault)

    def send_status(self, status, location):
        self.send_text(status, "status %d\n" % status, location)

    def send_text(self, status, text, location=None):
        body = text.encode()
        self.send_response(status)
        if location:
            self.send_header("Location", location)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def send_file(self, file_path, fault):
        size = os.path.getsize(file_path)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if "content_length" in fault:
            if fault["content_length"] is not None:
                self.send_header("Content-Length", fault["content_length"])
        else:
            self.send_header("Content-Length", str(size))
        self.send_header("Connection", "close")
        self.end_headers()

        drop_after = fault.get("drop_after")
        stall_after = fault.get("stall_after")
        sent = 0
        buffer = bytearray(CHUNK_BYTES)
        with open(file_path, "rb") as source:
            while True:
                if drop_after is not None and sent >= drop_after:
                    return
                if stall_after is not None and sent == stall_after:
                    if fault.get("stall_until"):
                        sent += self.wait_for_gate(source, fault)
                    else:
                        time.sleep(fault.get("stall_seconds", 0))
                    stall_after = None
                    continue
                limit = CHUNK_BYTES
                for boundary in (drop_after, stall_after):
                    if boundary is not None and sent < boundary:
                        limit = min(limit, boundary - sent)
                count = source.readinto(memoryview(buffer)[:limit])
                if not count:
                    return
                self.connection.sendall(memoryview(buffer)[:count])
                sent += count


    def wait_for_gate(self, source, fault):
        """Waits for the fault's file, sending a byte every trickle_seconds
        when asked to; answers how many bytes it sent."""
        gate = fault["stall_until"]
        deadline = time.monotonic() + fault.get("stall_seconds", 300)
        trickle = fault.get("trickle_seconds")
        sent = 0
        while not os.path.exists(gate) and time.monotonic() < deadline:
            left = deadline - time.monotonic()
            wait_for_file(gate, min(trickle, left) if trickle else left)
            if trickle and not os.path.exists(gate) and time.monotonic() < deadline:
                byte = source.read(1)
                if not byte:
                    break
                self.connection.sendall(byte)
                sent += 1
        return sent


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, root, context, faults_path, verbose):
        super().__init__(address, Handler)
        self.root = os.path.realpath(root)
        self.context = context
        self.faults_path = faults_path
        self.verbose = verbose

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so a client
        # that never completes it cannot hold up the others.
        try:
            connection = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        try:
            self.RequestHandlerClass(connection, client_address, self)
        finally:
            connection.close()

    def handle_error(self, request, client_address):
        # Clients that hang up early are part of the tests.
        if self.verbose:
            super().handle_error(request, client_address)

    def fault_for(self, url_path):
        if not self.faults_path:
            return {}
        try:
            with open(self.faults_path) as source:
                return json.load(source).get(url_path, {})
        except FileNotFoundError:
            return {}

    def file_for(self, url_path):
        relative = posixpath.normpath(url_path).lstrip("/")
        candidate = os.path.realpath(os.path.join(self.root, relative))
        if os.path.commonpath([candidate, self.root]) != self.root:
            return None
        return candidate if os.path.isfile(candidate) else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--make-certs", metavar="DIR")
    parser.add_argument("--root")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--faults")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    if args.make_certs:
        make_certs(args.make_certs)
        return 0
    if not (args.root and args.cert and args.key):
        parser.error("--root, --cert and --key are required to serve")
    if not ipaddress.ip_address(args.bind).is_loopback:
        parser.error("only loopback addresses may be served on")

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])
    if ":" in args.bind:
        Server.address_family = socket.AF_INET6
    server = Server((args.bind, args.port), args.root, context, args.faults, args.verbose)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
