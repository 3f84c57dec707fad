"""The whole setup program as a person meets it, and its commands as the page
calls them: a real process driven through WebKit's WebDriver on a private X
display, downloading from the loopback HTTPS server. Run one journey with
`journeys.py Class.test_name`."""

import os
import stat
import unittest

from machine import Machine, installed_package, machine_has_pkexec
from setup_driver import ACTIVE_SCREEN

OWN_VERSION = "1.3.44"
INSTALLED = "quil-drift 1.4.2"
CONTEXT_KEYS = ["kind", "platform", "version", "installedVersion", "installDir",
                "requiredBytes", "freeBytes", "methodLabel", "directoryLocked", "failure"]
FINISHED_KEYS = ["ok", "errorKind", "message", "notice"]
DONE_TEXT = "NimboCrest is installed and ready to go."
USER_INSTALL_TEXT = ("System install was cancelled — NimboCrest was installed for the "
                     "current user.")
NETWORK_TEXT = "Could not download NimboCrest. Check your internet connection."


def read_text(path):
    with open(path, errors="replace") as source:
        return source.read()


class Journey(unittest.TestCase):
    pkexec = None
    serve = True

    def setUp(self):
        self.machine = Machine(self.id().split(".", 1)[1], pkexec=self.pkexec, serve=self.serve)
        self.addCleanup(self.machine.close)

    def run(self, result=None):
        # The program's own output is the best clue when a journey fails.
        outcome = super().run(result)
        if result is not None and not result.wasSuccessful() and hasattr(self, "machine"):
            print("\n--- program and WebDriver output (tail) ---\n" + self.machine.log_tail())
        return outcome

    def start(self, *args):
        session = self.machine.start(*args)
        session.wait_for(ACTIVE_SCREEN, timeout=90)
        self.assertEqual(session.execute("return document.documentElement.lang;"), "en",
                         "the page should speak English in the C locale")
        return session

    def welcome(self, session):
        session.record_events()
        session.wait_screen("welcome")
        self.machine.shot(session, "welcome")

    def install(self, session):
        session.active_click("[data-install]")
        session.wait_screen("progress")
        self.machine.shot(session, "progress")

    def result_screen(self, session, primary):
        session.wait_for("%s.screen--result [%s]" % (ACTIVE_SCREEN, primary), timeout=150)
        self.machine.shot(session, "success" if primary == "data-launch" else "failure")

    def finished(self, session):
        # The real apt-get reads the whole package index first, which can take
        # a while on a busy machine.
        event = session.wait_finished(timeout=150)["payload"]
        self.assertEqual(list(event), FINISHED_KEYS)
        return event

    def phases(self, session):
        return [(e["payload"]["phase"], e["payload"]["fraction"])
                for e in session.events() if e["name"] == "progress"]

    def assert_package_manager_command(self, args):
        # Root runs nothing by bare name, and installs only what it checked
        # itself: pkexec gets the system shell, which checks the package's
        # digest and size before handing it to the package manager, whose
        # absolute path it gets too.
        deb = self.machine.manifest["packages"]["deb"]
        self.assertTrue(os.path.isabs(args[0]), args[0])
        self.assertEqual(args[1:4], ["quil-drift-install", deb["sha256"], str(deb["size"])])
        self.assertEqual(os.path.basename(args[4]), deb["file"])
        self.assertTrue(os.path.isabs(args[5]), args[5])
        self.assertEqual(os.path.basename(args[5]), "apt-get")
        self.assertEqual(args[6:], ["install", "-y", "--allow-downgrades"])

    def assert_exits_cleanly(self, session, timeout=30):
        self.assertEqual(session.wait_exit(timeout), 0)


