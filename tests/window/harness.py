"""Drives the real program for the end-to-end tests.

The program is a test build (-DQEV_TEST_CONTROL=ON); it opens a control socket when
QEV_TEST_CONTROL_SOCKET is set. Tests run under Xvfb and a private D-Bus session bus (see
tests/window/CMakeLists.txt); every QevApp gets its own temporary HOME and XDG folders.

    from harness import QevApp, start_window_manager

    with QevApp() as app:
        app.wait_for_window("main")
        app.wait_for_page("main")                  # the page's bridge is up
        app.eval("main", "return document.title")  # an async function body; JSON result
        ok, value = app.invoke("main", "resize_widget", {"layout": "compact"})
        app.window("main")                         # label, xid, x, y, width, height, flags
        app.stderr_text()                          # what the program wrote to standard error
        app.menu("main")                           # the open context menu's entries, or None
        app.choose_menu_entry("main", 1)           # activates an entry (-1 dismisses the menu)

`invoke` answers (True, result) or (False, error text) exactly as the page's promise settles.
"""

import ctypes
import datetime
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

BINARY = os.environ.get("QEV_BINARY", os.path.join(os.path.dirname(__file__), "..", "..", "build-test",
                                                          "qev-calendar"))


def build_version():
    """The version the program under test is built with, project()'s in CMakeLists.txt: the window tests'
    CMakeLists.txt passes it; run by hand, the tests read it from the cache of the program's build folder."""
    if "QEV_VERSION" in os.environ:
        return os.environ["QEV_VERSION"]
    cache = os.path.join(os.path.dirname(BINARY), "CMakeCache.txt")
    try:
        with open(cache, encoding="utf-8") as file:
            found = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(\S+)$", file.read(), re.M)
    except OSError as error:
        raise RuntimeError(f"no build folder beside {BINARY} ({error}): set QEV_VERSION to its version") from None
    if not found:
        raise RuntimeError(f"{cache} names no project version: set QEV_VERSION to the program's version")
    return found.group(1)


def __getattr__(name):
    """`VERSION`, and `NEWER_VERSION`, a release the updater offers to this build (its next minor
    version), read on first use: the benchmarks import this module for programs of other builds, which
    need no version."""
    if name == "VERSION":
        return build_version()
    if name == "NEWER_VERSION":
        major, minor = build_version().split(".")[:2]
        return f"{major}.{int(minor) + 1}.0"
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


# Waits are for conditions; their time limits are generous because this machine may be running builds
# beside the tests, and a limit is only reached when something has gone wrong.
def wait_until(predicate, timeout=30.0, interval=0.05, message="condition"):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {message} (last value {last!r})")


def x_tool(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=30).stdout


