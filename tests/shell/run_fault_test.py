"""The setup program with the real page and commands, run against a loopback
HTTPS server: real signals and a real close request arrive mid-run, and what
the run made must be gone while an installed AppImage stays as it was."""

import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

import x11_tools as x11

BINARY = os.environ["SETUP_BINARY"]
SERVER_SCRIPT = os.environ["SETUP_SERVER_SCRIPT"]
APPIMAGE_FILE = "QuilDrift-1.3.31.AppImage"
DEB_FILE = "quil-drift_1.3.31-1_all.deb"
PACKAGE = b"\x7fELF package " + b"a" * 600000
OLD_APPIMAGE = b"\x7fELF the AppImage installed before " + b"o" * 1000


def root_only_parent():
    parent = "/run/quil-drift-setup-tests"
    os.makedirs(parent, mode=0o755, exist_ok=True)
    os.chmod(parent, 0o755)
    return parent


class Machine:
    """A throw-away home, data and temporary directory, a download server with
    its own certificate authority, and a pkexec stand-in in the folder of
    tools searched first."""

    def __init__(self, tools=(), pkexec=None, digest=None, faults=None):
        self.dir = tempfile.TemporaryDirectory(prefix="setup-run-fault-")
        root = self.dir.name
        self.path = lambda *parts: os.path.join(root, *parts)
        for folder in ("home", "data/QuilDrift", "tmp", "bin", "www/downloads/linux", "certs"):
            os.makedirs(self.path(folder), exist_ok=True)
        with open(self.appimage_path, "wb") as old:
            old.write(OLD_APPIMAGE)
        with open(self.path("os-release"), "w") as release:
            release.write('ID=debian\nPRETTY_NAME="Debian GNU/Linux 12"\n')
        entry = {"size": len(PACKAGE),
                 "sha256": digest or hashlib.sha256(PACKAGE).hexdigest()}
        manifest = {"version": "1.3.31", "packages": {
            "deb": dict(entry, file=DEB_FILE), "appimage": dict(entry, file=APPIMAGE_FILE)}}
        self.write("www/downloads/linux/manifest.json", json.dumps(manifest))
        for name in (DEB_FILE, APPIMAGE_FILE):
            self.write("www/downloads/linux/" + name, PACKAGE)
        self.write("faults.json", json.dumps(
            {"/downloads/linux/" + name: fault for name, fault in (faults or {}).items()}))
        # Whatever runs as root must be a file only root can change, in a
        # folder only root can change: the temporary directory is not one.
        self.tools = tempfile.TemporaryDirectory(prefix="setup-run-fault-tools-",
                                                 dir=root_only_parent())
        if pkexec is not None:
            with open(os.path.join(self.tools.name, "pkexec"), "w") as out:
                out.write("#!/bin/sh\n" + pkexec.format(dir=root))
            os.chmod(os.path.join(self.tools.name, "pkexec"), 0o755)
        subprocess.run([sys.executable, SERVER_SCRIPT, "--make-certs", self.path("certs")],
                       check=True)
        self.server = subprocess.Popen(
            [sys.executable, SERVER_SCRIPT, "--root", self.path("www"),
             "--cert", self.path("certs/server.pem"), "--key", self.path("certs/server.key"),
             "--faults", self.path("faults.json")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        port = int(self.server.stdout.readline().split()[1])
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.path("home"), "XDG_DATA_HOME": self.path("data"),
            "TMPDIR": self.path("tmp"), "PATH": self.path("bin") + ":" + os.environ["PATH"],
            "SETUP_TEST_SERVER": "127.0.0.1:%d" % port,
            "SETUP_TEST_CA": self.path("certs/ca.pem"),
            "SETUP_TEST_OS_RELEASE": self.path("os-release"),
            "SETUP_TEST_TOOLS": ",".join(tools),
            "SETUP_TEST_TOOL_DIRECTORY": self.tools.name,
            "SETUP_TEST_APPLICATIONS": self.path("applications"),
        })
        self.program = None

    @property
    def appimage_path(self):
        return self.path("data/QuilDrift/QuilDrift.AppImage")

    def write(self, name, text, mode=0o644):
        with open(self.path(name), "wb") as out:
            out.write(text if isinstance(text, bytes) else text.encode())
        os.chmod(self.path(name), mode)

    def start(self, *args):
        # A session of its own, so that a signal can go to its whole process
        # group, as a terminal's Ctrl+C does.
        self.program = subprocess.Popen([BINARY, *args], env=self.env, start_new_session=True,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return self.program

    def work_dir(self):
        return self.path("tmp", "quil-drift-setup-%d" % self.program.pid)

    def downloading(self, name):
        """Whether the run is part-way through receiving `name`."""
        try:
            return os.path.getsize(os.path.join(self.work_dir(), name)) > 0
        except OSError:
            return False

    def leftovers(self):
        """What the run left behind: its work directory and partial copies."""
        found = [self.work_dir()] if os.path.exists(self.work_dir()) else []
        for folder, _dirs, files in os.walk(self.path()):
            found += [os.path.join(folder, f) for f in files if f.endswith(".partial")]
        return found

    def wait(self, limit):
        out, err = self.program.communicate(timeout=limit)
        return self.program.returncode, err

    def close(self):
        if self.program is not None and self.program.poll() is None:
            os.killpg(self.program.pid, signal.SIGKILL)
            self.program.communicate()
        self.server.terminate()
        self.server.communicate()
        self.dir.cleanup()
        self.tools.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def still_running(program, limit=1.5):
    """True when `program` has not ended after `limit` seconds: a chance for a
    wrong exit to show."""
    return x11.wait_for(lambda: program.poll() is not None, limit=limit) is None


class SignalTest(unittest.TestCase):
    def test_signals_mid_download_end_the_run_and_leave_nothing(self):
        # The per-user route, with the download stalled a third of the way.
        stall = {APPIMAGE_FILE: {"stall_after": 200000, "stall_seconds": 120}}
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name), Machine(faults=stall) as machine:
                program = machine.start("/UPDATE")
                self.assertTrue(x11.wait_for(lambda: machine.downloading(APPIMAGE_FILE),
                                             limit=60), "the download never began")
                os.killpg(program.pid, number)
                status, err = machine.wait(limit=20)
                self.assertEqual(status, -number, err)
                self.assertEqual(machine.leftovers(), [])
                with open(machine.appimage_path, "rb") as appimage:
                    self.assertEqual(appimage.read(), OLD_APPIMAGE)
                # The web view's own directory is all that stays.
                self.assertEqual(os.listdir(machine.path("tmp")), ["QuilDriftSetup-webview"])

    def test_a_running_package_manager_is_waited_for_never_killed(self):
        # pkexec, once past its prompt, runs the package manager as
        # administrator: it must finish whatever the setup program is told.
        pkexec = ('echo $$ > "{dir}/started"\n'
                  'i=0\n'
                  'while [ ! -e "{dir}/gate" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n'
                  'echo done > "{dir}/finished"\n')
        with Machine(tools=("pkexec", "apt-get", "dpkg"), pkexec=pkexec) as machine:
            program = machine.start("/UPDATE")
            self.assertTrue(x11.wait_for(lambda: os.path.exists(machine.path("started")),
                                         limit=60), "pkexec never started")
            with open(machine.path("started")) as started:
                stand_in = int(started.read())
            os.killpg(program.pid, signal.SIGINT)
            self.assertTrue(still_running(program), "the program did not wait for pkexec")
            os.kill(stand_in, 0)  # alive: the signal did not reach it
            # An impatient second and third signal change nothing.
            os.killpg(program.pid, signal.SIGINT)
            os.kill(program.pid, signal.SIGTERM)
            self.assertTrue(still_running(program), "a second signal ended the program")
            os.kill(stand_in, 0)
            machine.write("gate", "")
            status, err = machine.wait(limit=30)
            self.assertEqual(status, -signal.SIGINT, err)
            self.assertTrue(os.path.exists(machine.path("finished")))
            self.assertEqual(machine.leftovers(), [])


class CloseTest(unittest.TestCase):
    def test_closing_is_refused_during_a_run_and_ends_the_program_after_it(self):
        # The download stalls, then fails its checksum: a run that ends
        # without closing the program by itself.
        stall = {APPIMAGE_FILE: {"stall_after": 200000, "stall_seconds": 4}}
        with Machine(faults=stall, digest="0" * 64) as machine:
            program = machine.start("/UPDATE")
            window = x11.window_of(program.pid)
            self.assertIsNotNone(window)
            self.assertTrue(x11.wait_for(lambda: machine.downloading(APPIMAGE_FILE), limit=60))
            x11.request_close(window)
            self.assertTrue(still_running(program), "the window closed during the run")

            self.assertTrue(x11.wait_for(lambda: not os.path.exists(machine.work_dir()),
                                         limit=60), "the run never ended")

            def close_ends_it():
                x11.request_close(window)
                return x11.wait_for(lambda: program.poll() is not None, limit=1.0)

            self.assertTrue(x11.wait_for(close_ends_it, limit=30, step=0.2))
            status, err = machine.wait(limit=10)
            self.assertEqual(status, 0, err)
            self.assertEqual(err, b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
