"""Drives the setup program through WebKit's WebDriver server
(WebKitWebDriver), speaking the W3C protocol over HTTP on loopback.

The program must be a build made with SETUP_AUTOMATION; WebKitWebDriver
starts it with the word "--automation". Each program run goes through a small
wrapper script that records the program's process id and, when it ends by
itself, its exit status, because WebKitWebDriver reports neither.
"""

import base64
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
ACTIVE_SCREEN = "[data-stage] > .screen.is-active"

# Calls a command through the bridge the window shell injects into the page
# and reports the answer or the rejection text.
INVOKE_SCRIPT = """
const [command, args, done] = arguments;
window.__SETUP_SHELL__.invoke(command, args).then(
  (value) => done({ ok: true, json: JSON.stringify(value === undefined ? null : value) }),
  (error) => done({ ok: false, error: String(error) }));
"""

# Records every event of both kinds, in arrival order, on the page. Values
# travel as JSON text because the driver's own encoding loses member order.
RECORD_EVENTS_SCRIPT = """
const done = arguments[arguments.length - 1];
if (window.__driverEvents) { done(true); return; }
window.__driverEvents = [];
const record = (name) => (payload) =>
  window.__driverEvents.push({ name, json: JSON.stringify(payload) });
Promise.all([
  window.__SETUP_SHELL__.listen('setup://progress', record('progress')),
  window.__SETUP_SHELL__.listen('setup://finished', record('finished')),
]).then(() => done(true), (error) => done(String(error)));
"""



def stop_process(process):
    """Asks a child to end, and kills it when it has not within 10 seconds."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__("%s (%s): %s" % (error, status, message))
        self.status = status
        self.error = error


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(condition, timeout, what, interval=0.1):
    """Polls condition() until it gives a true value and returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out after %ss waiting for %s" % (timeout, what))
        time.sleep(interval)


