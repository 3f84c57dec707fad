"""The backdrop rests while nobody is at the window: the setup program with the
real page, on the X server, seen only through its pixels and moved only with
real input (xdotool). Motion shows as a window whose pixels change between two
looks a moment apart; rest as a window whose pixels stay exactly the same."""

import ctypes
import ctypes.util
import hashlib
import subprocess
import time
import unittest

import x11_tools as x11
from run_fault_test import Machine

# The page's numbers (ui/js/effects/attention.js, frameClock.js).
ATTENTION_SECONDS = 10.0
EASE_SECONDS = 1.5
# Looks for a change this long: many of the clock's ticks, even on a busy
# machine.
LOOK_FOR = 1.5


def pixels(window):
    """A digest of the window's pixels as the X server holds them."""
    data = subprocess.run(["xwd", "-silent", "-id", window], capture_output=True,
                          check=True).stdout
    return hashlib.sha256(data).hexdigest()


def moving(window):
    first = pixels(window)
    deadline = time.monotonic() + LOOK_FOR
    while time.monotonic() < deadline:
        time.sleep(0.1)
        if pixels(window) != first:
            return True
    return False


def still(window):
    """Still for three looks in a row, a second in all."""
    first = pixels(window)
    for _ in range(2):
        time.sleep(0.5)
        if pixels(window) != first:
            return False
    return True


def point_into(window, x, y):
    x11.xdotool("mousemove", "--window", window, x, y)


class RestTest(unittest.TestCase):
    def setUp(self):
        # The welcome screen: a server that answers the context. The root's
        # focus follows the pointer on a server without a window manager;
        # the pointer starts outside the window.
        self.machine = Machine()
        self.addCleanup(self.machine.close)
        x11.xdotool("mousemove", 0, 0)
        program = self.machine.start()
        self.window = x11.window_of(program.pid)
        self.assertIsNotNone(self.window, "the program showed no window")
        x11.xdotool("windowfocus", "--sync", self.window)
        point_into(self.window, 440, 300)
        # The page draws once it has loaded; motion shows that it has.
        self.assertTrue(x11.wait_for(lambda: moving(self.window), limit=60, step=0.2),
                        "the page never moved")

    def test_rests_after_ten_seconds_without_input_and_moves_again_on_pointer_movement(self):
        point_into(self.window, 450, 310)
        last_input = time.monotonic()
        # Still attended well before the ten seconds are out.
        time.sleep(ATTENTION_SECONDS - 3.0)
        self.assertTrue(moving(self.window), "it rested before ten seconds without input")
        self.assertTrue(x11.wait_for(lambda: still(self.window), limit=15, step=0.1),
                        "the backdrop never came to rest")
        rested = time.monotonic() - last_input
        self.assertGreaterEqual(rested, ATTENTION_SECONDS, "rested after %.1f s" % rested)
        # Rest lasts: no motion without input.
        time.sleep(2.0)
        self.assertTrue(still(self.window))

        point_into(self.window, 300, 200)
        self.assertTrue(x11.wait_for(lambda: moving(self.window), limit=3, step=0.05),
                        "pointer movement did not bring the motion back")
        time.sleep(EASE_SECONDS)
        self.assertTrue(moving(self.window))

    def test_a_key_press_brings_the_motion_back(self):
        self.assertTrue(x11.wait_for(lambda: still(self.window), limit=20, step=0.1),
                        "the backdrop never came to rest")
        x11.xdotool("key", "--window", self.window, "shift")
        self.assertTrue(x11.wait_for(lambda: moving(self.window), limit=3, step=0.05),
                        "a key press did not bring the motion back")

    def test_rests_at_once_when_the_window_loses_focus(self):
        point_into(self.window, 450, 310)
        self.assertTrue(moving(self.window))
        # Another program's window takes the focus; the pointer stays where
        # it is, over the setup window.
        other = OtherWindow()
        self.addCleanup(other.close)
        x11.xdotool("windowfocus", "--sync", other.id)
        started = time.monotonic()
        self.assertTrue(x11.wait_for(lambda: still(self.window), limit=8, step=0.1),
                        "losing focus did not bring the backdrop to rest")
        # The ease takes about 1.5 s; the look itself about one more.
        self.assertLess(time.monotonic() - started, EASE_SECONDS + 3.5)
        x11.xdotool("windowfocus", "--sync", self.window)
        self.assertTrue(x11.wait_for(lambda: moving(self.window), limit=3, step=0.05),
                        "regained focus did not bring the motion back")


class OtherWindow:
    """A small window of another X client, away from the setup window."""

    def __init__(self):
        xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        xlib.XCreateSimpleWindow.restype = ctypes.c_ulong
        xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                             ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                             ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        xlib.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xlib = xlib
        self.display = xlib.XOpenDisplay(None)
        if not self.display:
            raise OSError("cannot open the X display")
        root = xlib.XDefaultRootWindow(self.display)
        self.id = str(xlib.XCreateSimpleWindow(self.display, root, 1180, 700, 60, 60, 0, 0,
                                               0xffffff))
        xlib.XMapWindow(self.display, int(self.id))
        xlib.XSync(self.display, 0)
        x11.wait_for(lambda: "IsViewable" in subprocess.run(
            ["xwininfo", "-id", self.id], capture_output=True, text=True).stdout, limit=5)

    def close(self):
        if self.display:
            self.xlib.XCloseDisplay(self.display)
            self.display = None


if __name__ == "__main__":
    unittest.main(verbosity=2)
