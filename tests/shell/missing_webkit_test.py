"""The release program on a machine without WebKitGTK: each library it needs
is hidden from the process in a private mount namespace (an empty device
bound over the file), and the program must say what it needs, in its own
words, with status 1."""

import os
import subprocess
import unittest

import x11_tools as x11

BINARY = os.environ["SETUP_BINARY"]
MODULE = os.path.join(os.path.dirname(BINARY), os.environ["SETUP_WINDOW_MODULE"])
REFUSAL = b"Quil Drift Setup needs a graphical session with WebKitGTK.\n"


def library_path(soname):
    """The file the dynamic loader would load for `soname` into the window
    module, with every symbolic link resolved (only a file can be covered)."""
    listing = subprocess.run(["ldd", MODULE], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        name, _, rest = line.strip().partition(" => ")
        if name == soname:
            return os.path.realpath(rest.split(" (")[0])
    raise AssertionError("the window module does not load %s:\n%s" % (soname, listing))


def namespace_command():
    """unshare's words for a private mount namespace; an ordinary user maps
    itself to root inside it."""
    if os.geteuid() == 0:
        return ["unshare", "--mount", "--propagation", "private"]
    return ["unshare", "--mount", "--map-root-user", "--propagation", "private"]


def run_hidden(hidden, args=(), env=None):
    """Runs the program with the files `hidden` covered; answers (status,
    stdout, stderr)."""
    script = "".join('mount --bind /dev/null "%s" || exit 99\n' % path for path in hidden)
    script += 'exec "$@"\n'
    result = subprocess.run(namespace_command() + ["sh", "-c", script, "sh", BINARY, *args],
                            capture_output=True, timeout=60, env=env)
    return result.returncode, result.stdout, result.stderr


class MissingLibraryTest(unittest.TestCase):
    def setUp(self):
        probe = subprocess.run(namespace_command() + ["true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no private mount namespace here: %s" % probe.stderr.decode().strip())

    def test_refusal_when_a_library_is_missing(self):
        cases = [
            ("WebKitGTK", [library_path("libwebkit2gtk-4.1.so.0")], []),
            ("WebKitGTK, update mode", [library_path("libwebkit2gtk-4.1.so.0")], ["/UPDATE"]),
            ("JavaScriptCore", [library_path("libjavascriptcoregtk-4.1.so.0")], []),
            ("GTK", [library_path("libgtk-3.so.0")], []),
            ("the window module", [MODULE], []),
        ]
        for label, hidden, args in cases:
            with self.subTest(label):
                status, out, err = run_hidden(hidden, args)
                self.assertEqual(err, REFUSAL)
                self.assertEqual(status, 1)
                self.assertEqual(out, b"")

    def test_window_opens_with_every_library_present(self):
        # The same namespace with nothing hidden: the refusals above come from
        # the missing file, not from the way the program is started.
        process = subprocess.Popen(namespace_command() + [BINARY], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            window = x11.window_of(process.pid, limit=60.0)
            self.assertIsNotNone(window, "no window appeared")
            self.assertEqual(x11.geometry(window)[2:], (880, 560))
        finally:
            process.terminate()
            process.communicate(timeout=30)


if __name__ == "__main__":
    unittest.main(verbosity=2)
