"""The setup program with the test page in a Wayland session: Weston's
headless back end for the window and its page, and Weston nested in the X
server for a drag, whose pointer input then reaches the program as a real
Wayland seat's. What the compositor shows is read from its screenshots."""

import json
import os
import re
import signal
import subprocess
import tempfile
import unittest

import wayland_tools as wayland
import x11_tools as x11

BINARY = os.environ["SETUP_BINARY"]
ARTIFACTS = os.environ.get("SETUP_ARTIFACTS")
INSTALL_SIZE = (880, 560)
UPDATE_SIZE = (540, 360)
DARK = (16, 16, 16)


def load_reports(log):
    """What the test page reported on each load (see its main.js)."""
    try:
        with open(log) as lines:
            return [json.loads(line.split(" ", 1)[1]) for line in lines]
    except OSError:
        return []


class Program:
    """One run of the program under `weston`; ended by the test if still running."""

    def __init__(self, weston, *args):
        self.tmp = tempfile.TemporaryDirectory(prefix="setup-wayland-test-")
        self.log = os.path.join(self.tmp.name, "loads")
        env = weston.environment()
        env.update({"TMPDIR": self.tmp.name, "SETUP_TEST_LOAD_LOG": self.log})
        self.process = subprocess.Popen([BINARY, *args], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)

    def report(self):
        """The first load's report, once the page has made it."""
        reports = x11.wait_for(lambda: load_reports(self.log), limit=120.0)
        if not reports:
            state = self.process.poll()
            err = self.process.stderr.read() if state is not None else b""
            raise AssertionError("the page never reported its load (status %s): %r"
                                 % (state, err))
        return reports[0]

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.communicate(timeout=30)
        self.tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def window_box(weston, size, keep=None):
    """Where the compositor shows a window of `size`, once it shows one."""
    def shown():
        shot = weston.try_screenshot()
        box = shot and shot.box_not(wayland.BACKGROUND)
        return box if box and box[2:] == size else None
    box = x11.wait_for(shown, limit=120.0, step=0.2)
    if keep:
        weston.screenshot(keep=keep)
    return box


def without_seat_complaints(err):
    """The lines of standard error, less GDK's complaints that the compositor
    has no seat: the headless back end has no input devices at all, which no
    desktop session lacks."""
    lines = [line for line in err.decode(errors="replace").splitlines() if line.strip()]
    return [line for line in lines if "GDK_IS_SEAT (seat)" not in line
            and "GDK_IS_DEVICE (device)" not in line]


def bright_pixels(image, box, above=160):
    x, y, width, height = box
    return sum(1 for row in image.rows[y:y + height]
               for i in range(3 * x, 3 * (x + width), 3) if max(row[i:i + 3]) > above)


def light_pixels(image, box):
    """Pixels lighter than the dark page could ever be."""
    return bright_pixels(image, box, above=0x30)


def artifact(name):
    return os.path.join(ARTIFACTS, name) if ARTIFACTS else None


class HeadlessTest(unittest.TestCase):
    def test_window_size_and_page_by_mode(self):
        for args, size, name in (([], INSTALL_SIZE, "install"),
                                 (["/UPDATE"], UPDATE_SIZE, "update")):
            with self.subTest(args=args), wayland.Weston() as weston, \
                    Program(weston, *args) as program:
                # The test page holds its first paint back for a second; until
                # then the window must show its dark background, never white.
                while not load_reports(program.log) and program.process.poll() is None:
                    shot = weston.try_screenshot()
                    box = shot and shot.box_not(wayland.BACKGROUND)
                    if box:
                        self.assertEqual(light_pixels(shot, box), 0, "light pixels in the window")
                report = program.report()
                # The page's first command came back to it, and it was given
                # the whole window at one device pixel per CSS pixel.
                self.assertEqual(report["echo"], {"command": "echo", "args": {"probe": 1}})
                self.assertEqual((report["width"], report["height"]), size)
                self.assertEqual(report["devicePixelRatio"], 1)
                box = window_box(weston, size, keep=artifact("wayland-%s.png" % name))
                self.assertIsNotNone(box, "no %dx%d window on the screen" % size)
                self.assertIsNone(program.process.poll(), "the program ended by itself")
                program.process.send_signal(signal.SIGTERM)
                _out, err = program.process.communicate(timeout=30)
                self.assertEqual(program.process.returncode, -signal.SIGTERM)
                self.assertEqual(without_seat_complaints(err), [])

    def test_scale_two_keeps_the_logical_size(self):
        # A 200 % output: the compositor asks for twice the pixels, the page
        # keeps its CSS size and draws at twice the density.
        with wayland.Weston(scale=2) as weston, \
                Program(weston) as program:
            report = program.report()
            self.assertEqual((report["width"], report["height"]), INSTALL_SIZE)
            self.assertEqual(report["devicePixelRatio"], 2)
            box = window_box(weston, (1760, 1120), keep=artifact("wayland-scale2.png"))
            self.assertIsNotNone(box, "no 1760x1120 window on the 200 % output")


