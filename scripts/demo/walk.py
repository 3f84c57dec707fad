#!/usr/bin/env python3
"""Walks the demo build of the setup program through an installation on a
private virtual display, as a person would click through it, and saves a PNG
of every screen it passes. Then it runs the program once more in update mode,
which finishes and closes by itself.

    walk.py --binary PROGRAM --screenshots DIR

The program inherits this script's environment (HOME, PATH, TMPDIR...).
"""

import argparse
import glob
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import demo_site  # noqa: E402
from setup_driver import ACTIVE_SCREEN, Driver, VirtualDisplay, wait_until  # noqa: E402

# Screens move in over about a second; pictures taken earlier catch them
# half-faded. This only makes the pictures nicer, nothing waits on it.
SETTLE_SECONDS = 1.2


class Album:
    def __init__(self, folder):
        self.folder = folder
        self.pictures = []
        os.makedirs(folder, exist_ok=True)
        for old in glob.glob(os.path.join(folder, "*.png")):
            os.remove(old)

    def take(self, session, label, settle=SETTLE_SECONDS):
        time.sleep(settle)
        path = os.path.join(self.folder, "%02d-%s.png" % (len(self.pictures) + 1, label))
        session.screenshot(path)
        self.pictures.append(path)
        print("  %-28s %s" % (label, path), flush=True)


def current_phase(session):
    progress = [e for e in session.events() if e["name"] == "progress"]
    return progress[-1]["payload"]["phase"] if progress else None


def phases_of(session):
    """The run's phases in the order the page heard of them, repeats merged."""
    phases = []
    for event in session.events():
        if event["name"] == "progress" and (not phases or
                                            phases[-1] != event["payload"]["phase"]):
            phases.append(event["payload"]["phase"])
    return phases


def watch_run(session, album, prefix, done_css, timeout=180):
    """Takes a picture each time the run enters a new phase, until done_css
    appears; returns the phases seen."""
    seen = []
    deadline = time.monotonic() + timeout
    while session.find(done_css) is None:
        if time.monotonic() > deadline:
            raise TimeoutError("the run did not end within %ss" % timeout)
        phase = current_phase(session)
        if phase and (not seen or seen[-1] != phase):
            seen.append(phase)
            album.take(session, "%s-%s" % (prefix, phase), settle=0.3)
        time.sleep(0.15)
    return seen


def install_flow(driver, binary, album, run_dir):
    print("Install mode:", flush=True)
    with driver.start(binary, [], run_dir=run_dir) as session:
        session.record_events()
        session.wait_screen("welcome", timeout=90)
        album.take(session, "welcome")
        print("    install location: %s" % session.screen_text("[data-dir]"))
        print("    method: %s" % (session.screen_text(".method__text") or "per-user AppImage"))

        session.active_click("[data-install]")
        session.wait_screen("progress")
        watch_run(session, album, "progress", ACTIVE_SCREEN + ".screen--result")
        print("    phases: %s" % " → ".join(phases_of(session)))
        if session.find(ACTIVE_SCREEN + " [data-launch]") is None:
            album.take(session, "failure")
            print("    failed: %s — %s" % (session.screen_text(".result__text"),
                                          session.screen_text(".result__details") or ""))
            session.finish_with(session.active_click, "[data-close]")
            session.wait_exit()
            return False
        album.take(session, "success")
        print("    result: %s" % session.screen_text(".result__text"))

        session.finish_with(session.active_click, "[data-launch]")
        status = session.wait_exit()
        print("    the program ended with status %d after Launch" % status)
        return status == 0


def client_started():
    marker = os.path.join(os.environ["HOME"], demo_site.MARKER_RELATIVE)
    try:
        wait_until(lambda: os.path.exists(marker), 15, "the demo client's marker")
    except TimeoutError:
        return None
    with open(marker) as source:
        return dict(line.split("=", 1) for line in source.read().splitlines())


def update_flow(driver, binary, album, run_dir):
    print("Update mode (/UPDATE):", flush=True)
    with driver.start(binary, ["/UPDATE"], run_dir=run_dir) as session:
        session.record_events()
        session.wait_screen("update", timeout=90)
        album.take(session, "update", settle=0.3)
        done = ACTIVE_SCREEN + ".screen--update.is-done"
        failed = ACTIVE_SCREEN + ".screen--update.is-error"
        try:
            watch_run(session, album, "update", "%s, %s" % (done, failed))
            album.take(session, "update-finished", settle=0.4)
        except Exception:
            pass  # the program may already have closed itself
        status = session.wait_exit(timeout=60)
        print("    the program closed itself with status %d" % status)
        return status == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--screenshots", required=True)
    args = parser.parse_args()

    album = Album(args.screenshots)
    with tempfile.TemporaryDirectory(prefix="quil-drift-walk-") as scratch:
        log = os.path.join(args.screenshots, "program.log")
        if os.path.exists(log):
            os.remove(log)
        with VirtualDisplay(scratch) as display, \
                Driver(display.environment(os.environ), log_path=log) as driver:
            print("Virtual display %s; screenshots:" % display.name, flush=True)
            try:
                ok = install_flow(driver, args.binary, album, os.path.join(scratch, "install"))
                if ok:
                    started = client_started()
                    if started:
                        print("    the installed client started: %s" % started["executable"])
                    else:
                        print("    the installed client left no marker (it did not start)")
                        ok = False
                ok = update_flow(driver, args.binary, album,
                                 os.path.join(scratch, "update")) and ok
            except Exception as failure:
                print("The walk stopped: %s: %s" % (type(failure).__name__, failure))
                ok = False
    print("%d screenshots in %s" % (len(album.pictures), os.path.abspath(args.screenshots)))
    print("program output: %s" % os.path.abspath(log))
    if not ok and os.path.exists(log):
        with open(log, errors="replace") as source:
            print("".join(source.readlines()[-30:]), end="")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
