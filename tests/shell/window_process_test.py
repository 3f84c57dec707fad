"""The setup program with the test page as a real process under Xvfb: its
window, its command line, its environment and its exit status."""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

import x11_tools as x11

BINARY = os.environ["SETUP_BINARY"]
REFUSAL = b"Quil Drift Setup needs a graphical session with WebKitGTK.\n"
CRASHES = b"Quil Drift Setup stopped: its page crashed three times within a minute.\n"
INSTALL_SIZE = (880, 560)
UPDATE_SIZE = (540, 360)
DARK = (16, 16, 16)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def page_loading(program):
    """Whether the page has begun to load: its content blocker is compiled first."""
    return os.path.exists(os.path.join(program.tmp.name, "QuilDriftSetup-webview", "filters",
                                       "ContentRuleList-page-origin-only"))


class Program:
    """One run of the program; ended by the test if it is still running."""

    def __init__(self, *args, env=None, tmpdir=None):
        environment = dict(os.environ if env is None else env)
        self.tmp = tempfile.TemporaryDirectory(prefix="setup-process-test-")
        environment["TMPDIR"] = tmpdir or self.tmp.name
        self.process = subprocess.Popen([BINARY, *args], env=environment,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def window(self):
        window = x11.window_of(self.process.pid)
        if window is None:
            state = self.process.poll()
            err = self.process.stderr.read() if state is not None else b""
            raise AssertionError("no window appeared (status %s): %r" % (state, err))
        return window

    def wait(self, timeout=30):
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, out, err

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.communicate(timeout=30)
        self.tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class CommandLineTest(unittest.TestCase):
    def test_silent_request_is_refused_before_any_window(self):
        for args in (["/S"], ["x", "/S", "/UPDATE"], ["/S", "/ARGS"]):
            with self.subTest(args=args):
                env = dict(os.environ)
                env.pop("DISPLAY", None)  # nothing graphical may be touched
                with Program(*args, env=env) as program:
                    status, out, err = program.wait()
                self.assertEqual(status, 1)
                self.assertEqual(err, REFUSAL)
                self.assertEqual(len(err), 59)
                self.assertEqual(out, b"")

    def test_mode_follows_the_interpreted_words(self):
        cases = [
            ([], INSTALL_SIZE),
            (["/update"], UPDATE_SIZE),
            (["/UPDATES"], INSTALL_SIZE),
            (["/s"], INSTALL_SIZE),
            (["/UPDATE", "/ARGS", "/S"], UPDATE_SIZE),
            (["/ARGS", "/UPDATE"], INSTALL_SIZE),
            (["x/ARGS", "/UPDATE"], UPDATE_SIZE),
            (["/ARGSX", "/UPDATE"], UPDATE_SIZE),
            (["foo /UPDATE"], UPDATE_SIZE),
        ]
        for args, size in cases:
            with self.subTest(args=args), Program(*args) as program:
                self.assertEqual(x11.geometry(program.window())[2:], size)


class WindowTest(unittest.TestCase):
    def check_window(self, args, size, above):
        with Program(*args) as program:
            window = program.window()
            x, y, width, height = x11.geometry(window)
            screen_width, screen_height = x11.screen_size()
            self.assertEqual((width, height), size)
            self.assertEqual((x, y), ((screen_width - width) // 2, (screen_height - height) // 2))
            self.assertIn('"NimboCrest Setup"', x11.property_text(window, "_NET_WM_NAME"))
            self.assertIn('"com.quilvpn.setup"', x11.property_text(window, "WM_CLASS"))
            state = x11.property_text(window, "_NET_WM_STATE")
            self.assertEqual("_NET_WM_STATE_ABOVE" in state, above, state)
            # No native decorations: Motif hints with the decorations field 0.
            motif = x11.property_text(window, "_MOTIF_WM_HINTS").split("=")[1]
            flags, _functions, decorations = [int(v, 16) for v in motif.split(",")[:3]]
            self.assertTrue(flags & 2)
            self.assertEqual(decorations, 0)
            # Not resizable: the same smallest and largest size.
            hints = x11.property_text(window, "WM_NORMAL_HINTS")
            self.assertIn("program specified minimum size: %d by %d" % size, hints)
            self.assertIn("program specified maximum size: %d by %d" % size, hints)

    def test_install_window(self):
        self.check_window([], INSTALL_SIZE, above=False)

    def test_update_window_stays_above(self):
        self.check_window(["/UPDATE"], UPDATE_SIZE, above=True)

    def test_first_frame_is_dark(self):
        # The test page holds its first paint back for a second; whatever the
        # window shows before and after must be the dark background.
        with Program() as program:
            window = program.window()
            for _ in range(3):
                pixels = x11.capture(window)
                self.assertEqual(len(pixels), INSTALL_SIZE[0] * INSTALL_SIZE[1])
                light = [pixel for pixel in pixels if max(pixel) > 0x30]
                self.assertEqual(light, [], "light pixels in the window")
                self.assertEqual(pixels[0], DARK)

    def test_title_bar_drags_the_window(self):
        with Program() as program:
            window = program.window()
            x, y, _, _ = x11.geometry(window)

            def drag():
                left, top, _, _ = x11.geometry(window)
                x11.xdotool("mousemove", left + 100, top + 20)
                x11.xdotool("mousedown", 1)
                for step in range(1, 11):
                    x11.xdotool("mousemove", left + 100 + 15 * step, top + 20 + 8 * step)
                x11.xdotool("mouseup", 1)
                moved = x11.wait_for(lambda: x11.geometry(window)[:2] != (left, top), limit=1.0)
                return moved

            # The first presses may come before the page is ready to answer them.
            self.assertTrue(x11.wait_for(drag, limit=30.0, step=0.2))
            self.assertNotEqual(x11.geometry(window)[:2], (x, y))
            # The page still takes clicks after the move: one click ends it.
            left, top, width, _ = x11.geometry(window)
            x11.xdotool("mousemove", left + width - 20, top + 20)
            x11.xdotool("click", 1)
            self.assertEqual(program.wait()[0], 0)

    def test_page_can_end_the_program_with_status_zero(self):
        with Program() as program:
            window = program.window()

            def click_quit():
                left, top, width, _ = x11.geometry(window)
                x11.xdotool("mousemove", left + width - 20, top + 20)
                x11.xdotool("click", 1)
                return x11.wait_for(lambda: program.process.poll() is not None, limit=1.0)

            self.assertTrue(x11.wait_for(click_quit, limit=30.0, step=0.2))
            status, out, err = program.wait()
            self.assertEqual(status, 0)
            self.assertEqual(out, b"")


class EnvironmentTest(unittest.TestCase):
    def web_process_environment(self, value):
        env = dict(os.environ)
        env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
        if value is not None:
            env["WEBKIT_DISABLE_DMABUF_RENDERER"] = value
        with Program(env=env) as program:
            program.window()

            # The web process is the child that renders, so it is the one
            # whose environment decides.
            def web_process_environment():
                for child in x11.descendants(program.process.pid):
                    try:
                        if os.path.basename(os.readlink("/proc/%d/exe" % child)) \
                                != "WebKitWebProcess":
                            continue
                        return x11.environment_of(child)
                    except OSError:
                        continue
                return None

            environment = x11.wait_for(web_process_environment)
            self.assertIsNotNone(environment, "the program started no web process")
            return environment.get("WEBKIT_DISABLE_DMABUF_RENDERER")

    def test_renderer_switch_is_set_only_when_absent_and_inherited(self):
        self.assertEqual(self.web_process_environment(None), "1")
        self.assertEqual(self.web_process_environment("0"), "0")
        self.assertEqual(self.web_process_environment(""), "")

    def test_remote_inspector_stays_closed(self):
        ports = [free_port(), free_port()]
        env = dict(os.environ)
        env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:%d" % ports[0]
        env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:%d" % ports[1]
        with Program(env=env) as program:
            program.window()
            children = x11.wait_for(lambda: x11.descendants(program.process.pid))
            self.assertTrue(children)
            # By then an inspector would long be listening.
            self.assertTrue(x11.wait_for(lambda: page_loading(program), limit=30.0))
            for port in ports:
                with socket.socket() as probe:
                    self.assertNotEqual(probe.connect_ex(("127.0.0.1", port)), 0, port)
            for child in children:
                try:
                    environment = x11.environment_of(child)
                except OSError:
                    continue
                self.assertNotIn("WEBKIT_INSPECTOR_SERVER", environment)
                self.assertNotIn("WEBKIT_INSPECTOR_HTTP_SERVER", environment)

    def test_web_view_data_lives_in_tmpdir(self):
        with tempfile.TemporaryDirectory(prefix="setup-tmpdir-") as tmpdir:
            with Program(tmpdir=tmpdir) as program:
                program.window()
                data = os.path.join(tmpdir, "QuilDriftSetup-webview")
                self.assertTrue(x11.wait_for(lambda: os.path.isdir(data)))
                self.assertEqual(os.listdir(tmpdir), ["QuilDriftSetup-webview"])


def click_quit(program, window):
    """Clicks the test page's quit button until the program ends (the page
    may not be ready for the first clicks)."""
    def attempt():
        left, top, width, _ = x11.geometry(window)
        x11.xdotool("mousemove", left + width - 20, top + 20)
        x11.xdotool("click", 1)
        return x11.wait_for(lambda: program.process.poll() is not None, limit=1.0)
    return x11.wait_for(attempt, limit=30.0, step=0.2)


class WebViewDataTest(unittest.TestCase):
    """The named data directory is used only when it is ours alone; anything
    else gets a private directory, and start-up never fails over it."""

    def check_private_directory_used(self, prepare):
        with tempfile.TemporaryDirectory(prefix="setup-tmpdir-") as tmpdir:
            named = os.path.join(tmpdir, "QuilDriftSetup-webview")
            untouched = prepare(tmpdir, named)
            with Program(tmpdir=tmpdir) as program:
                window = program.window()

                def private_directories():
                    return [name for name in os.listdir(tmpdir)
                            if name.startswith("QuilDriftSetup-webview-")]
                found = x11.wait_for(lambda: [d for d in private_directories() if os.path.isdir(
                    os.path.join(tmpdir, d, "filters"))])
                self.assertTrue(found, os.listdir(tmpdir))
                private = os.path.join(tmpdir, found[0])
                self.assertEqual(os.stat(private).st_mode & 0o777, 0o700)
                self.assertTrue(click_quit(program, window))
                status, _out, err = program.wait()
                self.assertEqual((status, err), (0, b""))
            self.assertEqual(os.listdir(untouched), [])
            self.assertFalse(os.path.exists(private), "the private directory stayed")

    def test_a_directory_of_another_user_is_left_alone(self):
        if os.geteuid() != 0:
            self.skipTest("only the administrator can give a directory away")

        def foreign(tmpdir, named):
            os.mkdir(named, 0o755)
            os.chown(named, 65534, 65534)
            return named
        self.check_private_directory_used(foreign)

    def test_a_directory_others_may_write_is_left_alone(self):
        def shared(tmpdir, named):
            os.mkdir(named)
            os.chmod(named, 0o777)
            return named
        self.check_private_directory_used(shared)

    def test_a_symbolic_link_is_not_followed(self):
        def link(tmpdir, named):
            target = os.path.join(tmpdir, "planted")
            os.mkdir(target, 0o700)
            os.symlink(target, named)
            return target
        self.check_private_directory_used(link)


class CrashedPageTest(unittest.TestCase):
    """The web process is killed once the page has loaded (the test page
    reports each load through its "loaded" command)."""

    def loads(self, log):
        try:
            with open(log) as lines:
                return len(lines.readlines())
        except OSError:
            return 0

    def crash(self, program):
        victims = x11.web_processes(program.process.pid)
        self.assertTrue(victims, "no web process to crash")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)

    def test_a_crashed_page_is_loaded_again(self):
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "loads")
            env = dict(os.environ, SETUP_TEST_LOAD_LOG=log)
            with Program(env=env) as program:
                window = program.window()
                self.assertTrue(x11.wait_for(lambda: self.loads(log) == 1, limit=30))
                self.crash(program)
                self.assertTrue(x11.wait_for(lambda: self.loads(log) == 2, limit=30),
                                "the page was not loaded again")
                self.assertTrue(click_quit(program, window))
                status, _out, err = program.wait()
                self.assertEqual((status, err), (0, b""))

    def test_three_crashes_within_a_minute_end_the_program(self):
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "loads")
            env = dict(os.environ, SETUP_TEST_LOAD_LOG=log)
            with Program(env=env) as program:
                program.window()
                for load in (1, 2, 3):
                    self.assertTrue(x11.wait_for(lambda: self.loads(log) == load, limit=30))
                    self.crash(program)
                status, out, err = program.wait()
                self.assertEqual(status, 1)
                self.assertEqual(err, CRASHES)
                self.assertEqual(out, b"")
                self.assertEqual(self.loads(log), 3)


if __name__ == "__main__":
    unittest.main(verbosity=2)
