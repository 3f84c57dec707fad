"""A small W3C WebDriver client for WebKitWebDriver, over HTTP on loopback."""

import json
import os
import socket
import stat
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WebDriverError(Exception):
    pass


class Driver:
    """One WebKitWebDriver server; the programs it starts inherit `env`."""

    def __init__(self, env=None):
        self.port = free_port()
        self.process = subprocess.Popen(["WebKitWebDriver", "--port=%d" % self.port], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def call(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data,
                                         method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as failure:
            value = json.loads(failure.read())["value"]
            raise WebDriverError("%s: %s" % (value.get("error"), value.get("message")))

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=30)


class Session:
    """A session that starts the program with "--automation" and the given
    words. The program runs through a wrapper that keeps its exit status,
    because the WebDriver server reports none."""

    def __init__(self, driver, binary, args=()):
        self.driver = driver
        self.dir = tempfile.TemporaryDirectory(prefix="setup-webdriver-")
        self.status_file = os.path.join(self.dir.name, "status")
        wrapper = os.path.join(self.dir.name, "program")
        with open(wrapper, "w") as script:
            script.write('#!/bin/sh\n"%s" "$@"\necho $? > "%s"\n' % (binary, self.status_file))
        os.chmod(wrapper, stat.S_IRWXU)
        capabilities = {"browserName": "quil-drift-setup",
                        "webkitgtk:browserOptions": {"binary": wrapper,
                                                     "args": ["--automation", *args]}}
        answer = driver.call("POST", "/session",
                             {"capabilities": {"alwaysMatch": capabilities}})
        self.id = answer["sessionId"]
        self.capabilities = answer["capabilities"]

    def call(self, method, path="", body=None):
        return self.driver.call(method, "/session/%s%s" % (self.id, path), body)

    def run(self, body, *args):
        """Runs `body` as an async function's body in the page and answers its result."""
        script = ("const done = arguments[arguments.length - 1];"
                  "(async (...args) => {%s})(...Array.from(arguments).slice(0, -1))"
                  ".then(done, (error) => done({thrown: String(error)}));" % body)
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def exit_status(self, limit=30.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if os.path.exists(self.status_file):
                with open(self.status_file) as status:
                    text = status.read().strip()
                if text:
                    return int(text)
            time.sleep(0.05)
        return None

    def close(self):
        try:
            self.call("DELETE")
        except (WebDriverError, OSError):
            pass
        # The wrapper writes the status into the folder once the program has
        # gone; removing the folder before that would race it.
        self.exit_status(limit=10.0)
        self.dir.cleanup()