class SystemInstall(Journey):
    pkexec = "run"

    def test_system_install_then_launch_exits(self):
        session = self.start()
        self.welcome(session)
        self.assertEqual(session.screen_text("[data-dir]"), "/usr")
        self.assertIsNone(session.find(ACTIVE_SCREEN + " [data-change]"),
                          "the system location cannot be changed")
        self.assertIn(".deb", session.screen_text(".method__text"))

        self.install(session)
        self.result_screen(session, "data-launch")
        self.assertEqual(session.screen_text(".result__text"), DONE_TEXT)
        self.assertEqual(self.finished(session),
                         {"ok": True, "errorKind": None, "message": None, "notice": None})

        phases = self.phases(session)
        self.assertEqual(phases[0], ("preparing", 0))
        self.assertEqual(phases[-1], ("installing", 1))
        seen = [phase for phase, _ in phases]
        for phase in ("downloading", "verifying", "elevating"):
            self.assertIn(phase, seen)
        self.assertTrue(all(f <= 0.78 for p, f in phases if p == "downloading"))

        self.assert_package_manager_command(self.machine.recorded("pkexec-args"))
        self.assertEqual(installed_package(), INSTALLED)
        self.assertFalse(os.path.exists(self.machine.work_dir(session)),
                         "the downloaded package is removed after installing")

        # The package put the client into /usr/bin, and that is what starts.
        session.finish_with(session.active_click, "[data-launch]")
        self.assert_exits_cleanly(session)
        self.assertEqual(self.machine.wait_client_marker("executable"), "/usr/bin/quil-drift")


class RefusedPrompt(Journey):
    pkexec = "refuse"

    def test_refused_prompt_installs_for_the_user_and_launches(self):
        session = self.start()
        self.welcome(session)
        self.install(session)
        self.result_screen(session, "data-launch")
        self.assertEqual(session.screen_text(".result__text"), USER_INSTALL_TEXT)
        self.assertEqual(self.finished(session),
                         {"ok": True, "errorKind": None, "message": None,
                          "notice": "userInstall"})

        seen = [phase for phase, _ in self.phases(session)]
        elevating = seen.index("elevating")
        self.assertIn("downloading", seen[elevating:], "the AppImage is fetched after the refusal")
        self.assertIsNone(installed_package(),
                          "the package manager never runs when pkexec refuses")

        appimage = os.path.join(self.machine.user_app_dir, "QuilDrift.AppImage")
        self.assertEqual(stat.S_IMODE(os.stat(appimage).st_mode), 0o755)
        entries = os.path.join(self.machine.data_home, "applications")
        registered = [name for name in os.listdir(entries)
                      if name.endswith(".desktop")
                      and appimage in read_text(os.path.join(entries, name))]
        self.assertTrue(registered, "a desktop entry starts the installed AppImage")

        shortcut = os.path.join(self.machine.desktop, "quil-drift.desktop")
        self.assertIn(appimage, read_text(shortcut), "the shortcut option was left on")
        self.assertEqual(stat.S_IMODE(os.stat(shortcut).st_mode), 0o755)

        session.finish_with(session.active_click, "[data-launch]")
        self.assert_exits_cleanly(session)
        marker = self.machine.wait_client_marker("executable")
        self.assertEqual(marker, appimage)
        started = self.machine.client_marker()
        self.assertEqual(started["pgid"], started["pid"], "the client leads its own group")
        self.machine.wait_client_marker("alive")  # it outlived the setup program


class PerUserFromTheStart(Journey):
    pkexec = None

    def test_per_user_install_without_pkexec_then_launch(self):
        if machine_has_pkexec():
            self.skipTest("this machine has a pkexec of its own, so the system route is chosen")
        # A pkexec and a package manager planted first on the user's PATH,
        # as any program of the user could: neither decides the route, and
        # neither ever runs.
        for planted in ("pkexec", "apt-get", "dpkg"):
            self.machine._script(planted, '#!/bin/sh\necho "$0" >> "{dir}/planted-ran"\n')
        session = self.start()
        self.welcome(session)
        self.assertIn("AppImage", session.screen_text(".method__text"))
        self.assertEqual(session.screen_text("[data-dir]"), self.machine.user_app_dir)
        self.assertIsNotNone(session.find(ACTIVE_SCREEN + " [data-change]"))
        session.active_click(".toggle")
        self.assertFalse(session.execute(
            "return document.querySelector(arguments[0]).checked;",
            ACTIVE_SCREEN + " [data-shortcut]"))

        self.install(session)
        self.result_screen(session, "data-launch")
        self.assertEqual(session.screen_text(".result__text"), DONE_TEXT)
        self.assertEqual(self.finished(session)["notice"], None)
        self.assertNotIn("elevating", [phase for phase, _ in self.phases(session)])

        appimage = os.path.join(self.machine.user_app_dir, "QuilDrift.AppImage")
        self.assertTrue(os.path.isfile(appimage))
        self.assertEqual(os.listdir(self.machine.desktop), [],
                         "no desktop shortcut when the option was switched off")

        session.finish_with(session.active_click, "[data-launch]")
        self.assert_exits_cleanly(session)
        self.assertEqual(self.machine.wait_client_marker("executable"), appimage)
        self.assertIsNone(self.machine.recorded("planted-ran"))


