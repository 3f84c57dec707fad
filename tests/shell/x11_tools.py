"""Looks at windows on the X server through the stock X tools."""

import ctypes
import ctypes.util
import os
import re
import struct
import subprocess
import time


def wait_for(predicate, limit=20.0, step=0.05):
    """Polls `predicate` until it answers something true; None after `limit` seconds."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


def window_of(pid, limit=60.0):
    """The visible top-level window of process `pid`, or None."""
    def find():
        result = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
            capture_output=True, text=True)
        ids = result.stdout.split()
        return ids[0] if ids else None
    return wait_for(find, limit)


def geometry(window):
    """(x, y, width, height) of a window, as the X server has it."""
    text = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True,
                          check=True).stdout
    def field(name):
        return int(re.search(name + r":\s+(-?\d+)", text).group(1))
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height"))


def screen_size():
    text = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True,
                          check=True).stdout
    return (int(re.search(r"Width:\s+(\d+)", text).group(1)),
            int(re.search(r"Height:\s+(\d+)", text).group(1)))


def property_text(window, name):
    return subprocess.run(["xprop", "-id", window, name], capture_output=True, text=True,
                          check=True).stdout


def capture(window):
    """The window's pixels as a list of (r, g, b), captured with xwd."""
    data = subprocess.run(["xwd", "-silent", "-id", window], capture_output=True,
                          check=True).stdout
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    masks = header[14:17]
    colors = header[19]
    if bits_per_pixel != 32:
        raise ValueError("unexpected xwd depth %d" % bits_per_pixel)
    offset = header_size + colors * 12
    fmt = "<I" if byte_order == 0 else ">I"

    def channel(pixel, mask):
        shift = (mask & -mask).bit_length() - 1
        return (pixel & mask) >> shift

    pixels = []
    for row in range(height):
        start = offset + row * bytes_per_line
        for column in range(width):
            (pixel,) = struct.unpack_from(fmt, data, start + column * 4)
            pixels.append(tuple(channel(pixel, mask) for mask in masks))
    return pixels


def descendants(pid):
    """Process ids of every descendant of `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, pending = [], [pid]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def environment_of(pid):
    with open("/proc/%d/environ" % pid, "rb") as environ:
        entries = environ.read().split(b"\0")
    return dict(entry.decode(errors="replace").split("=", 1) for entry in entries if b"=" in entry)


def xdotool(*args):
    subprocess.run(["xdotool", *[str(arg) for arg in args]], check=True)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(window):
    """Asks a window to close the way a window manager does (its close button,
    Alt+F4): a WM_DELETE_WINDOW message. xdotool's windowclose destroys the
    window instead, which no program can refuse."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_Event)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        raise OSError("cannot open the X display")
    try:
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.window = int(window)
        event.client.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        if not xlib.XSendEvent(display, int(window), 0, 0, ctypes.byref(event)):
            raise OSError("the close request could not be sent")
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)


def web_processes(pid):
    """Process ids of the web content processes that program `pid` started."""
    found = []
    for child in descendants(pid):
        try:
            with open("/proc/%d/comm" % child) as comm:
                if comm.read().strip() == "WebKitWebProces":
                    found.append(child)
        except OSError:
            continue
    return found
