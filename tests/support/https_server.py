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
    {"/f": {"drop_after": 1000}}                 close before file offset 1000
                                                 (a range request from there on
                                                 gets nothing)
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
    {"/k": {"ignore_range": true}}               answer every request with 200
    {"/l": {"wrong_content_range": true}}        a 206 names a start one byte on
    {"/m": {"etag_per_request": true}}           a new ETag on every request
    {"/n": {"drop_after": 9, "drop_on_requests": [1]}}
                                                 drop only on these requests of
                                                 the path (counted from 1)

Files are served with a strong ETag and Last-Modified, and single byte
ranges ("Range: bytes=N-" or "bytes=N-M") are answered with 206 unless
If-Range names another version (then the whole file comes with 200). Request
numbers count from when the faults file last changed.

With --log FILE, one JSON line per request is appended once it is answered:
{"path", "range", "if_range", "status", "sent"} (sent: body bytes written).
"""

import argparse
import email.utils
import http.server
import ipaddress
import json
import os
import posixpath
import re
import socket
import ssl
import subprocess
import sys
import threading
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
        fault, number = self.server.fault_for(url_path)
        self.request_number = number
        self.answered_status = 0
        self.sent = 0
        self.close_connection = True
        try:
            self.answer(url_path, fault)
        finally:
            self.server.log_request(url_path, self.headers.get("Range"),
                                    self.headers.get("If-Range"), self.answered_status,
                                    self.sent)

    def send_response(self, code, message=None):
        self.answered_status = code
        super().send_response(code, message)

    def answer(self, url_path, fault):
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
        self.sent = len(body)

    def versions(self, file_path, fault):
        status = os.stat(file_path)
        etag = '"%x-%x' % (status.st_mtime_ns, status.st_size)
        if fault.get("etag_per_request"):
            etag += "-r%d" % self.request_number
        modified = email.utils.formatdate(status.st_mtime, usegmt=True)
        return etag + '"', modified

    def wanted_range(self, size, etag, modified, fault):
        """The (first, last) byte asked for, or None for the whole file."""
        asked = self.headers.get("Range")
        if not asked or fault.get("ignore_range"):
            return None
        if_range = self.headers.get("If-Range")
        if if_range is not None and if_range not in (etag, modified):
            return None
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", asked.strip())
        if not match:
            return None
        first = int(match.group(1))
        last = int(match.group(2)) if match.group(2) else size - 1
        return first, min(last, size - 1)

    def send_file(self, file_path, fault):
        size = os.path.getsize(file_path)
        etag, modified = self.versions(file_path, fault)
        wanted = self.wanted_range(size, etag, modified, fault)
        if wanted is not None and wanted[0] >= size:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return
        first, last = wanted if wanted is not None else (0, size - 1)
        self.send_response(206 if wanted is not None else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", modified)
        self.send_header("Accept-Ranges", "bytes")
        if wanted is not None:
            stated = first + 1 if fault.get("wrong_content_range") else first
            self.send_header("Content-Range", "bytes %d-%d/%d" % (stated, last, size))
            self.send_header("Content-Length", str(last - first + 1))
        elif "content_length" in fault:
            if fault["content_length"] is not None:
                self.send_header("Content-Length", fault["content_length"])
        else:
            self.send_header("Content-Length", str(size))
        self.send_header("Connection", "close")
        self.end_headers()

        # Offsets in the file, so that a resumed request meets the same fault.
        drop_after = fault.get("drop_after")
        stall_after = fault.get("stall_after")
        sent = first
        end = last + 1
        buffer = bytearray(CHUNK_BYTES)
        with open(file_path, "rb") as source:
            source.seek(first)
            while sent < end:
                if drop_after is not None and sent >= drop_after:
                    return
                if stall_after is not None and sent == stall_after:
                    if fault.get("stall_until"):
                        sent += self.wait_for_gate(source, fault)
                    else:
                        time.sleep(fault.get("stall_seconds", 0))
                    stall_after = None
                    continue
                limit = min(CHUNK_BYTES, end - sent)
                for boundary in (drop_after, stall_after):
                    if boundary is not None and sent < boundary:
                        limit = min(limit, boundary - sent)
                count = source.readinto(memoryview(buffer)[:limit])
                if not count:
                    return
                self.connection.sendall(memoryview(buffer)[:count])
                sent += count
                self.sent += count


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

    def __init__(self, address, root, context, faults_path, log_path, verbose):
        super().__init__(address, Handler)
        self.root = os.path.realpath(root)
        self.context = context
        self.faults_path = faults_path
        self.log_path = log_path
        self.verbose = verbose
        self.lock = threading.Lock()
        self.faults_text = None
        self.request_counts = {}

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
        """The fault for this request of the path, and the request's number."""
        text = "{}"
        if self.faults_path:
            try:
                with open(self.faults_path) as source:
                    text = source.read()
            except FileNotFoundError:
                pass
        with self.lock:
            if text != self.faults_text:
                self.faults_text = text
                self.request_counts = {}
            number = self.request_counts.get(url_path, 0) + 1
            self.request_counts[url_path] = number
        fault = dict(json.loads(text).get(url_path, {}))
        if "drop_on_requests" in fault and number not in fault["drop_on_requests"]:
            fault.pop("drop_after", None)
        return fault, number

    def log_request(self, url_path, asked, if_range, status, sent):
        if not self.log_path:
            return
        line = json.dumps({"path": url_path, "range": asked, "if_range": if_range,
                           "status": status, "sent": sent})
        with self.lock, open(self.log_path, "a") as log:
            log.write(line + "\n")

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
    parser.add_argument("--log")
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
    server = Server((args.bind, args.port), args.root, context, args.faults, args.log,
                    args.verbose)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