class Driver:
    """One WebKitWebDriver server. Programs it starts inherit its environment."""

    def __init__(self, env=None, log_path=None, launcher=()):
        self.env = env
        self.log = open(log_path, "ab") if log_path else subprocess.DEVNULL
        # Words put before the server's own command line, e.g. to start it
        # (and so the programs it starts) in a mount namespace of its own.
        self.launcher = list(launcher)
        self._launch()

    def _launch(self):
        self.port = free_port()
        self.process = subprocess.Popen(
            [*self.launcher, "WebKitWebDriver", "--port=%d" % self.port], env=self.env,
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        try:
            wait_until(self._ready, 30, "WebKitWebDriver to accept requests", 0.2)
        except BaseException:
            self.close()
            raise

    def restart(self):
        self._stop()
        self._launch()

    def _ready(self):
        if self.process.poll() is not None:
            raise RuntimeError("WebKitWebDriver ended with status %s" % self.process.returncode)
        try:
            return self.request("GET", "/status", timeout=2).get("ready", False)
        except (OSError, WebDriverError):
            return False

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            "http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
            headers={"Content-Type": "application/json; charset=utf-8"})
        # The driver is on loopback; a configured relay must not see it.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(request, timeout=timeout) as response:
                answer = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as failure:
            try:
                value = json.loads(failure.read()).get("value", {})
            except ValueError:
                value = {}
            raise WebDriverError(failure.code, value.get("error", "unknown error"),
                                 value.get("message", "")) from None
        return answer.get("value")

    def start(self, binary, args=(), run_dir=None):
        """Starts the program with args and returns its Session."""
        return Session(self, binary, list(args), run_dir)

    def _stop(self):
        stop_process(self.process)

    def close(self):
        self._stop()
        if self.log is not subprocess.DEVNULL and not self.log.closed:
            self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Session:
    """One run of the program under automation."""

    _runs = 0

    def __init__(self, driver, binary, args, run_dir):
        Session._runs += 1
        self.driver = driver
        self.run_dir = run_dir or os.path.join(
            os.environ.get("TMPDIR", "/tmp"), "setup-run-%d-%d" % (os.getpid(), Session._runs))
        os.makedirs(self.run_dir, exist_ok=True)
        self.pid_file = os.path.join(self.run_dir, "pid")
        self.status_file = os.path.join(self.run_dir, "status")
        for leftover in (self.pid_file, self.status_file):
            if os.path.exists(leftover):
                os.remove(leftover)
        wrapper = os.path.join(self.run_dir, "program.sh")
        with open(wrapper, "w") as out:
            out.write('#!/bin/sh\n'
                      '"%s" "$@" &\n'
                      'echo $! > "%s.new" && mv "%s.new" "%s"\n'
                      'wait $!\n'
                      'echo $? > "%s.new" && mv "%s.new" "%s"\n'
                      % (binary, self.pid_file, self.pid_file, self.pid_file,
                         self.status_file, self.status_file, self.status_file))
        os.chmod(wrapper, 0o755)

        capabilities = {"webkitgtk:browserOptions": {
            "binary": wrapper, "args": ["--automation", *args]}}
        self.closed = False
        for attempt in range(3):
            try:
                value = driver.request("POST", "/session",
                                       {"capabilities": {"alwaysMatch": capabilities}},
                                       timeout=60)
                break
            except (WebDriverError, TimeoutError) as failure:
                # A program that never hands its web view to the driver
                # leaves the session unmade (or the driver waiting for it).
                # Say so loudly, and start both afresh.
                if attempt == 2 or (isinstance(failure, WebDriverError)
                                    and failure.error != "session not created"):
                    raise
                print("WebDriver: no session (%s: %s); starting the program again"
                      % (type(failure).__name__, failure), file=sys.stderr)
                self._stop_program()
                if isinstance(failure, TimeoutError):
                    driver.restart()
                for leftover in (self.pid_file, self.status_file):
                    if os.path.exists(leftover):
                        os.remove(leftover)
        self.id = value["sessionId"]
        self.call("POST", "/timeouts", {"script": 60000, "implicit": 0, "pageLoad": 60000})

    # --- protocol -------------------------------------------------------

    def call(self, method, path, body=None, timeout=90):
        return self.driver.request(method, "/session/%s%s" % (self.id, path), body, timeout)

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def find_all(self, css):
        found = self.call("POST", "/elements", {"using": "css selector", "value": css})
        return [item[ELEMENT_KEY] for item in found]

    def find(self, css):
        found = self.find_all(css)
        return found[0] if found else None

    def wait_for(self, css, timeout=30):
        return wait_until(lambda: self.find(css), timeout, "an element matching " + css, 0.2)

    def click(self, css, timeout=15):
        """Clicks the element as a person would; retries while it is still
        entering or covered by a screen that is leaving."""
        deadline = time.monotonic() + timeout
        while True:
            element = self.wait_for(css, timeout)
            try:
                self.call("POST", "/element/%s/click" % element, {})
                return
            except WebDriverError as failure:
                retryable = failure.error in ("element click intercepted",
                                              "element not interactable",
                                              "stale element reference")
                if not retryable or time.monotonic() > deadline:
                    raise
                time.sleep(0.2)

    def text(self, css):
        element = self.find(css)
        if element is None:
            return None
        return self.call("GET", "/element/%s/text" % element)

    def screenshot(self, path):
        data = self.call("GET", "/screenshot")
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))
        return path

    # --- the page -------------------------------------------------------

    def invoke(self, command, args=None):
        """Calls a native command through the page's bridge; returns the
        answer dict {"ok": True, "value": ...} or {"ok": False, "error": ...}."""
        answer = self.execute_async(INVOKE_SCRIPT, command, {} if args is None else args)
        if answer.get("ok"):
            return {"ok": True, "value": json.loads(answer["json"])}
        return answer

    def record_events(self):
        result = self.execute_async(RECORD_EVENTS_SCRIPT)
        if result is not True:
            raise RuntimeError("could not subscribe to the events: %s" % result)

    def events(self):
        """The recorded events as dicts {"name": ..., "payload": ...}."""
        recorded = self.execute("return window.__driverEvents || [];")
        return [{"name": e["name"], "payload": json.loads(e["json"])} for e in recorded]

    def wait_finished(self, timeout=60):
        def finished():
            for event in self.events():
                if event["name"] == "finished":
                    return event
            return None
        return wait_until(finished, timeout, "the setup://finished event", 0.2)

    def wait_screen(self, modifier, timeout=60):
        return self.wait_for("%s.screen--%s" % (ACTIVE_SCREEN, modifier), timeout)

    def screen_text(self, css):
        """The text of an element of the active screen, whether or not it has
        faded in yet; None when there is no such element."""
        return self.execute(
            "const e = document.querySelector(arguments[0]);"
            "return e ? e.textContent.trim() : null;", "%s %s" % (ACTIVE_SCREEN, css))

    def active_click(self, css, timeout=15):
        self.click("%s %s" % (ACTIVE_SCREEN, css), timeout)

    def finish_with(self, action, *args):
        """Runs an action that ends the program (a click, a script); the
        driver may report an error because the program went away while the
        command was under way, so only the exit status tells what happened."""
        try:
            action(*args)
        except WebDriverError:
            pass

    # --- the process ----------------------------------------------------

    def program_pid(self):
        try:
            with open(self.pid_file) as source:
                return int(source.read())
        except (FileNotFoundError, ValueError):
            return None

    def exit_status(self):
        """The program's exit status once it has ended by itself, else None."""
        try:
            with open(self.status_file) as source:
                return int(source.read())
        except (FileNotFoundError, ValueError):
            return None

    def wait_exit(self, timeout=30):
        wait_until(lambda: self.exit_status() is not None, timeout, "the program to end")
        return self.exit_status()

    def running(self):
        pid = self.program_pid()
        return (pid is not None and self.exit_status() is None
                and os.path.exists("/proc/%d" % pid))

    def close(self):
        """Ends the session and, if it is still running, the program."""
        if self.closed:
            return
        self.closed = True
        try:
            self.call("DELETE", "", timeout=20)
        except (OSError, WebDriverError):
            pass
        self._stop_program()

    def _stop_program(self):
        pid = self.program_pid()
        if pid is not None and self.exit_status() is None:
            try:
                os.kill(pid, signal.SIGTERM)
                wait_until(lambda: not os.path.exists("/proc/%d" % pid)
                           or _is_zombie(pid), 10, "the program to stop")
            except (ProcessLookupError, TimeoutError):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _is_zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as source:
            return source.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, IndexError):
        return True