class FailureThenRetry(Journey):
    pkexec = "run"

    def test_failed_download_then_retry_installs(self):
        deb = self.machine.manifest["packages"]["deb"]["file"]
        self.machine.server.set_faults({"/downloads/linux/" + deb: {"status": 404}})
        session = self.start()
        self.welcome(session)
        self.install(session)
        self.result_screen(session, "data-retry")
        self.assertEqual(session.screen_text(".result__text"), NETWORK_TEXT)
        message = self.machine.server.url(deb) + ": status code 404"
        self.assertEqual(session.screen_text(".result__details"), message)
        self.assertEqual(self.finished(session),
                         {"ok": False, "errorKind": "network", "message": message,
                          "notice": None})
        self.assertFalse(os.path.exists(self.machine.work_dir(session)))

        self.machine.server.set_faults({})
        session.execute("window.__driverEvents.length = 0;")
        session.active_click("[data-retry]")
        session.wait_screen("welcome")
        self.machine.shot(session, "welcome-again")
        self.assertEqual(session.screen_text("[data-dir]"), "/usr")
        self.install(session)
        self.result_screen(session, "data-launch")
        self.assertTrue(self.finished(session)["ok"])
        self.assertEqual(installed_package(), INSTALLED)

        # Both runs are in the log support asks for, the failed one first.
        log = read_text(os.path.join(self.machine.home, ".local/state/quil-drift-setup/setup.log"))
        failed, installed = log.split("\n==== ")[1:]
        self.assertIn(OWN_VERSION + ", install mode ====", failed)
        self.assertIn("download: " + deb + " from " + self.machine.server.url(deb), failed)
        self.assertIn("message | " + message, failed)
        self.assertIn("outcome: failed (network)", failed)
        self.assertIn("sha256 matches: ", installed)
        self.assertRegex(installed, r"command: \S*pkexec /\S+ -c '.*' quil-drift-install "
                                    r"[0-9a-f]{64} \d+ \S*" + deb.replace(".", r"\.") +
                                    r" /\S*apt-get install -y --allow-downgrades"
                                    r"\n.*exit status 0 after")
        self.assertIn("outcome: installed /usr/bin/quil-drift", installed)

        session.finish_with(session.active_click, "[data-close]")
        self.assert_exits_cleanly(session)


class DroppedDownload(Journey):
    pkexec = "run"

    def test_a_dropped_download_resumes_unseen(self):
        entry = self.machine.manifest["packages"]["deb"]
        deb, half = entry["file"], entry["size"] // 2
        self.machine.server.set_faults(
            {"/downloads/linux/" + deb: {"drop_after": half, "drop_on_requests": [1]}})
        session = self.start()
        self.welcome(session)
        self.install(session)
        self.result_screen(session, "data-launch")
        self.assertEqual(session.screen_text(".result__text"), DONE_TEXT)
        self.assertEqual(self.finished(session),
                         {"ok": True, "errorKind": None, "message": None, "notice": None})
        self.assertEqual(installed_package(), INSTALLED)

        downloading = [f for p, f in self.phases(session) if p == "downloading"]
        self.assertEqual(downloading, sorted(downloading), "the download never goes backwards")

        # The log support asks for shows the break and the request for the rest.
        log = read_text(os.path.join(self.machine.home, ".local/state/quil-drift-setup/setup.log"))
        url = self.machine.server.url(deb)
        self.assertIn("request 1: %s, asked all, status 200, %d bytes, " % (url, half), log)
        self.assertIn("request 2: %s, asked bytes %d-, status 206, %d bytes, complete\n"
                      % (url, half, entry["size"] - half), log)
        self.assertIn("sha256 matches: ", log)

        session.finish_with(session.active_click, "[data-close]")
        self.assert_exits_cleanly(session)


