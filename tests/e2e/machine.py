"""A throw-away machine for one end-to-end journey: its own home, data and
temporary directories, a private X display, WebKit's WebDriver server, the
demo download site on the loopback HTTPS server, and (when asked) a pkexec
stand-in, because no person can answer a polkit prompt here. The program
takes pkexec only from the system's own folders, and only a file that root
alone can change, so the stand-in is laid over /usr/sbin in a mount
namespace of the journey's own (an overlay: the machine's /usr/sbin is
untouched), in which WebKit's WebDriver server and the program run."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

DEMO_DIR = os.environ["SETUP_DEMO_DIR"]
sys.path.insert(0, DEMO_DIR)

import demo_site  # noqa: E402
from setup_driver import Driver, VirtualDisplay, wait_until  # noqa: E402

BINARY = os.environ["SETUP_BINARY"]
PORT = int(os.environ["SETUP_SERVER_PORT"])
CERTS = os.environ["SETUP_CERTS"]
SERVER_SCRIPT = os.environ["SETUP_SERVER_SCRIPT"]
ARTIFACTS = os.environ.get("SETUP_ARTIFACTS")

# pkexec stand-ins. "run" does what pkexec does once authorised: it runs the
# system shell with the program's checked install, which checks the package
# and hands it to the real package manager as administrator; that installs
# the demo client into this machine's package database (the journey purges
# it again). Only apt-get is let through. "refuse" is a dismissed prompt.
# "gate" holds the privileged step until the test lets it go; it gives up
# when the test's directory is gone or after two minutes.
# The words pkexec gets: the shell, "-c", the script, the script's name, the
# digest, the size, the package, then the package manager and its words.
RUN_STAND_IN = ('case "$8" in /*/apt-get) ;; *) exit 127 ;; esac\n'
                'exec "$@"\n')
# Records pkexec's words, one a line, without "-c" and the script.
RECORD_ARGS = ('i=0\n'
               'for word; do i=$((i+1)); [ $i -eq 2 ] || [ $i -eq 3 ] || printf \'%s\\n\' "$word"; done'
               ' > "{dir}/pkexec-args"\n')
# Lays the folder given first over /usr/sbin in a new mount namespace and
# runs the rest of the command line there.
OVERLAY_SBIN = ['unshare', '--mount', '--propagation', 'private', 'sh', '-c',
                'mount -t overlay overlay -o "lowerdir=/usr/sbin,upperdir=$1,workdir=$2" /usr/sbin'
                ' && shift 2 && exec "$@"', 'sh']
PKEXEC = {
    "run": RUN_STAND_IN,
    "refuse": "exit 126\n",
    "gate": ('i=0\n'
             'while [ ! -e "{dir}/gate" ]; do\n'
             '    [ -d "{dir}/bin" ] && [ $i -lt 1200 ] || exit 1\n'
             '    sleep 0.1; i=$((i+1))\n'
             'done\n' + RUN_STAND_IN),
}

CLIENT_PACKAGE = "quil-drift"


def installed_package():
    """"Package Version" of the client in the real package database, or None."""
    query = subprocess.run(
        ["dpkg-query", "-W", "-f=${db:Status-Status} ${Package} ${Version}", CLIENT_PACKAGE],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if query.returncode != 0 or not query.stdout.startswith("installed "):
        return None
    return query.stdout[len("installed "):]


def purge_package():
    subprocess.run(["dpkg", "--purge", CLIENT_PACKAGE],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


class DownloadServer:
    """The loopback HTTPS server on the port the program was built for."""

    def __init__(self, root, faults):
        self.root = root
        self.faults_path = faults
        self.process = None
        self.set_faults({})

    def start(self):
        if self.process is not None:
            return
        certs = os.path.join(CERTS, "server")
        self.process = subprocess.Popen(
            [sys.executable, SERVER_SCRIPT, "--root", self.root, "--cert", certs + ".pem",
             "--key", certs + ".key", "--port", str(PORT), "--faults", self.faults_path],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            error = self.process.stderr.read()
            self.stop()
            raise RuntimeError("the download server could not listen on 127.0.0.1:%d "
                               "(is the port taken?): %s" % (PORT, error.strip()))

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()
        self.process = None

    def set_faults(self, faults):
        with open(self.faults_path + ".new", "w") as out:
            json.dump(faults, out)
        os.replace(self.faults_path + ".new", self.faults_path)

    def url(self, file_name):
        return "https://127.0.0.1:%d/%s/%s" % (PORT, demo_site.DOWNLOAD_PATH, file_name)


class Machine:
    """Everything one journey needs; close() removes it again."""

    def __init__(self, name, pkexec=None, serve=True, scale=1):
        self.name = name
        self.scale = scale
        self.dir = tempfile.mkdtemp(prefix="setup-e2e-")
        self.closers = []
        try:
            self._prepare(pkexec, serve)
        except BaseException:
            self.close()
            raise

    def _prepare(self, pkexec, serve):
        def folder(*parts):
            path = os.path.join(self.dir, *parts)
            os.makedirs(path, exist_ok=True)
            return path

        self.home = folder("home")
        self.desktop = folder("home", "Desktop")  # a shortcut is only made where one exists
        self.data_home = folder("home", ".local", "share")
        self.tmp = folder("tmp")
        self.bin = folder("bin")
        self.shots = None
        if ARTIFACTS:
            self.shots = os.path.join(ARTIFACTS, name_for_files(self.name))
            shutil.rmtree(self.shots, ignore_errors=True)
            os.makedirs(self.shots)
        self.shot_count = 0

        launcher = []
        if pkexec:
            if installed_package() is not None:
                raise RuntimeError("a %s package is already installed on this machine; "
                                   "the journeys install and purge their own" % CLIENT_PACKAGE)
            upper, work = folder("sbin", "upper"), folder("sbin", "work")
            os.chmod(upper, 0o755)
            self._script("pkexec", "#!/bin/sh\n" + RECORD_ARGS + PKEXEC[pkexec], folder=upper)
            launcher = OVERLAY_SBIN + [upper, work]
            # Whatever the journey installed goes again, whatever its outcome.
            self.closers.append(purge_package)

        self.site = folder("site")
        self.signing_key = os.path.join(CERTS, demo_site.SIGNING_KEY)
        self.manifest = demo_site.make_site(self.site, sign_key=self.signing_key)
        self.server = DownloadServer(folder("site"), os.path.join(self.dir, "faults.json"))
        self.closers.append(self.server.stop)
        if serve:
            self.server.start()

        # Room for the window at twice its size when the toolkit scales it.
        size = "1280x800x24" if self.scale == 1 else "2560x1600x24"
        self.display = VirtualDisplay(folder("display"), size=size)
        self.closers.append(self.display.close)

        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "DBUS_", "WAYLAND_")) and key != "LD_PRELOAD"}
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": folder("home", ".config"),
            "XDG_CACHE_HOME": folder("home", ".cache"),
            "XDG_RUNTIME_DIR": folder("runtime"),
            "TMPDIR": self.tmp,
            "PATH": self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "LANGUAGE": "en_US:en",
            "NO_AT_BRIDGE": "1",
        })
        if self.scale != 1:
            env["GDK_SCALE"] = str(self.scale)
        os.chmod(os.path.join(self.dir, "runtime"), 0o700)
        self.env = self.display.environment(env)
        self.driver = Driver(self.env, log_path=os.path.join(self.dir, "program.log"),
                             launcher=launcher)
        self.closers.append(self.driver.close)

    def _script(self, name, text, folder=None):
        path = os.path.join(folder or self.bin, name)
        with open(path, "w") as out:
            out.write(text.replace("{dir}", self.dir))
        os.chmod(path, 0o755)

    # --- running the program ------------------------------------------

    def start(self, *args):
        session = self.driver.start(BINARY, args, run_dir=os.path.join(self.dir, "run"))
        self.closers.append(session.close)
        return session

    def shot(self, session, label):
        """Saves what the window shows, for a person to look at later."""
        if not self.shots:
            return
        self.shot_count += 1
        try:
            session.screenshot(os.path.join(self.shots, "%02d-%s.png" % (self.shot_count, label)))
        except Exception as failure:  # a picture is never worth failing a journey for
            print("screenshot %s failed: %s" % (label, failure), file=sys.stderr)

    def manifest_path(self):
        return os.path.join(self.site, demo_site.DOWNLOAD_PATH, "manifest.json")

    def sign_manifest(self):
        demo_site.sign_manifest(self.site, self.signing_key)

    def window_size(self, session):
        """The program's window as the X server has it: device pixels."""
        def found():
            ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                  str(session.program_pid())], env=self.env,
                                 capture_output=True, text=True).stdout.split()
            return ids[0] if ids else None
        window = wait_until(found, 30, "the program's window", 0.2)
        text = subprocess.run(["xwininfo", "-id", window], env=self.env, capture_output=True,
                              text=True, check=True).stdout
        fields = dict(line.strip().split(": ", 1) for line in text.splitlines()
                      if ": " in line)
        return int(fields["Width"]), int(fields["Height"])

    def release_gate(self):
        open(os.path.join(self.dir, "gate"), "w").close()

    # --- what happened --------------------------------------------------

    def recorded(self, name):
        """Lines that a stand-in recorded, or None when it never ran."""
        try:
            with open(os.path.join(self.dir, name)) as source:
                return source.read().splitlines()
        except FileNotFoundError:
            return None

    @property
    def user_app_dir(self):
        return os.path.join(self.data_home, "QuilDrift")

    def work_dir(self, session):
        return os.path.join(self.tmp, "quil-drift-setup-%d" % session.program_pid())

    def client_marker(self):
        """What the demo client wrote when it started, as a dict, or None."""
        path = os.path.join(self.home, demo_site.MARKER_RELATIVE)
        try:
            with open(path) as source:
                return dict(line.split("=", 1) for line in source.read().splitlines())
        except FileNotFoundError:
            return None

    def wait_client_marker(self, key, timeout=30):
        return wait_until(lambda: (self.client_marker() or {}).get(key), timeout,
                          "the demo client to record " + key)

    def log_tail(self, lines=60):
        """The end of what WebKitWebDriver and the program wrote."""
        for folder in (self.dir, self.shots):
            try:
                with open(os.path.join(folder or "", "program.log"), errors="replace") as source:
                    return "".join(source.readlines()[-lines:])
            except FileNotFoundError:
                continue
        return ""

    def close(self):
        if os.path.isdir(self.dir):
            self.release_gate()
        for closer in reversed(self.closers):
            try:
                closer()
            except Exception as failure:
                print("cleanup: %s" % failure, file=sys.stderr)
        self.closers = []
        if self.shots and os.path.exists(os.path.join(self.dir, "program.log")):
            shutil.copy(os.path.join(self.dir, "program.log"), self.shots)
        shutil.rmtree(self.dir, ignore_errors=True)


def name_for_files(name):
    return "".join(c if c.isalnum() or c in "-_." else "_" for c in name)


def machine_has_pkexec():
    """Whether this machine has a pkexec of its own where the program looks."""
    folders = ["/usr/sbin", "/sbin", "/usr/bin", "/bin"]
    return any(os.access(os.path.join(folder, "pkexec"), os.X_OK) for folder in folders)
