#!/usr/bin/env python3
"""What the page costs: the setup program's start and the price of each of
its screens, on a private Xvfb display (software rendering), against the
loopback download server of the end-to-end tests.

    bench/page_cost.py [--build DIR] [--runs N] [--seconds S] [--scales 1,2]
                       [--screens welcome,welcome-unattended,...] [--skip-start]
                       [--skip-screens] [--json FILE] [--shots DIR]

Start: exec -> first page frame, for the program and for the same ui/
folder served over loopback HTTP into the plainest WebKitGTK window
(bench/plain_view), N alternating runs each, every run with fresh data and
temporary directories (as a first start on a machine). The first page frame
is the first moment the centre of the window is no longer the plain dark
background, seen by reading a small patch of the screen through Xlib every
few milliseconds.

Screens: each screen held still, at each scale (GDK_SCALE). The page's
backdrop rests while nobody is at the window, so each screen is measured
either attended (the window has the focus and the pointer moves over it
every second, through XTest's pointer warp by xdotool) or unattended (the
window has the focus and nobody has touched it for UNATTENDED_SECONDS): the
welcome screen attended and unattended, the same minimized, the progress
screen with the download held at half by the server attended and unattended,
the success and the failure screen and update mode's screen with its download
held, attended. For each: processor time over S seconds of each process (the
program's UI process, its web processes, its network process, and the X
server) as % of one core, and meanwhile the ticks per second of the page's
own frame clock (counted as its calls of requestAnimationFrame, through a
counter put in from outside); then, separately so the counter's own frames do
not add to the processor time, requestAnimationFrame callbacks per second
counted in the page over FPS_SECONDS; and the peak resident size (VmHWM) of
each process so far.

Needs the test build (`cmake -DSETUP_TESTING=ON`, built): it drives the
end-to-end tests' program (an automation build with the loopback server
baked in) through WebKitWebDriver, the way those tests do. It is not a test:
it asserts nothing about speed and prints one table.
"""

import argparse
import ctypes
import ctypes.util
import functools
import http.server
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO_DIR = os.path.join(ROOT, "scripts", "demo")
sys.path[:0] = [DEMO_DIR, os.path.join(ROOT, "tests", "shell"), os.path.join(ROOT, "tests", "e2e")]

SCREENS = ["welcome", "welcome-unattended", "minimized", "progress", "progress-unattended",
           "success", "failure", "update"]
# A screen fades in over about a second; its first second is not "held still".
SETTLE_SECONDS = 2.0
# Unattended: no input for this long (the page rests after 10 s without any,
# easing to a stop over 1.5 s more).
UNATTENDED_SECONDS = 15.0
# Attended: the pointer moves over the window this often.
POINTER_SECONDS = 1.0
FPS_SECONDS = 4.0
PACKAGE_FILLER = 4 << 20
# Downloading runs to 0.78 of the bar; the last block before the hold at half.
HELD_FRACTION = 0.35
# The page's background, exactly (the page's own first frame differs from it
# by a level or two at the centre); a patch of only this, or of the black
# root behind a window not yet mapped, is not the page yet.
DARK = (16, 16, 16)
PATCH = 32
POLL_SECONDS = 0.003
FIRST_FRAME_LIMIT = 30.0

# Counts animation frames for a while; a hidden page runs none, so a timer
# ends the count as well.
FPS_SCRIPT = """
const [ms, done] = arguments;
let frames = 0;
const start = performance.now();
let finished = false;
const finish = () => {
  if (finished) return;
  finished = true;
  done({ frames, seconds: (performance.now() - start) / 1000,
         visibility: document.visibilityState });
};
const tick = () => {
  frames += 1;
  if (performance.now() - start < ms) requestAnimationFrame(tick); else finish();
};
requestAnimationFrame(tick);
setTimeout(finish, ms + 250);
"""

# Counts the page's calls of requestAnimationFrame from now on: its frame
# clock asks for one animation frame per tick. Put in from outside; the page
# is the same.
TICK_COUNTER_SCRIPT = """
if (!window.__benchTicks) {
  const request = window.requestAnimationFrame.bind(window);
  window.__benchTicks = { count: 0 };
  window.requestAnimationFrame = (callback) => {
    window.__benchTicks.count += 1;
    return request(callback);
  };
}
return window.__benchTicks.count;
"""


# --- the screen, through Xlib ------------------------------------------