class UpdateMode(Journey):
    pkexec = "run"

    def test_update_runs_at_once_and_closes_itself(self):
        session = self.start("/UPDATE")
        session.wait_screen("update")
        self.machine.shot(session, "update")
        # Nobody touches the window: the run starts by itself (the real
        # apt-get included), and the program ends by itself once it has
        # succeeded.
        self.assert_exits_cleanly(session, timeout=150)
        args = self.machine.recorded("pkexec-args")
        self.assert_package_manager_command(args)
        self.assertEqual(installed_package(), INSTALLED)


class ScaleTwo(Journey):
    """Every screen on a 200 % display (GDK_SCALE=2): the window keeps its
    logical size and the page draws at twice the density. The privileged
    step waits for the test, so that each screen can be looked at."""

    pkexec = "gate"

    def setUp(self):
        self.machine = Machine(self.id().split(".", 1)[1], pkexec=self.pkexec, scale=2)
        self.addCleanup(self.machine.close)

    def assert_scaled(self, session, size):
        rect = session.call("GET", "/window/rect")
        self.assertEqual((rect["width"], rect["height"]), size)
        self.assertEqual(self.machine.window_size(session), (size[0] * 2, size[1] * 2))
        page = session.execute(
            "const canvas = document.querySelector('[data-warp]');"
            "return [innerWidth, innerHeight, devicePixelRatio, canvas.width, canvas.height];")
        self.assertEqual(page, [size[0], size[1], 2, size[0] * 2, size[1] * 2])

    def test_install_screens_at_scale_two(self):
        deb = self.machine.manifest["packages"]["deb"]["file"]
        self.machine.server.set_faults({"/downloads/linux/" + deb: {"status": 404}})
        session = self.start()
        self.welcome(session)
        self.assert_scaled(session, (880, 560))
        self.install(session)
        self.result_screen(session, "data-retry")
        self.machine.server.set_faults({})
        session.active_click("[data-retry]")
        session.wait_screen("welcome")
        self.install(session)
        self.machine.release_gate()
        self.result_screen(session, "data-launch")
        session.finish_with(session.active_click, "[data-close]")
        self.assert_exits_cleanly(session)

    def test_update_screen_at_scale_two(self):
        session = self.start("/UPDATE")
        session.wait_screen("update")
        self.machine.shot(session, "update")
        self.assert_scaled(session, (540, 360))
        self.machine.release_gate()
        self.assert_exits_cleanly(session)


class ContextFailure(Journey):
    pkexec = "run"
    serve = False

    def test_unreachable_server_then_retry_reloads_the_page(self):
        session = self.start()
        session.wait_for("%s.screen--result [data-retry]" % ACTIVE_SCREEN)
        self.machine.shot(session, "context-failure")
        self.assertEqual(session.screen_text(".result__text"), NETWORK_TEXT)
        self.assertTrue(session.screen_text(".result__details"),
                        "the client's error text is shown as the details")

        self.machine.server.start()
        session.execute("window.__beforeRetry = true;")
        session.active_click("[data-retry]")
        session.wait_screen("welcome")
        self.machine.shot(session, "welcome-after-reload")
        self.assertIsNone(session.execute("return window.__beforeRetry ?? null;"),
                          "retry after a context failure loads the page afresh")
        self.assertIn("1.4.2", session.screen_text(".chip"))

        session.finish_with(session.click, '[data-window="close"]')
        self.assert_exits_cleanly(session)

    def test_tampered_manifest_is_refused_until_signed_again(self):
        # One changed byte after signing: the program was built with the
        # signing key's public half and trusts nothing else.
        with open(self.machine.manifest_path(), "a") as manifest:
            manifest.write(" ")
        self.machine.server.start()
        session = self.start()
        session.wait_for("%s.screen--result [data-retry]" % ACTIVE_SCREEN)
        self.machine.shot(session, "tampered-manifest")
        self.assertEqual(session.screen_text(".result__text"), NETWORK_TEXT)
        self.assertEqual(session.screen_text(".result__details"),
                         "installer manifest signature is not valid")

        self.machine.sign_manifest()
        session.active_click("[data-retry]")
        session.wait_screen("welcome")
        self.assertIn("1.4.2", session.screen_text(".chip"))

        session.finish_with(session.click, '[data-window="close"]')
        self.assert_exits_cleanly(session)


