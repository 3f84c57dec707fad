"""The program with the test page, started and driven by WebKit's own
WebDriver server, as the end-to-end tests and the demo drive it."""

import os
import struct
import base64
import unittest

from webdriver_client import Driver, Session, WebDriverError

BINARY = os.environ["SETUP_BINARY"]


class WebDriverTest(unittest.TestCase):
    def setUp(self):
        env = dict(os.environ)
        # With the DMA-BUF renderer off, the engine never answers a screenshot.
        env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "0"
        self.driver = Driver(env)
        self.addCleanup(self.driver.close)

    def start(self, *args):
        session = Session(self.driver, BINARY, args)
        self.addCleanup(session.close)
        return session

    def test_session_drives_the_window(self):
        session = self.start()
        self.assertEqual(session.capabilities["browserName"], "quil-drift-setup")
        self.assertEqual(session.call("GET", "/url"), "quil-drift-setup://app/index.html")
        rect = session.call("GET", "/window/rect")
        self.assertEqual((rect["width"], rect["height"]), (880, 560))
        self.assertEqual(session.run("return await __SETUP_SHELL__.invoke('echo', {n: 1})"),
                         {"command": "echo", "args": {"n": 1}})

    def test_update_mode_window(self):
        session = self.start("/UPDATE")
        rect = session.call("GET", "/window/rect")
        self.assertEqual((rect["width"], rect["height"]), (540, 360))

    def test_events_from_another_thread_keep_their_order(self):
        session = self.start()
        received = session.run("""
            const received = [];
            const done = new Promise((resolve) => __SETUP_SHELL__.listen('setup://progress',
                (payload) => { received.push(payload.index); if (received.length === 500) resolve(); }));
            await __SETUP_SHELL__.invoke('emit', {count: 500});
            await done;
            return received;""")
        self.assertEqual(received, list(range(500)))

    def test_navigation_away_is_refused(self):
        session = self.start()
        session.run("window.stillHere = true; return null")
        # A refused navigation never finishes loading; the driver waits this long.
        session.call("POST", "/timeouts", {"pageLoad": 2000})
        for target in ("about:blank", "quil-drift-setup://app/js/main.js"):
            try:
                session.call("POST", "/url", {"url": target})
            except WebDriverError:
                pass
            self.assertEqual(session.call("GET", "/url"), "quil-drift-setup://app/index.html")
            self.assertTrue(session.run("return window.stillHere === true"))

    def test_screenshot_after_two_animation_frames(self):
        session = self.start()
        session.run("await new Promise((resolve) => requestAnimationFrame(() => "
                    "requestAnimationFrame(resolve))); return null")
        png = base64.b64decode(session.call("GET", "/screenshot"))
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", png[16:24]), (880, 560))

    def test_exit_setup_ends_the_program_with_status_zero(self):
        session = self.start()
        # Asked after the script has answered; the answer may still be lost
        # with the program on its way back through the driver, which is fine:
        # what counts is how the program ended.
        try:
            session.run("setTimeout(() => __SETUP_SHELL__.invoke('exit_setup')); return null")
        except WebDriverError:
            pass
        self.assertEqual(session.exit_status(), 0)

    def test_closing_the_window_ends_the_program_with_status_zero(self):
        session = self.start()
        session.call("DELETE", "/window")
        self.assertEqual(session.exit_status(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