class RealPageTest(unittest.TestCase):
    """The real page and commands against a loopback download server, so
    that the screenshots show the welcome screen as a user meets it."""

    def test_welcome_screen_at_both_scales(self):
        from run_fault_test import Machine
        for scale, size in ((1, INSTALL_SIZE), (2, (1760, 1120))):
            with self.subTest(scale=scale), Machine() as machine, \
                    wayland.Weston(scale=scale) as weston:
                machine.program = subprocess.Popen(
                    [os.environ["SETUP_REAL_PAGE_BINARY"]], env=weston.environment(machine.env),
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)

                def drawn():
                    image = weston.try_screenshot()
                    box = image and image.box_not(wayland.BACKGROUND)
                    # Text and the mark are up once the context has come back.
                    if box and box[2:] == size and bright_pixels(image, box) > 500 * scale:
                        return box
                    return None
                self.assertIsNotNone(x11.wait_for(drawn, limit=180.0, step=0.5),
                                     "the welcome screen never showed")
                weston.screenshot(keep=artifact("wayland-welcome-scale%d.png" % scale))


class NestedTest(unittest.TestCase):
    """Weston as a window of the X server: xdotool's pointer is its seat's."""

    def test_title_bar_drag_moves_the_window(self):
        with wayland.Weston(backend="x11", width=1200, height=760) as weston, \
                Program(weston) as program:
            program.report()
            # The compositor draws its pointer into its output, so the
            # window is found by its own colour (the test page is all of it),
            # in runs longer than any the pointer's shading holds.
            def window():
                shot = weston.try_screenshot()
                box = shot and wayland.box_of(shot, DARK, min_run=32)
                return box if box and box[2:] == INSTALL_SIZE else None
            before = x11.wait_for(window, limit=120.0, step=0.2)
            self.assertIsNotNone(before)
            output = x11.wait_for(lambda: re.findall(
                r"(0x[0-9a-f]+) \"Weston Compositor", subprocess.run(
                    ["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout))
            self.assertIsNotNone(output, "no X window of the compositor")
            left, top, width, height = x11.geometry(output[0])
            # The X server starts its pointer inside the compositor's window,
            # which then never sees it enter: take it out first.
            x11.xdotool("mousemove", left + width + 8, top + height + 8)

            def drag():
                start = x11.wait_for(window, limit=30.0, step=0.2)
                if start is None:
                    return None
                x, y, _, _ = start
                # Towards the roomier side, so the window stays whole on the output.
                dx = 12 if x < (1200 - INSTALL_SIZE[0]) // 2 else -12
                dy = 6 if y < (760 - INSTALL_SIZE[1]) // 2 else -6
                start_x, start_y = left + x + 100, top + y + 20
                x11.xdotool("mousemove", start_x, start_y)
                x11.xdotool("mousedown", 1)
                for step in range(1, 11):
                    x11.xdotool("mousemove", start_x + dx * step, start_y + dy * step)
                x11.xdotool("mouseup", 1)
                box = x11.wait_for(window, limit=30.0, step=0.2)
                return box if box and box[:2] != (x, y) else None

            after = x11.wait_for(drag, limit=120.0, step=0.5)
            self.assertIsNotNone(after, "the window did not move")
            self.assertEqual(after[2:], INSTALL_SIZE)
            weston.screenshot(keep=artifact("wayland-dragged.png"))
            # The page still takes clicks after the move: its quit button
            # ends the program, which had nothing to complain about.
            x, y, width, _ = after
            x11.xdotool("mousemove", left + x + width - 20, top + y + 20)
            x11.xdotool("click", 1)
            _out, err = program.process.communicate(timeout=30)
            self.assertEqual(program.process.returncode, 0)
            self.assertEqual(err, b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