def use_display(display):
    """Points this process's own X clients (Xlib, xdotool) at the display."""
    os.environ["DISPLAY"] = display.name
    os.environ["XAUTHORITY"] = display.authority


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class ScreenReader:
    """One X connection that reads a small patch at the screen's centre. One
    request per look, so looking often costs the X server little."""

    def __init__(self, display):
        use_display(display)
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
        x.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(display.name.encode())
        if not self.display:
            raise OSError("cannot open display %s" % display.name)
        self.root = x.XDefaultRootWindow(self.display)
        self.width = x.XDisplayWidth(self.display, 0)
        self.height = x.XDisplayHeight(self.display, 0)
        # A black root instead of the X server's woven pattern: then anything
        # but black or the page's dark is something the page drew.
        x.XSetWindowBackground(self.display, self.root, 0)
        x.XClearWindow(self.display, self.root)
        x.XFlush(self.display)

    def centre_patch(self, size=PATCH):
        """The pixels of a size x size square at the centre, as (r, g, b)."""
        image = self.x.XGetImage(self.display, self.root, (self.width - size) // 2,
                                 (self.height - size) // 2, size, size, 0xFFFFFFFF, 2)
        if not image:
            return []
        try:
            info = image.contents
            if info.bits_per_pixel != 32:
                raise ValueError("unexpected depth %d" % info.bits_per_pixel)
            raw = ctypes.string_at(info.data, info.bytes_per_line * info.height)
            pixels = []
            for row in range(info.height):
                line = raw[row * info.bytes_per_line:row * info.bytes_per_line + 4 * info.width]
                # ZPixmap, least significant byte first: blue, green, red, pad.
                pixels.extend((line[i + 2], line[i + 1], line[i]) for i in range(0, len(line), 4))
            return pixels
        finally:
            self.x.XDestroyImage(image)

    def close(self):
        if self.display:
            self.x.XCloseDisplay(self.display)
            self.display = None


def window_png(window, path):
    """Saves the window's pixels, as the X server holds them, as a PNG."""
    import struct
    import zlib
    data = subprocess.run(["xwd", "-silent", "-id", str(window)], capture_output=True,
                          check=True).stdout
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line, colors = header[7], header[11], header[12], header[19]
    if bits_per_pixel != 32:
        raise ValueError("unexpected xwd depth %d" % bits_per_pixel)
    offset = header_size + colors * 12
    # 32-bit pixels, red in the third byte least significant first.
    red, green, blue = (2, 1, 0) if byte_order == 0 else (1, 2, 3)
    rows = bytearray()
    for row in range(height):
        line = data[offset + row * bytes_per_line:offset + row * bytes_per_line + width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3] = line[red::4]
        rgb[1::3] = line[green::4]
        rgb[2::3] = line[blue::4]
        rows += b"\0" + rgb

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def shows_page(pixels):
    def plain(pixel):
        return pixel in ((0, 0, 0), DARK)
    return bool(pixels) and not all(plain(pixel) for pixel in pixels)


class PointerMover:
    """Someone at the window: it has the focus, and the pointer moves over it
    every POINTER_SECONDS, between two points, with real X input."""

    def __init__(self, window):
        import x11_tools
        self.window = window
        self.stopped = threading.Event()
        x11_tools.xdotool("windowfocus", "--sync", window)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        import x11_tools
        points = [(300, 200), (340, 230)]
        turn = 0
        while not self.stopped.is_set():
            x, y = points[turn % 2]
            turn += 1
            try:
                x11_tools.xdotool("mousemove", "--window", self.window, x, y)
            except subprocess.CalledProcessError:
                pass
            self.stopped.wait(POINTER_SECONDS)

    def stop(self):
        self.stopped.set()
        self.thread.join()


# --- processes -------------------------------------------------------------

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
KINDS = ["ui", "web", "network", "xvfb"]
# /proc/PID/comm keeps 15 characters.
COMM_KIND = {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as source:
            fields = source.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def peak_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as source:
            match = re.search(r"^VmHWM:\s+(\d+) kB", source.read(), re.M)
    except OSError:
        return None
    return int(match.group(1)) if match else None


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as source:
            return source.read().strip()
    except OSError:
        return ""


def processes_of(program_pid, xvfb_pid):
    """{kind: [pid...]} for the program's processes and the X server."""
    import x11_tools
    found = {"ui": [program_pid], "web": [], "network": [], "xvfb": [xvfb_pid]}
    for child in x11_tools.descendants(program_pid):
        kind = COMM_KIND.get(comm(child))
        if kind:
            found[kind].append(child)
    return found


def machine_busy_seconds():
    """Processor time the whole machine spent busy, and the number of cores."""
    with open("/proc/stat") as source:
        lines = source.read().splitlines()
    fields = [int(value) for value in lines[0].split()[1:]]
    idle = fields[3] + fields[4]
    cores = sum(1 for line in lines if re.match(r"cpu\d", line))
    return (sum(fields[:8]) - idle) / CLOCK_TICKS, cores


class LoadWatch:
    """How busy the machine was, beside what was measured, while measuring."""

    def __init__(self):
        self.busy = 0.0
        self.measured = 0.0
        self.wall = 0.0
        self.cores = os.cpu_count()

    def add(self, busy, measured, wall):
        self.busy += busy
        self.measured += measured
        self.wall += wall

    def others_percent(self):
        return 100.0 * max(self.busy - self.measured, 0.0) / self.wall if self.wall else None


# --- start-up ----------------------------------------------------------------


class PageFolderServer:
    """The ui/ folder over plain HTTP on loopback, as any web server would
    serve it."""

    def __init__(self, folder):
        handler = functools.partial(_QuietHandler, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = "http://127.0.0.1:%d/index.html" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml"}

    def log_message(self, *args):
        pass


def fresh_dirs(base, env):
    """A copy of env whose data, cache and temporary directories are new."""
    shutil.rmtree(base, ignore_errors=True)
    env = dict(env)
    for key, name in (("TMPDIR", "tmp"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                      ("XDG_CONFIG_HOME", "config")):
        env[key] = os.path.join(base, name)
        os.makedirs(env[key])
    return env


def first_frame_ms(command, env, reader):
    """Milliseconds from exec to the first page frame of one run."""
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = None
    try:
        while time.monotonic() - started < FIRST_FRAME_LIMIT:
            if shows_page(reader.centre_patch()):
                seen = time.monotonic()
                break
            if process.poll() is not None:
                raise RuntimeError("%s ended with status %d before showing the page"
                                   % (command[0], process.returncode))
            time.sleep(POLL_SECONDS)
    finally:
        end_program(process)
    if seen is None:
        raise RuntimeError("%s showed no page within %ss" % (command[0], FIRST_FRAME_LIMIT))
    return 1000.0 * (seen - started)


def end_program(process):
    """Ends a program and waits until its helper processes are gone too, so
    the next run does not share the processor with them."""
    import x11_tools
    helpers = x11_tools.descendants(process.pid)
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    deadline = time.monotonic() + 10
    for pid in helpers:
        while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
            time.sleep(0.02)


def measure_start(config, machine, runs):
    reader = ScreenReader(machine.display)
    page = PageFolderServer(os.path.join(ROOT, "ui"))
    base = os.path.join(machine.dir, "start")
    env = dict(machine.env)
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"  # the program sets it for itself too
    commands = {"program": [config.program], "plain view": [config.plain_view, page.url]}
    times = {name: [] for name in commands}
    try:
        # One unmeasured run of each fills the system's file caches.
        for name, command in commands.items():
            first_frame_ms(command, fresh_dirs(base, env), reader)
        for run in range(runs):
            order = list(commands) if run % 2 == 0 else list(reversed(commands))
            for name in order:
                time.sleep(0.3)
                times[name].append(first_frame_ms(commands[name], fresh_dirs(base, env), reader))
    finally:
        page.close()
        reader.close()
        shutil.rmtree(base, ignore_errors=True)
    return times


# --- screens ---------------------------------------------------------------


def padded_site(root, key):
    """The demo site, its AppImage (the package the per-user route fetches)
    made PACKAGE_FILLER bytes longer by a comment, and its manifest signed."""
    import demo_site
    manifest = demo_site.make_site(root, sign_key=key)
    folder = os.path.join(root, demo_site.DOWNLOAD_PATH)
    entry = manifest["packages"]["appimage"]
    path = os.path.join(folder, entry["file"])
    with open(path, "ab") as out:
        out.write(b"\n# " + b"." * PACKAGE_FILLER + b"\n")
    entry["size"] = os.path.getsize(path)
    entry["sha256"] = demo_site.digest(path)
    with open(os.path.join(folder, "manifest.json"), "w") as out:
        json.dump(manifest, out, indent=2)
        out.write("\n")
    demo_site.sign_manifest(root, key)
    return manifest


class Bench:
    """One scale: a throw-away machine of the end-to-end tests whose display
    is large enough for the window at that scale."""

    def __init__(self, config, scale, seconds, wanted, load):
        self.config = config
        self.scale = scale
        self.seconds = seconds
        self.wanted = wanted
        self.load = load
        self.rows = []

    def run(self):
        import machine as e2e_machine
        # The machine's display is large enough for the whole window at its
        # scale (2560 x 1600 for twice 880 x 560), and it sets GDK_SCALE.
        # No pkexec: the program installs for the user alone, as an AppImage
        # in the machine's own home, and never touches this computer's
        # package database (which other runs may be using).
        self.machine = e2e_machine.Machine("page-cost-scale-%d" % self.scale, scale=self.scale)
        try:
            # The X tools this script runs look at the machine's display.
            use_display(self.machine.display)
            # A package of many download blocks, so that holding it at half
            # shows a progress bar at half.
            self.machine.manifest = padded_site(self.machine.server.root,
                                                self.machine.signing_key)
            appimage = self.machine.manifest["packages"]["appimage"]
            self.package_path = "/downloads/linux/" + appimage["file"]
            self.gate = os.path.join(self.machine.dir, "download-gate")
            # Held longer than the program's 30 s read timeout while two
            # screens are measured: a byte every 10 s keeps it waiting.
            self.hold = {self.package_path: {"stall_after": appimage["size"] // 2,
                                             "stall_until": self.gate, "trickle_seconds": 10}}
            if self.wanted & {"welcome", "welcome-unattended", "minimized", "progress",
                              "progress-unattended", "success"}:
                self.install_session()
            if "failure" in self.wanted:
                self.failure_session()
            if "update" in self.wanted:
                self.update_session()
        finally:
            self.machine.close()
        return self.rows

    def measure(self, session, name, attention="attended"):
        """Measures the screen shown: "attended", "unattended", or None for
        a window that nobody can see (minimized)."""
        import x11_tools
        session.execute(TICK_COUNTER_SCRIPT)
        mover = None
        if attention is None:
            time.sleep(SETTLE_SECONDS)
        elif attention == "attended":
            mover = PointerMover(x11_tools.window_of(session.program_pid()))
            time.sleep(SETTLE_SECONDS)
        else:
            # The window keeps the focus; nobody touches it.
            x11_tools.xdotool("windowfocus", "--sync", x11_tools.window_of(session.program_pid()))
            time.sleep(UNATTENDED_SECONDS)
        try:
            self._measure(session, name)
        finally:
            if mover is not None:
                mover.stop()

    def _measure(self, session, name):
        program = session.program_pid()
        pids = processes_of(program, self.machine.display.process.pid)
        every = [pid for kind in KINDS for pid in pids[kind]]
        ticks_before = session.execute(TICK_COUNTER_SCRIPT)
        before = {pid: cpu_seconds(pid) for pid in every}
        busy_before, _ = machine_busy_seconds()
        started = time.monotonic()
        time.sleep(self.seconds)
        wall = time.monotonic() - started
        busy_after, _ = machine_busy_seconds()
        after = {pid: cpu_seconds(pid) for pid in every}
        ticks_after = session.execute(TICK_COUNTER_SCRIPT)
        row = {"screen": name, "scale": self.scale, "seconds": wall,
               "ticks": (ticks_after - ticks_before) / wall}
        measured = 0.0
        for kind in KINDS:
            used = sum(after[pid] - before[pid] for pid in pids[kind]
                       if after[pid] is not None and before[pid] is not None)
            measured += used
            row[kind] = 100.0 * used / wall
        row["program"] = row["ui"] + row["web"] + row["network"]
        self.load.add(busy_after - busy_before, measured, wall)
        count = session.execute_async(FPS_SCRIPT, int(FPS_SECONDS * 1000))
        row["fps"] = count["frames"] / count["seconds"] if count["seconds"] else 0.0
        row["visibility"] = count["visibility"]
        for kind in KINDS:
            peaks = [peak_kib(pid) for pid in pids[kind]]
            peaks = [peak for peak in peaks if peak is not None]
            row["peak_" + kind] = max(peaks) / 1024.0 if peaks else None
        self.rows.append(row)
        if self.config.shots and row["visibility"] == "visible":
            os.makedirs(self.config.shots, exist_ok=True)
            # What the X server shows: the driver's own picture waits for the
            # page to draw a frame, which a page at rest never does.
            import x11_tools
            window_png(x11_tools.window_of(session.program_pid()),
                       os.path.join(self.config.shots, "%s-scale-%d.png" % (name, self.scale)))
        print("  %-19s scale %d: program %5.1f %%, web %5.1f %%, X %5.1f %%, %4.1f ticks/s, "
              "%4.1f fps" % (name, self.scale, row["program"], row["web"], row["xvfb"],
                             row["ticks"], row["fps"]),
              file=sys.stderr, flush=True)

    def start(self, *args):
        session = self.machine.start(*args)
        session.record_events()
        return session

    def wait_download_held(self, session):
        def held():
            return any(e["name"] == "progress" and e["payload"]["phase"] == "downloading"
                       and e["payload"]["fraction"] >= HELD_FRACTION for e in session.events())
        from setup_driver import wait_until
        wait_until(held, 60, "the download to reach the server's hold", 0.2)

    def install_session(self):
        import x11_tools
        if os.path.exists(self.gate):
            os.remove(self.gate)
        self.machine.server.set_faults(self.hold)
        session = self.start()
        try:
            session.wait_screen("welcome", timeout=90)
            if "welcome" in self.wanted:
                self.measure(session, "welcome")
            if "welcome-unattended" in self.wanted:
                self.measure(session, "welcome-unattended", attention="unattended")
            if "minimized" in self.wanted:
                window = x11_tools.window_of(session.program_pid())
                # Without a window manager nobody acts on a minimize request;
                # unmapping the window is what a manager does, and the
                # toolkit takes an unmap it did not ask for as "iconified".
                x11_tools.xdotool("windowunmap", window)
                self.measure(session, "minimized", attention=None)
                x11_tools.xdotool("windowmap", window)
            if self.wanted & {"progress", "progress-unattended", "success"}:
                session.active_click("[data-install]")
                session.wait_screen("progress")
                self.wait_download_held(session)
                if "progress" in self.wanted:
                    self.measure(session, "progress")
                if "progress-unattended" in self.wanted:
                    self.measure(session, "progress-unattended", attention="unattended")
                open(self.gate, "w").close()
                session.wait_for("[data-stage] > .screen.is-active.screen--success", timeout=90)
                if "success" in self.wanted:
                    self.measure(session, "success")
        finally:
            open(self.gate, "w").close()
            session.close()

    def failure_session(self):
        self.machine.server.set_faults({self.package_path: {"status": 404}})
        session = self.start()
        try:
            session.wait_screen("welcome", timeout=90)
            session.active_click("[data-install]")
            session.wait_for("[data-stage] > .screen.is-active.screen--failure", timeout=90)
            self.measure(session, "failure")
        finally:
            session.close()

    def update_session(self):
        if os.path.exists(self.gate):
            os.remove(self.gate)
        self.machine.server.set_faults(self.hold)
        session = self.start("/UPDATE")
        try:
            session.wait_screen("update", timeout=90)
            self.wait_download_held(session)
            self.measure(session, "update")
        finally:
            open(self.gate, "w").close()
            session.close()


# --- the table -------------------------------------------------------------


def spread(values):
    return "%.0f (%.0f–%.0f)" % (statistics.median(values), min(values), max(values))


def print_table(start, rows, load, before_load, runs):
    head = ["case", "scale", "exec → first page frame, ms median (range)", "UI %", "web %",
            "network %", "Xvfb %", "program %", "clock ticks/s", "fps",
            "peak RSS UI / web / network, MiB"]
    lines = [head]
    if start:
        program, plain = start["program"], start["plain view"]
        lines.append(["start: program", "1", spread(program)] + ["–"] * 8)
        lines.append(["start: plain view, same page", "1", spread(plain)] + ["–"] * 8)
        lines.append(["start: program ÷ plain view", "1",
                      "%.2f×" % (statistics.median(program) / statistics.median(plain))]
                     + ["–"] * 8)
    label = {"welcome": "welcome, attended",
             "welcome-unattended": "welcome, unattended",
             "minimized": "welcome, minimized",
             "progress": "progress, download held at half, attended",
             "progress-unattended": "progress, download held at half, unattended",
             "success": "success, attended", "failure": "failure, attended",
             "update": "update mode, download held, attended"}
    for row in rows:
        def mib(kind):
            value = row["peak_" + kind]
            return "%.0f" % value if value is not None else "–"
        fps = "%.1f" % row["fps"]
        if row["visibility"] != "visible":
            fps += " (page %s)" % row["visibility"]
        lines.append([label[row["screen"]], str(row["scale"]), "–",
                      "%.1f" % row["ui"], "%.1f" % row["web"], "%.1f" % row["network"],
                      "%.1f" % row["xvfb"], "%.1f" % row["program"], "%.1f" % row["ticks"], fps,
                      " / ".join(mib(kind) for kind in ("ui", "web", "network"))])
    widths = [max(len(line[i]) for line in lines) for i in range(len(head))]
    for index, line in enumerate(lines):
        print("| " + " | ".join(cell.ljust(width) for cell, width in zip(line, widths)) + " |")
        if index == 0:
            print("|" + "|".join("-" * (width + 2) for width in widths) + "|")
    notes = []
    if start:
        notes.append("start: %d alternating runs each, fresh data directories every run" % runs)
    others = load.others_percent()
    if others is not None:
        notes.append("screens: %.0f s of processor time per screen; meanwhile the rest of the "
                     "machine (%d cores) used %.0f %% of a core on average"
                     % (rows[0]["seconds"] if rows else 0, load.cores, others))
    notes.append("load average before / after: %s / %s" % (before_load, load_average()))
    for note in notes:
        print(note)


def load_average():
    with open("/proc/loadavg") as source:
        return " ".join(source.read().split()[:3])


# --- wiring ------------------------------------------------------------------


class Config:
    def __init__(self, build):
        cache = os.path.join(build, "CMakeCache.txt")
        try:
            with open(cache) as source:
                text = source.read()
        except FileNotFoundError:
            sys.exit("page_cost.py: %s is not a configured build (cmake -DSETUP_TESTING=ON)"
                     % build)
        match = re.search(r"^SETUP_E2E_PORT:\w+=(\d+)$", text, re.M)
        if not match:
            sys.exit("page_cost.py: %s was configured without SETUP_TESTING=ON" % build)
        self.port = match.group(1)
        self.program = os.path.join(build, "tests", "e2e", "program", "src", "main",
                                    "quil-drift-setup")
        self.plain_view = os.path.join(build, "bench", "plain_view")
        self.certs = os.path.join(build, "tests", "e2e", "certs")
        for path in (self.program, self.plain_view, self.certs):
            if not os.path.exists(path):
                sys.exit("page_cost.py: %s is missing; build first (cmake --build %s)"
                         % (path, build))

    def export(self):
        """What the end-to-end tests' machine reads from its environment."""
        os.environ.update({
            "SETUP_BINARY": self.program,
            "SETUP_SERVER_PORT": self.port,
            "SETUP_CERTS": self.certs,
            "SETUP_SERVER_SCRIPT": os.path.join(ROOT, "tests", "support", "https_server.py"),
            "SETUP_DEMO_DIR": DEMO_DIR,
        })
        os.environ.pop("SETUP_ARTIFACTS", None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=7, help="start-up runs of each (7)")
    parser.add_argument("--seconds", type=float, default=10.0,
                        help="processor-time window per screen (10)")
    parser.add_argument("--scales", default="1,2")
    parser.add_argument("--screens", default=",".join(SCREENS))
    parser.add_argument("--skip-start", action="store_true")
    parser.add_argument("--skip-screens", action="store_true")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--shots", help="save a picture of each screen measured in this folder")
    args = parser.parse_args()

    config = Config(os.path.abspath(args.build))
    config.shots = args.shots and os.path.abspath(args.shots)
    config.export()
    wanted = set(args.screens.split(","))
    unknown = wanted - set(SCREENS)
    if unknown:
        parser.error("unknown screens: %s (known: %s)" % (", ".join(sorted(unknown)),
                                                         ", ".join(SCREENS)))
    before_load = load_average()
    load = LoadWatch()
    import machine as e2e_machine

    start = None
    if not args.skip_start:
        print("start-up: %d runs each..." % args.runs, file=sys.stderr, flush=True)
        machine = e2e_machine.Machine("page-cost-start")
        try:
            start = measure_start(config, machine, args.runs)
        finally:
            machine.close()
    rows = []
    if not args.skip_screens:
        for scale in [int(value) for value in args.scales.split(",")]:
            print("screens at scale %d..." % scale, file=sys.stderr, flush=True)
            rows += Bench(config, scale, args.seconds, wanted, load).run()
        order = {name: index for index, name in enumerate(SCREENS)}
        rows.sort(key=lambda row: (order[row["screen"]], row["scale"]))
    print_table(start, rows, load, before_load, args.runs)
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"start": start, "screens": rows, "load_before": before_load,
                       "load_after": load_average(),
                       "others_percent": load.others_percent()}, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