class Commands(Journey):
    pkexec = "gate"

    def test_context_in_both_modes_with_and_without_a_server(self):
        deb_size = self.machine.manifest["packages"]["deb"]["size"]
        cases = [
            ([], True), (["/UPDATE"], True), ([], False), (["/UPDATE"], False),
        ]
        for args, reachable in cases:
            with self.subTest(args=args, reachable=reachable):
                if reachable:
                    self.machine.server.start()
                else:
                    self.machine.server.stop()
                session = self.start(*args)
                try:
                    answer = session.invoke("setup_context")
                finally:
                    session.close()
                self.assertTrue(answer["ok"], answer)
                context = answer["value"]
                self.assertEqual(list(context), CONTEXT_KEYS)
                self.assertEqual(context["kind"], "update" if args else "install")
                self.assertEqual(context["platform"], "linux")
                self.assertIsNone(context["installedVersion"])
                self.assertTrue(context["directoryLocked"])
                self.assertIsInstance(context["freeBytes"], int)
                self.assertGreater(context["freeBytes"], 0)
                if reachable:
                    self.assertEqual(context["version"], "1.4.2")
                    self.assertEqual(context["installDir"], "/usr")
                    self.assertEqual(context["requiredBytes"], deb_size)
                    self.assertIn(".deb", context["methodLabel"])
                    self.assertIsNone(context["failure"])
                else:
                    self.assertEqual(context["version"], OWN_VERSION)
                    self.assertEqual(context["installDir"], self.machine.user_app_dir)
                    self.assertEqual(context["requiredBytes"], 0)
                    self.assertIsNone(context["methodLabel"])
                    self.assertIsInstance(context["failure"], str)
                    self.assertTrue(context["failure"])

    def test_argument_errors_start_nothing(self):
        session = self.start()
        self.welcome(session)
        cases = [
            ("start_install", {"options": 5}, ["invalid args", "options", "start_install"]),
            ("start_install", {"options": {"installDir": "/usr"}},
             ["invalid args", "options", "start_install", "desktopShortcut"]),
            ("start_install", {"options": ["/usr"]}, ["invalid args", "options"]),
            ("free_space", {}, ["free_space", "missing required key", "path"]),
            ("free_space", {"path": 7}, ["invalid args", "path", "free_space"]),
            ("choose_install_dir", {}, ["choose_install_dir", "missing required key", "current"]),
        ]
        for command, args, fragments in cases:
            with self.subTest(command=command, args=args):
                answer = session.invoke(command, args)
                self.assertFalse(answer["ok"], answer)
                for fragment in fragments:
                    self.assertIn(fragment, answer["error"])
        unknown = session.invoke("format_disk", {})
        self.assertFalse(unknown["ok"])
        self.assertTrue(unknown["error"])

        # None of the refused calls left a run behind: a proper one starts.
        answer = session.invoke("start_install", {"options": {"installDir": "  /usr  ",
                                                              "desktopShortcut": False}})
        self.assertEqual(answer, {"ok": True, "value": None})
        self.machine.release_gate()
        self.assertTrue(self.finished(session)["ok"])

    def test_second_start_is_refused_and_exit_waits_for_the_run(self):
        session = self.start()
        self.welcome(session)
        answers = session.execute_async("""
            const done = arguments[arguments.length - 1];
            const shell = window.__SETUP_SHELL__;
            const settle = (p) => p.then((value) => ({ ok: true, value: value ?? null }),
                                         (error) => ({ ok: false, error: String(error) }));
            Promise.all([settle(shell.invoke('start_install', {})),
                         settle(shell.invoke('start_install', {}))]).then(done);
        """)
        self.assertEqual(answers, [{"ok": True, "value": None},
                                   {"ok": False, "error": "installation is already running"}])

        # The privileged step is held, so the run is certainly still going.
        self.assertEqual(session.invoke("exit_setup"), {"ok": True, "value": None})
        self.assertEqual(session.execute("return 'still here';"), "still here")
        self.assertIsNone(session.exit_status())

        self.machine.release_gate()
        self.assertTrue(self.finished(session)["ok"])
        self.result_screen(session, "data-launch")
        finished = [e for e in session.events() if e["name"] == "finished"]
        self.assertEqual(len(finished), 1, "the refused start made no run of its own")

        session.finish_with(session.invoke, "exit_setup")
        self.assert_exits_cleanly(session)


if __name__ == "__main__":
    unittest.main(verbosity=2)
