"""The setup program with the test page on an X display at 200 % (GDK_SCALE)
and with another text scale (GDK_DPI_SCALE): the window keeps its logical
size, so the X server sees it in device pixels, and the page is given its
CSS size of one CSS pixel to each logical pixel, with the matching device
pixel ratio."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import x11_tools as x11
from wayland_test import load_reports

BINARY = os.environ["SETUP_BINARY"]


class HiDpiTest(unittest.TestCase):
    def test_window_and_page_by_scale(self):
        cases = [
            # environment, words, X window size, page size, device pixel ratio
            ({"GDK_SCALE": "2"}, [], (1760, 1120), (880, 560), 2),
            ({"GDK_SCALE": "2"}, ["/UPDATE"], (1080, 720), (540, 360), 2),
            # A larger text scale would make the engine zoom the whole page
            # past the window's fixed size.
            ({"GDK_SCALE": "1", "GDK_DPI_SCALE": "1.5"}, [], (880, 560), (880, 560), 1),
            ({"GDK_SCALE": "2", "GDK_DPI_SCALE": "0.5"}, [], (1760, 1120), (880, 560), 2),
        ]
        for scale, args, device_size, page_size, ratio in cases:
            with self.subTest(scale=scale, args=args), \
                    TemporaryDirectory(prefix="setup-hidpi-test-") as tmp:
                log = os.path.join(tmp, "loads")
                env = dict(os.environ, TMPDIR=tmp, SETUP_TEST_LOAD_LOG=log, **scale)
                process = subprocess.Popen([BINARY, *args], env=env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
                try:
                    window = x11.window_of(process.pid)
                    self.assertIsNotNone(window, "no window appeared")
                    self.assertEqual(x11.geometry(window)[2:], device_size)
                    reports = x11.wait_for(lambda: load_reports(log), limit=60.0)
                    self.assertTrue(reports, "the page never reported its load")
                    self.assertEqual((reports[0]["width"], reports[0]["height"]), page_size)
                    self.assertEqual(reports[0]["devicePixelRatio"], ratio)
                finally:
                    process.terminate()
                    process.wait(timeout=30)


class TemporaryDirectory(tempfile.TemporaryDirectory):
    """Removed again even when the program's web process, which may end a
    moment after the program, was still writing its cache into it."""

    def cleanup(self):
        for _ in range(50):
            shutil.rmtree(self.name, ignore_errors=True)
            if not os.path.exists(self.name):
                return
            time.sleep(0.1)
        super().cleanup()


if __name__ == "__main__":
    unittest.main(verbosity=2)