def start_window_manager():
    """Starts openbox on the test display and waits until it manages windows."""
    process = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: "window id" in x_tool("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), message="openbox")
    return process


def compositing_manager_runs():
    """Whether a compositing manager has taken the screen: it owns the selection _NET_WM_CM_S0."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return False
    try:
        return x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"_NET_WM_CM_S0", 0)) != 0
    finally:
        x11.XCloseDisplay(display)


def start_compositor():
    """Transparent windows need a compositing manager, or their clear parts show black."""
    process = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: compositing_manager_runs() or process.poll() is not None, message="xcompmgr")
    if process.poll() is not None:
        raise AssertionError(f"xcompmgr ended with {process.returncode}")
    return process


class DesktopTestCase(unittest.TestCase):
    """A test class whose tests share the desktop helpers it names, started once for the class:
    `desktop = (start_window_manager,)`, `desktop = (start_compositor,)`."""

    desktop = ()

    @classmethod
    def setUpClass(cls):
        cls._desktop_processes = [start() for start in cls.desktop]

    @classmethod
    def tearDownClass(cls):
        for process in cls._desktop_processes:
            process.terminate()
            process.wait(timeout=10)


def settings_data(settings):
    """The `data` of a QevApp that starts with this settings record (none: no settings file)."""
    return None if settings is None else {"settings.json": json.dumps({"settings": settings})}


def stored_notes(app):
    """The notes in the program's notes.json: none while there is no such file or it is not JSON."""
    try:
        return json.loads(app.read_data("notes.json"))["notes"]
    except (FileNotFoundError, ValueError):
        return []


FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


class FakeClock:
    """The wall clock of a program started with `env`: the real one moved by an offset, which `set`
    changes while the program runs. The monotonic clock is left as it is."""

    def __init__(self, moment):
        handle, self.path = tempfile.mkstemp(prefix="qev-faketime-")
        os.close(handle)
        self.set(moment)
        self.env = {"LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": self.path, "FAKETIME_DONT_FAKE_MONOTONIC": "1",
                    "FAKETIME_CACHE_DURATION": "1"}

    def set(self, moment):
        self.offset = round(moment.timestamp() - time.time())
        # Replaced whole, so that no process reads it half written.
        with open(self.path + ".new", "w", encoding="utf-8") as file:
            file.write(f"{self.offset:+d}\n")
        os.replace(self.path + ".new", self.path)

    def now(self):
        return datetime.datetime.fromtimestamp(time.time() + self.offset)

    def close(self):
        os.remove(self.path)


# Root reads through file permissions unless the program runs without that privilege: the `wrapper` of a
# QevApp whose folder or file is made unreadable or read-only.
NO_OVERRIDE = ("setpriv", "--bounding-set", "-dac_override,-dac_read_search") if os.geteuid() == 0 else ()


class QevApp:
    def __init__(self, env=None, data=None, start=True, wrapper=()):
        """`data` maps paths relative to the data folder to file contents placed before start;
        `wrapper` is a command line the program runs under (e.g. one that drops privileges)."""
        self.root = tempfile.mkdtemp(prefix="qev-e2e-")
        self.env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, exist_ok=True)
            self.env[name] = path
        self.socket_path = os.path.join(self.root, "control.sock")
        self.env["QEV_TEST_CONTROL_SOCKET"] = self.socket_path
        self.env.update(env or {})
        self.data_dir = os.path.join(self.env["XDG_DATA_HOME"], "com.qev.dovuzova")
        for relative, content in (data or {}).items():
            path = os.path.join(self.data_dir, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as file:
                file.write(content if isinstance(content, bytes) else content.encode())
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        self.wrapper = list(wrapper)
        self.binary = BINARY
        self.process = None
        self.sock = None
        self.reader = None
        if start:
            try:
                self.start()
            except BaseException:
                self.close()  # no `with` block will: the constructor did not return
                raise

    # --- process ---------------------------------------------------------------------------
    def start(self, *args, timeout=30):
        self.stderr_file = open(self.stderr_path, "ab")
        self.process = subprocess.Popen([*self.wrapper, self.binary, *args], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr_file, start_new_session=True)
        try:
            wait_until(lambda: os.path.exists(self.socket_path) or self.process.poll() is not None, timeout,
                       message="the control socket")
            if self.process.poll() is not None:
                raise AssertionError(f"program ended with {self.process.returncode}: {self.stderr_text()}")
        except BaseException:
            # A program left running would keep its windows on the display, under the next test's clicks.
            self.stop()
            raise
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(self.socket_path)
        # A program that stops answering fails the test instead of hanging the run.
        self.sock.settimeout(60)
        self.reader = self.sock.makefile("r", encoding="utf-8")

    def reconnect(self, timeout=60):
        """Connects to a control socket opened anew, e.g. after the program restarted itself."""
        if self.sock:
            self.reader.close()
            self.sock.close()
        wait_until(lambda: os.path.exists(self.socket_path), timeout, message="the control socket")
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(self.socket_path)
        self.sock.settimeout(60)
        self.reader = self.sock.makefile("r", encoding="utf-8")

    def run_second(self, *args, timeout=60, env_changes=None):
        """Starts the program once more with the same environment (a value of None in `env_changes`
        removes the variable); answers (exit code, stderr)."""
        env = dict(self.env)
        env.pop("QEV_TEST_CONTROL_SOCKET")
        for name, value in (env_changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        done = subprocess.run([self.binary, *args], env=env, capture_output=True, text=True, timeout=timeout)
        return done.returncode, done.stderr

    def wait_exit(self, timeout=60):
        code = self.process.wait(timeout=timeout)
        self._wait_helpers()
        return code

    def stop(self):
        if self.process and self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        if self.process:
            self._wait_helpers()
        if self.sock:
            self.reader.close()
            self.sock.close()
            self.sock = None
        if getattr(self, "stderr_file", None):
            self.stderr_file.close()
            self.stderr_file = None

    def _wait_helpers(self):
        # WebKit's helper processes leave up to a few seconds after the program.
        deadline = time.monotonic() + 8
        while time.monotonic() < deadline:
            try:
                os.killpg(self.process.pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.1)
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def close(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def stderr_text(self):
        with open(self.stderr_path, "rb") as file:
            return file.read().decode("utf-8", "replace")

    # --- control channel ----------------------------------------------------------------------
    def request(self, **request):
        self.sock.sendall((json.dumps(request) + "\n").encode())
        line = self.reader.readline()
        if not line:
            raise AssertionError(f"the program closed the control channel: {self.stderr_text()}")
        return json.loads(line)

    def fire(self, label, body):
        """Runs a script in the page without waiting for its answer (for calls that end the program)."""
        self.sock.sendall((json.dumps({"op": "eval", "label": label, "js": body}) + "\n").encode())

    def windows(self):
        return {w["label"]: w for w in self.request(op="windows")["result"]}

    def window(self, label):
        return self.windows().get(label)

    def wait_for_window(self, label, timeout=30):
        return wait_until(lambda: self.window(label), timeout, message=f"window {label}")

    def wait_for_page(self, label, timeout=60):
        self.wait_for_window(label, timeout)
        return wait_until(lambda: self.try_eval(label, "return document.readyState === 'complete' && "
                                                       "!!window.__QEV_BRIDGE__"),
                          timeout, message=f"page of {label}")

    def wait_for_widget(self, label, timeout=60):
        """The widget page has drawn itself with its notes; it asks for its layout's size in the task
        of its first drawing, so a resize the test asks for afterwards is not undone by the page's own
        start-up."""
        self.wait_for_page(label, timeout)
        return wait_until(lambda: self.try_eval(label, "return !!document.querySelector('#app:not([aria-busy]) > *')"),
                          timeout, message=f"widget {label} drawn")

    def try_eval(self, label, body):
        answer = self.request(op="eval", label=label, js=body)
        return answer.get("result") if answer.get("ok") else None

    def eval(self, label, body):
        answer = self.request(op="eval", label=label, js=body)
        if not answer.get("ok"):
            raise AssertionError(f"script failed in {label}: {answer.get('error')}")
        return answer.get("result")

    def invoke(self, label, command, args=None, raw=None):
        """Calls a command from the page of `label`; `raw` (bytes) sends a byte body instead."""
        argument = f"new Uint8Array({json.dumps(list(raw))})" if raw is not None else json.dumps(
            {} if args is None else args)
        result = self.eval(label, f"""
            try {{ return [true, await window.__QEV_BRIDGE__.invoke({json.dumps(command)}, {argument})]; }}
            catch (error) {{ return [false, error]; }}""")
        return result[0], result[1]

    def load_html(self, label, html, base):
        return self.request(op="load_html", label=label, html=html, base=base)

    def prefer_dark(self, value):
        return self.request(op="prefer_dark", value=value)

    def menu(self, label):
        """The context menu open in `label`: {"shown", "x", "y", "items"} (a separator is None), or None."""
        return self.request(op="menu", label=label)["result"]

    def choose_menu_entry(self, label, index):
        """Activates entry `index` of the menu open in `label`; a negative index dismisses the menu."""
        answer = self.request(op="menu_choose", label=label, index=index)
        if not answer.get("ok"):
            raise AssertionError(answer.get("error"))

    def read_data(self, relative):
        with open(os.path.join(self.data_dir, relative), "rb") as file:
            return file.read()
