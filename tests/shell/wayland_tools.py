"""A private Weston compositor for tests, and reading what it shows.

Weston's headless back end keeps its output in memory; started with --debug
it lets weston-screenshooter save that output as a PNG, which is read back
here through cairo."""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import tempfile
import time

# The desktop behind the windows: a colour no window of the program has.
BACKGROUND = (0, 255, 0)

WESTON_INI = """[core]
idle-time=0
[shell]
background-color=0xff00ff00
panel-position=none
locking=false
animation=none
startup-animation=none
close-animation=none
focus-animation=none
"""


class Weston:
    """One compositor with a socket of its own in a private runtime folder.
    `backend` is "headless" or "x11" (the latter runs inside an X server, so
    that X input reaches Wayland clients as a real seat's input). The size is
    in logical pixels; the output has `scale` device pixels to each."""

    def __init__(self, backend="headless", width=1280, height=800, scale=1):
        self.dir = tempfile.mkdtemp(prefix="setup-weston-")
        self.runtime = os.path.join(self.dir, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.socket = "setup-test-%d" % os.getpid()
        config = os.path.join(self.dir, "weston.ini")
        with open(config, "w") as out:
            out.write(WESTON_INI)
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        env.pop("WAYLAND_DISPLAY", None)
        args = ["weston", "--backend=%s-backend.so" % backend, "--socket=" + self.socket,
                "--config=" + config, "--use-pixman", "--debug", "--idle-time=0",
                "--width=%d" % width, "--height=%d" % height, "--scale=%d" % scale,
                "--log=" + os.path.join(self.dir, "weston.log")]
        if backend == "headless":
            env.pop("DISPLAY", None)
        with open(os.path.join(self.dir, "weston.out"), "wb") as out:
            self.process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        while not self._ready():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("weston did not start: " + self.log())
            time.sleep(0.05)

    def _ready(self):
        # The shell's own client draws the background last; before that a
        # screenshot shows nothing of the desktop. The pointer, which the
        # compositor draws too, can hide one corner but never all four.
        if not os.path.exists(os.path.join(self.runtime, self.socket)):
            return False
        try:
            shot = self.screenshot()
        except RuntimeError:
            return False
        corners = [(0, 0), (shot.width - 1, 0), (0, shot.height - 1),
                   (shot.width - 1, shot.height - 1)]
        return any(shot.pixel(x, y) == BACKGROUND for x, y in corners)

    def log(self):
        text = ""
        for name in ("weston.out", "weston.log"):
            try:
                with open(os.path.join(self.dir, name), errors="replace") as source:
                    text += source.read()[-4000:]
            except OSError:
                pass
        return text

    def environment(self, base=None):
        """The environment of a client that must use this compositor and nothing else."""
        env = dict(os.environ if base is None else base)
        env.pop("DISPLAY", None)
        env.update({"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": self.socket,
                    "GDK_BACKEND": "wayland"})
        return env

    def screenshot(self, keep=None):
        """What the output shows now; `keep` is a path to save the PNG to."""
        folder = tempfile.mkdtemp(dir=self.dir)
        try:
            try:
                result = subprocess.run(["weston-screenshooter"], cwd=folder,
                                        capture_output=True, env=self.environment(), timeout=60)
            except subprocess.TimeoutExpired:
                raise RuntimeError("no screenshot within a minute") from None
            shots = [name for name in os.listdir(folder) if name.endswith(".png")]
            if result.returncode != 0 or not shots:
                raise RuntimeError("no screenshot: %r" % result.stderr)
            path = os.path.join(folder, shots[0])
            if keep:
                os.makedirs(os.path.dirname(keep), exist_ok=True)
                shutil.copyfile(path, keep)
            return read_png(path)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def try_screenshot(self):
        """What the output shows now, or None when the compositor is too
        busy to say (for polling loops that simply look again)."""
        try:
            return self.screenshot()
        except RuntimeError:
            return None

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Image:
    def __init__(self, width, height, rows):
        self.width = width
        self.height = height
        self.rows = rows  # bytes of RGB per row

    def pixel(self, x, y):
        row = self.rows[y]
        return tuple(row[3 * x:3 * x + 3])

    def box_not(self, colour):
        """(x, y, width, height) of everything not `colour`, or None."""
        left, top, right, bottom = self.width, self.height, -1, -1
        plain = bytes(colour) * self.width
        for y, row in enumerate(self.rows):
            if row == plain:
                continue
            top = min(top, y)
            bottom = y
            for x in range(self.width):
                if tuple(row[3 * x:3 * x + 3]) != colour:
                    left = min(left, x)
                    break
            for x in range(self.width - 1, -1, -1):
                if tuple(row[3 * x:3 * x + 3]) != colour:
                    right = max(right, x)
                    break
        if bottom < 0:
            return None
        return (left, top, right - left + 1, bottom - top + 1)


def _aligned(row, needle, found, step):
    """The first match at a pixel boundary, walking from `found` by `step`."""
    while found >= 0 and found % 3:
        found = (row.find(needle, found + 1) if step > 0
                 else row.rfind(needle, 0, found + len(needle) - 1))
    return found


def box_of(image, colour, min_run=1):
    """(x, y, width, height) around every run of at least `min_run` pixels of
    exactly `colour`, or None. A longer run passes over small things of the
    same colour, such as the shading of the compositor's pointer."""
    needle = bytes(colour) * min_run
    left, top, right, bottom = image.width, image.height, -1, -1
    for y, row in enumerate(image.rows):
        first = _aligned(row, needle, row.find(needle), 1)
        if first < 0:
            continue
        last = _aligned(row, needle, row.rfind(needle), -1) + len(needle) - 3
        top, bottom = min(top, y), y
        left, right = min(left, first // 3), max(right, last // 3)
    if bottom < 0:
        return None
    return (left, top, right - left + 1, bottom - top + 1)


def read_png(path):
    """The PNG at `path` as RGB rows, decoded by cairo (which the toolkit
    brings along anyway)."""
    cairo = ctypes.CDLL(ctypes.util.find_library("cairo") or "libcairo.so.2")
    cairo.cairo_image_surface_create_from_png.restype = ctypes.c_void_p
    cairo.cairo_image_surface_create_from_png.argtypes = [ctypes.c_char_p]
    cairo.cairo_image_surface_get_data.restype = ctypes.POINTER(ctypes.c_ubyte)
    for name in ("cairo_surface_status", "cairo_image_surface_get_width",
                 "cairo_image_surface_get_height", "cairo_image_surface_get_stride",
                 "cairo_image_surface_get_data", "cairo_surface_destroy"):
        getattr(cairo, name).argtypes = [ctypes.c_void_p]
    surface = cairo.cairo_image_surface_create_from_png(path.encode())
    try:
        if cairo.cairo_surface_status(surface) != 0:
            raise RuntimeError("cannot read the PNG " + path)
        width = cairo.cairo_image_surface_get_width(surface)
        height = cairo.cairo_image_surface_get_height(surface)
        stride = cairo.cairo_image_surface_get_stride(surface)
        data = ctypes.string_at(cairo.cairo_image_surface_get_data(surface), stride * height)
    finally:
        cairo.cairo_surface_destroy(surface)
    rows = []
    for y in range(height):
        # Native-endian 32-bit pixels: blue, green, red, alpha in memory.
        line = data[y * stride:y * stride + 4 * width]
        rgb = bytearray(3 * width)
        rgb[0::3] = line[2::4]
        rgb[1::3] = line[1::4]
        rgb[2::3] = line[0::4]
        rows.append(bytes(rgb))
    return Image(width, height, rows)
