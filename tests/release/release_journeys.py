"""The configuration a vendor ships, used as a person would: a Release build
with a manifest key (a test key, and the loopback test server as its download
host), which lets no WebDriver in. So it is driven from outside, with the
pointer on a private X display, and judged by what it installs, by its exit
status and by its log for support."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

DEMO_DIR = os.environ["SETUP_DEMO_DIR"]
sys.path.insert(0, DEMO_DIR)
# The end-to-end journeys' machine reads the same variables; its stand-ins
# and its look at the package database serve here as they are.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import demo_site  # noqa: E402
from machine import (  # noqa: E402
    CLIENT_PACKAGE, OVERLAY_SBIN, RUN_STAND_IN, installed_package, machine_has_pkexec,
    purge_package)
from setup_driver import VirtualDisplay, stop_process, wait_until  # noqa: E402

BINARY = os.environ["SETUP_BINARY"]
PORT = int(os.environ["SETUP_SERVER_PORT"])
CERTS = os.environ["SETUP_CERTS"]
SERVER_SCRIPT = os.environ["SETUP_SERVER_SCRIPT"]

# Where the page puts its buttons in the 880 x 560 window, in window pixels
# at scale 1: the welcome screen's Install and the success screen's Close.
INSTALL_BUTTON = (152, 508)
CLOSE_BUTTON = (311, 445)


class Machine:
    """A throw-away home, the signed demo site on the build's loopback port,
    a private X display, and (when asked) the pkexec stand-in."""

    def __init__(self, pkexec=False):
        self.dir = tempfile.mkdtemp(prefix="setup-release-")
        self.closers = [lambda: shutil.rmtree(self.dir, ignore_errors=True)]
        try:
            self._prepare(pkexec)
        except BaseException:
            self.close()
            raise

    def folder(self, *parts):
        path = os.path.join(self.dir, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def _prepare(self, pkexec):
        self.home = self.folder("home")
        self.data_home = self.folder("home", ".local", "share")
        self.log = os.path.join(self.home, ".local", "state", "quil-drift-setup", "setup.log")
        self.key_log = os.path.join(self.dir, "tls-keys")
        self.manifest = demo_site.make_site(
            self.folder("site"), sign_key=os.path.join(CERTS, demo_site.SIGNING_KEY))
        certs = os.path.join(CERTS, "server")
        self.server = subprocess.Popen(
            [sys.executable, SERVER_SCRIPT, "--root", self.folder("site"), "--cert",
             certs + ".pem", "--key", certs + ".key", "--port", str(PORT)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.closers.append(lambda: stop_process(self.server))
        if not self.server.stdout.readline().startswith("PORT "):
            raise RuntimeError("the download server could not listen on port %d" % PORT)
        self.display = VirtualDisplay(self.folder("display"))
        self.closers.append(self.display.close)

        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "DBUS_", "WAYLAND_", "WEBKIT_"))}
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_RUNTIME_DIR": self.folder("runtime"),
            "TMPDIR": self.folder("tmp"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            # Honoured by the TLS libraries, so the program must drop it.
            "SSLKEYLOGFILE": self.key_log,
        })
        os.chmod(os.path.join(self.dir, "runtime"), 0o700)
        self.env = self.display.environment(env)
        self.launcher = []
        if pkexec:
            if installed_package() is not None:
                raise RuntimeError("a %s package is already installed on this machine"
                                   % CLIENT_PACKAGE)
            upper, work = self.folder("sbin", "upper"), self.folder("sbin", "work")
            os.chmod(upper, 0o755)
            with open(os.path.join(upper, "pkexec"), "w") as out:
                out.write("#!/bin/sh\n" + RUN_STAND_IN)
            os.chmod(os.path.join(upper, "pkexec"), 0o755)
            self.launcher = OVERLAY_SBIN + [upper, work]
            self.closers.append(purge_package)

    def start(self, *args, env=None):
        output = open(os.path.join(self.dir, "program.log"), "ab")
        program = subprocess.Popen([*self.launcher, BINARY, *args], env=env or self.env,
                                   stdin=subprocess.DEVNULL, stdout=output, stderr=output)
        output.close()
        self.closers.append(lambda: stop_process(program))
        return program

    def window(self, program):
        def found():
            ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                  str(program.pid)], env=self.env, capture_output=True,
                                 text=True).stdout.split()
            return ids[0] if ids else None
        return wait_until(found, 60, "the program's window", 0.2)

    def click(self, window, point):
        """A click as a person makes it: the pointer moved there, then pressed."""
        subprocess.run(["xdotool", "mousemove", "--window", window, str(point[0]),
                        str(point[1]), "click", "1"], env=self.env, check=False)

    def click_until(self, window, point, done, timeout, what):
        """Clicks every second until `done`: a button may still be coming in."""
        def clicked():
            if done():
                return True
            self.click(window, point)
            return done()
        return wait_until(clicked, timeout, what, 1.0)

    def support_log(self):
        try:
            with open(self.log) as source:
                return source.read()
        except FileNotFoundError:
            return ""

    def close(self):
        for closer in reversed(self.closers):
            try:
                closer()
            except Exception as failure:
                print("cleanup: %s" % failure, file=sys.stderr)
        self.closers = []


class ReleaseJourney(unittest.TestCase):
    def setUp(self):
        self.machine = None

    def tearDown(self):
        if self.machine is not None:
            if self._outcome_failed():
                print(self.machine.support_log()[-3000:], file=sys.stderr)
            self.machine.close()

    def _outcome_failed(self):
        result = getattr(self, "_outcome", None)
        return result is not None and not getattr(result, "success", True)

    def test_per_user_install_by_pointer(self):
        if machine_has_pkexec():
            self.skipTest("this machine has a pkexec of its own, so the system route is chosen")
        self.machine = machine = Machine()
        program = machine.start()
        window = machine.window(program)
        appimage = os.path.join(machine.data_home, "QuilDrift", "QuilDrift.AppImage")
        machine.click_until(window, INSTALL_BUTTON, lambda: "install mode ====" in
                            machine.support_log(), 60, "the Install button to start a run")
        wait_until(lambda: "outcome: " in machine.support_log(), 120, "the run's outcome")
        log = machine.support_log()
        self.assertIn("outcome: installed " + appimage, log)
        self.assertIn("sha256 matches: " + self.machine.manifest["packages"]["appimage"]["sha256"],
                      log)
        self.assertEqual(os.stat(appimage).st_mode & 0o777, 0o755)
        self.assertTrue(os.path.isfile(os.path.join(machine.data_home, "applications",
                                                    "quil-drift.desktop")))
        machine.click_until(window, CLOSE_BUTTON, lambda: program.poll() is not None, 60,
                            "the Close button to end the program")
        self.assertEqual(program.returncode, 0)
        self.assertFalse(os.path.exists(machine.key_log), "the TLS session keys were written")

    def test_update_installs_through_the_checked_system_route(self):
        self.machine = machine = Machine(pkexec=True)
        program = machine.start("/UPDATE")
        # Nobody touches the window: the run starts by itself, pkexec runs
        # the checked install, the real apt-get installs, and the program
        # ends by itself once it has succeeded.
        self.assertEqual(program.wait(timeout=180), 0, machine.support_log()[-2000:])
        deb = machine.manifest["packages"]["deb"]
        self.assertEqual(installed_package(), "%s %s" % (CLIENT_PACKAGE, demo_site.DEMO_VERSION))
        log = machine.support_log()
        self.assertRegex(log, r"command: /\S*pkexec /\S+ -c '.*' quil-drift-install %s %d /\S+/%s"
                              r" /\S*apt-get install -y --allow-downgrades\n.*exit status 0"
                         % (deb["sha256"], deb["size"], deb["file"].replace(".", r"\.")))
        self.assertIn("outcome: installed /usr/bin/quil-drift", log)

    def test_no_automation_and_no_inspector(self):
        self.machine = machine = Machine()
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            inspector_port = probe.getsockname()[1]
        env = dict(machine.env, WEBKIT_INSPECTOR_SERVER="127.0.0.1:%d" % inspector_port,
                   WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:%d" % inspector_port)
        program = machine.start("--automation", env=env)
        machine.window(program)
        time.sleep(2)  # time for an inspector server to have come up
        self.assertIsNone(program.poll())
        with socket.socket() as client:
            self.assertNotEqual(client.connect_ex(("127.0.0.1", inspector_port)), 0,
                                "the release build opened the web inspector")


if __name__ == "__main__":
    unittest.main(verbosity=2)