class VirtualDisplay:
    """A private Xvfb display with an authorisation cookie of its own.

    The display number is chosen by trying the next one when the X server
    finds it taken, so parallel runs cannot collide the way a look-then-start
    choice can."""

    def __init__(self, directory, size="1280x800x24", first=140, attempts=60):
        self.authority = os.path.join(directory, "xauthority")
        open(self.authority, "wb").close()
        os.chmod(self.authority, 0o600)
        cookie = os.urandom(16).hex()
        self.process = None
        for number in range(first + os.getpid() % 200, first + os.getpid() % 200 + attempts):
            subprocess.run(["xauth", "-q", "-f", self.authority, "add", ":%d" % number, ".",
                            cookie], check=True)
            reader, writer = os.pipe()
            process = subprocess.Popen(
                ["Xvfb", ":%d" % number, "-screen", "0", size, "-auth", self.authority,
                 "-nolisten", "tcp", "-displayfd", str(writer)],
                pass_fds=[writer], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            os.close(writer)
            with os.fdopen(reader) as ready:
                announced = ready.readline().strip()
            if announced:
                self.process = process
                self.name = ":" + announced
                return
            process.wait()
        raise RuntimeError("no free X display number for Xvfb")

    def environment(self, env):
        env = dict(env)
        env["DISPLAY"] = self.name
        env["XAUTHORITY"] = self.authority
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def close(self):
        if self.process:
            stop_process(self.process)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
