#!/usr/bin/env python3
"""Start-up time and memory of qev-calendar beside WebKitGTK's own MiniBrowser showing the same page.

    python3 bench/startup.py [--build build-test] [--runs 5]

Needs a build with the test control channel (-DQEV_TEST_CONTROL=ON): the program's page is read
through it. Without a display the script runs itself under xvfb-run and dbus-run-session. Every run
gets fresh temporary HOME and XDG folders.

What is measured, from the moment just before exec, the same way for both programs:
- first script: the page's `domInteractive` (parsing done; its module scripts run next), taken from
  the page's own navigation timing (`performance.timeOrigin` + the entry, on the same wall clock);
- scripts run: `domContentLoadedEventStart` (the module scripts have run);
- first paint: the first moment the page's area on the X screen shows content (text: many colours
  where a blank view has one or two), polled with XGetImage every few milliseconds;
- PSS: the sum of Pss in /proc/<pid>/smaps_rollup over the program's process group (the program and
  WebKit's helper processes), a few seconds after the first paint; beside it USS (private pages),
  which, unlike Pss, does not move when other WebKit programs on the machine start or end.
Then, for qev-calendar only, the same with three widget windows (main + two opened by the page), and
in a start of its own one widget with the notes window open beside it, then the settings window too:
the widget, notes and settings pages, which MiniBrowser also shows, as three tabs, for the PSS beside.

The opening of each kind of window, in a start of its own with the widget moved to the screen's corner:
from the widget page's call of the window's command to the window's first frame with content on the
screen (watched over its top), the window closed again after each; `--openings` rounds, the first
after the start reported apart, and every kind's time as a ratio to the converter's of the same round.
Then, in `--menu-starts` starts of their own, the first openings after the start the way a user makes
them: the widget's context menu opened by a right click, its entry chosen half a second later (the
notes window first, then the converter), timed from the choice to the window's first frame.

MiniBrowser gets a copy of the built widget page (<build>/web-dist) with its asset paths made
relative (file URLs have no root), a stand-in for the native bridge that answers as the program does
on a fresh start, and a few lines that print the navigation timing to the console; it shows the page
in a frame of the widget's size, watched over the same area, with the variables the program sets for
WebKit. Everything runs twice: with the DMA-BUF renderer and with the shared-memory one, for both.
"""

import argparse
import contextlib
import ctypes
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))

from virtual_display import rerun_without_display  # noqa: E402
from process_memory import group_memory_kib  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
SCREEN = (1280, 800)
WIDGET = (260, 340)
MINIBROWSER_VIEW = (0, 45, 1024, 720)  # below its tool bar; its window opens at 0,0 in 1024 x 768
# What the shell sets for WebKit when the user has not (src/platform/renderer_memory.gtk.cpp):
# MiniBrowser gets it too, so that both paint the same way.
SHELL_CHOICE = {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}
RENDERERS = (("DMA-BUF renderer (the program's choice)", {}),
             ("shared-memory renderer", {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}))
# The widget page is shown in a frame of the widget's size, at the top left of MiniBrowser's view.
FRAME_PAGE = ('<!doctype html><html><body style="margin:0">'
              '<iframe src="index.html" style="border:0;display:block;width:%dpx;height:%dpx"></iframe>'
              '</body></html>') % WIDGET
# The version the program answers: the one of CMakeLists.txt's project().
with open(os.path.join(HERE, "..", "CMakeLists.txt")) as cmake_lists:
    VERSION = re.search(r"^project\(\S+ VERSION (\S+)", cmake_lists.read(), re.M).group(1)
CONTENT_COLOURS = 16  # distinct sampled colours that mean "the page has painted its content"
SETTLE_S = 5.0  # the pages have settled and the first garbage collections have run

BRIDGE_STAND_IN = """
(() => {
  const monitor = { name: 'screen', scaleFactor: 1, position: { x: 0, y: 0 }, size: { width: 1280, height: 800 },
                    workArea: { position: { x: 0, y: 0 }, size: { width: 1280, height: 800 } } };
  const answers = {
    load_app_settings: {}, update_app_settings: {}, remove_widget_settings: {},
    'plugin:app|version': @VERSION@, 'plugin:window|scale_factor': 1,
    'plugin:window|outer_position': { x: 510, y: 230 }, 'plugin:window|inner_position': { x: 510, y: 230 },
    'plugin:window|outer_size': { width: 260, height: 340 }, 'plugin:window|inner_size': { width: 260, height: 340 },
    'plugin:window|available_monitors': [monitor], 'plugin:window|current_monitor': monitor,
    'plugin:window|primary_monitor': monitor, 'plugin:autostart|is_enabled': false,
    'plugin:store|load': 1, 'plugin:store|get_store': 1, 'plugin:store|get': [], 'plugin:store|revision': 0,
  };
  const page = location.pathname.split('/').pop();
  window.__QEV_BRIDGE__ = {
    label: page === 'notes.html' ? 'notes' : page === 'settings.html' ? 'settings' : 'main',
    invoke: async (command) => (command in answers ? structuredClone(answers[command]) : null),
    listen: async () => async () => {},
  };
  addEventListener('load', () => setTimeout(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    console.log('QEV-BENCH ' + JSON.stringify({ origin: performance.timeOrigin, interactive: nav.domInteractive,
                                               dcl: nav.domContentLoadedEventStart }));
  }, 0));
})();
"""

PAGE_TIMING = """
    const nav = performance.getEntriesByType('navigation')[0];
    if (document.readyState !== 'complete' || !nav) return null;
    return { origin: performance.timeOrigin, interactive: nav.domInteractive, dcl: nav.domContentLoadedEventStart };"""


# --- the X screen ------------------------------------------------------------------------------

class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class ScreenWatch:
    """Polls a screen rectangle until it shows content; keeps the wall-clock time (ms) of that frame."""

    def __init__(self, rect):
        self.rect = rect
        self.painted_at = None
        self._stop = threading.Event()
        self._x11 = ctypes.CDLL("libX11.so.6")
        self._x11.XOpenDisplay.restype = ctypes.c_void_p
        self._x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self._x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self._x11.XGetImage.restype = ctypes.POINTER(XImage)
        self._x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self._x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self._x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._display = self._x11.XOpenDisplay(None)
        if not self._display:
            raise SystemExit("cannot open the X display")
        self._root = self._x11.XDefaultRootWindow(self._display)
        self._thread = threading.Thread(target=self._run, daemon=True)

    def colours(self):
        x, y, width, height = self.rect
        image = self._x11.XGetImage(self._display, self._root, x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return 0
        try:
            size = image.contents.bytes_per_line * image.contents.height
            pixels = memoryview(ctypes.string_at(image.contents.data, size)).cast("I")
            return len(set(pixels[::7]))
        finally:
            self._x11.XDestroyImage(image)

    def _run(self):
        while not self._stop.is_set():
            now = time.time() * 1000
            if self.colours() >= CONTENT_COLOURS:
                self.painted_at = now
                return
            time.sleep(0.004)

    def start(self):
        self._thread.start()
        return self

    def wait(self, timeout):
        self._thread.join(timeout)
        return self.painted_at

    def close(self):
        self._stop.set()
        self._thread.join(2)
        self._x11.XCloseDisplay(self._display)


# --- processes ---------------------------------------------------------------------------------

def end_group(process):
    for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 5)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + wait
        process.poll()
        while time.monotonic() < deadline:
            try:
                os.killpg(process.pid, 0)
            except ProcessLookupError:
                process.poll()
                return
            time.sleep(0.1)


def private_env(root):
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state")):
        env[name] = os.path.join(root, sub)
        os.makedirs(env[name], exist_ok=True)
    return env


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise RuntimeError(f"timed out waiting for {what}")


# --- one run of each -----------------------------------------------------------------------------

def run_qev(binary, renderer):
    from harness import QevApp
    import harness
    harness.BINARY = binary
    app = QevApp(start=False, env=renderer)
    watch = ScreenWatch(((SCREEN[0] - WIDGET[0]) // 2, (SCREEN[1] - WIDGET[1]) // 2, *WIDGET)).start()
    try:
        exec_at = time.time() * 1000
        app.start()
        timing = wait_for(lambda: app.try_eval("main", PAGE_TIMING) if app.window("main") else None, 30,
                          "the widget page")
        painted = watch.wait(30)
        time.sleep(SETTLE_S)
        one = group_memory_kib(app.process.pid)
        for label in ("widget-2", "widget-3"):
            app.invoke("main", "open_widget_window")
            wait_for(lambda: app.window(label) and app.try_eval(label, PAGE_TIMING), 30, label)
        time.sleep(SETTLE_S)
        three = group_memory_kib(app.process.pid)
        return {"exec": exec_at, "timing": timing, "painted": painted, "memory": one, "memory3": three}
    finally:
        watch.close()
        app.close()


NOTES_DRAWN = "return document.readyState === 'complete' && !!document.querySelector('#app .notes-window')"


SETTINGS_DRAWN = "return document.readyState === 'complete' && !!document.querySelector('#app .settings-window')"


def run_qev_with_notes(binary, renderer):
    """PSS and USS of the program with one widget and the notes window open, then with the settings
    window too, in a start of its own: a window closed before would leave in the web processes what it
    cost."""
    from harness import QevApp
    import harness
    harness.BINARY = binary
    with QevApp(env=renderer) as app:
        wait_for(lambda: app.window("main") and app.try_eval("main", PAGE_TIMING), 30, "the widget page")
        app.invoke("main", "open_notes_window")
        wait_for(lambda: app.window("notes") and app.try_eval("notes", NOTES_DRAWN), 30, "the notes window")
        time.sleep(SETTLE_S)
        notes = group_memory_kib(app.process.pid)
        app.invoke("main", "open_settings_window")
        wait_for(lambda: app.window("settings") and app.try_eval("settings", SETTINGS_DRAWN), 30,
                 "the settings window")
        time.sleep(SETTLE_S)
        return notes, group_memory_kib(app.process.pid)


# The kinds of window in the order each round opens them: the command, and a script true once drawn.
OPENINGS = (
    ("converter", "open_converter_window", "#app .converter-window"),
    ("notes", "open_notes_window", "#app .notes-window"),
    ("settings", "open_settings_window", "#app .settings-window"),
    ("about", "open_about_window", "#app > *"),
    ("widget", "open_widget_window", "#app > *"),
)
WATCHED_TOP = 200  # rows of a window watched for its first content: every kind shows text there


def open_once(app, label, command, selector):
    """Milliseconds from the widget page's call to the window's first frame with content on screen."""
    app.eval("main", "window.__benchCalled = null; setTimeout(() => { window.__benchCalled = "
                     "performance.timeOrigin + performance.now(); window.__QEV_BRIDGE__.invoke(%s, {}); }, 0); "
                     "return true" % json.dumps(command))
    return watch_opening(app, label, selector, lambda: app.eval("main", "return window.__benchCalled"))


# The way a user opens them: the widget's context menu, its entry chosen once read. The notes window
# comes first after the start, so that only its own menu can have started a process ahead for it.
MENU_OPENINGS = (
    ("notes", "Quản lý ghi chú", "#app .notes-window"),
    ("converter", "Chuyển đổi Dương/Âm", "#app .converter-window"),
)
MENU_READ_S = 0.5  # about the shortest a person takes to find an entry in a menu of fourteen


def open_through_menu(app, label, entry, selector):
    """Milliseconds from the choice of the widget menu's entry to the window's first frame with content."""
    from page_state import right_click
    widget = app.window("main")
    right_click(widget["x"] + widget["width"] // 2, widget["y"] + widget["height"] // 2)
    menu = wait_for(lambda: app.menu("main"), 30, "the widget's menu")
    index = next(i for i, item in enumerate(menu["items"]) if item and item.endswith(entry))
    time.sleep(MENU_READ_S)
    chosen = time.time() * 1000
    app.choose_menu_entry("main", index)
    return watch_opening(app, label, selector, lambda: chosen)


def watch_opening(app, label, selector, started):
    """From `started()` (epoch ms) to the first frame with content of window `label`, which is closed again."""
    window = wait_for(lambda: app.window(label), 30, f"the {label} window")
    watch = ScreenWatch((window["x"], window["y"], window["width"], min(window["height"], WATCHED_TOP))).start()
    try:
        painted = watch.wait(30)
    finally:
        watch.close()
    wait_for(lambda: app.try_eval(label, f"return !!document.querySelector({json.dumps(selector)})"), 30,
             f"the {label} page")
    called = started()
    app.eval(label, "setTimeout(() => void window.__QEV_BRIDGE__.invoke('plugin:window|close'), 50); return true")
    wait_for(lambda: app.window(label) is None, 30, f"the {label} window closed")
    time.sleep(1.0)  # its web process, if it had one, ends
    return None if painted is None else painted - called


@contextlib.contextmanager
def started_in_corner(binary, renderer):
    """The program with its widget in the screen's corner, drawn and settled."""
    from harness import QevApp, settings_data
    import harness
    harness.BINARY = binary
    with QevApp(env=renderer, data=settings_data({"layout": "day", "windowPosition": {"x": 0, "y": 0}})) as app:
        wait_for(lambda: app.window("main") and app.try_eval("main", PAGE_TIMING), 30, "the widget page")
        time.sleep(SETTLE_S)
        yield app


def run_qev_openings(binary, renderer, rounds):
    """Per kind, the opening time of every round, in one start."""
    times = {kind: [] for kind, _, _ in OPENINGS}
    with started_in_corner(binary, renderer) as app:
        for _ in range(rounds):
            for kind, command, selector in OPENINGS:
                label = "widget-2" if kind == "widget" else kind
                times[kind].append(open_once(app, label, command, selector))
    return times


def run_qev_menu_openings(binary, renderer, starts):
    """Per kind, the first opening through the widget's menu after each of `starts` starts."""
    times = {kind: [] for kind, _, _ in MENU_OPENINGS}
    for _ in range(starts):
        with started_in_corner(binary, renderer) as app:
            for kind, entry, selector in MENU_OPENINGS:
                times[kind].append(open_through_menu(app, kind, entry, selector))
        time.sleep(1.0)
    return times


def minibrowser_page(dist, folder):
    """The widget page in its frame, and the notes and settings pages, for MiniBrowser."""
    page_dir = os.path.join(folder, "page")
    shutil.copytree(dist, page_dir)
    stand_in = BRIDGE_STAND_IN.replace("@VERSION@", json.dumps(VERSION))
    for name in ("index.html", "notes.html", "settings.html"):
        path = os.path.join(page_dir, name)
        with open(path, encoding="utf-8") as file:
            html = file.read()
        html = re.sub(r'(src|href)="/', r'\1="./', html)
        html = html.replace("<head>", "<head>\n<script>" + stand_in + "</script>", 1)
        with open(path, "w", encoding="utf-8") as file:
            file.write(html)
    frame = os.path.join(page_dir, "frame.html")
    with open(frame, "w", encoding="utf-8") as file:
        file.write(FRAME_PAGE)
    return "file://" + frame, ["file://" + os.path.join(page_dir, name) for name in ("notes.html", "settings.html")]


class MiniBrowser:
    """MiniBrowser in a private profile, its console read line by line; `wait` waits for a line
    that holds a pattern and answers its match."""

    def __init__(self, url, root, renderer=None, tabs=()):
        env = dict(private_env(root), **SHELL_CHOICE, **(renderer or {}))
        self.lines = []
        self.arrived = threading.Condition()
        self.process = subprocess.Popen([MINIBROWSER, "--enable-write-console-messages-to-stdout=true",
                                         "--allow-file-access-from-file-urls=true", url, *tabs],
                                        env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        start_new_session=True)
        for stream in (self.process.stdout, self.process.stderr):
            threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            with self.arrived:
                self.lines.append(raw.decode("utf-8", "replace"))
                self.arrived.notify_all()

    def wait(self, pattern, timeout, seen=0):
        """The first match of `pattern` in the lines after the first `seen`, and how many lines there are."""
        def found():
            for number in range(seen, len(self.lines)):
                match = re.search(pattern, self.lines[number])
                if match:
                    return match, number + 1
            return None
        with self.arrived:
            if not self.arrived.wait_for(found, timeout=timeout):
                raise RuntimeError(f"MiniBrowser printed no {pattern!r}:\n" + "".join(self.lines[-20:]))
            return found()

    def close(self):
        end_group(self.process)


def run_minibrowser(url, root, renderer):
    watch = ScreenWatch((MINIBROWSER_VIEW[0], MINIBROWSER_VIEW[1], *WIDGET)).start()
    exec_at = time.time() * 1000
    browser = MiniBrowser(url, root, renderer)
    try:
        timing, _ = browser.wait(r"QEV-BENCH (\{.*)", 30)
        painted = watch.wait(30)
        time.sleep(SETTLE_S)
        return {"exec": exec_at, "timing": json.loads(timing.group(1)), "painted": painted,
                "memory": group_memory_kib(browser.process.pid)}
    finally:
        watch.close()
        browser.close()


def run_minibrowser_tabs(url, tabs, root, renderer):
    """PSS and USS of MiniBrowser holding the widget's frame, the notes and the settings page as tabs."""
    browser = MiniBrowser(url, root, renderer, tabs)
    try:
        seen = 0
        for _ in range(1 + len(tabs)):
            _, seen = browser.wait(r"QEV-BENCH (\{.*)", 60, seen)
        time.sleep(SETTLE_S)
        return group_memory_kib(browser.process.pid)
    finally:
        browser.close()


# --- the report --------------------------------------------------------------------------------

def since_exec(run, key):
    if key == "painted":
        return None if run["painted"] is None else run["painted"] - run["exec"]
    return run["timing"]["origin"] + run["timing"][key] - run["exec"]


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def ratios_to(values, bases):
    return [None if mine is None or not base else mine / base for mine, base in zip(values, bases)]


def ratios_text(ratios):
    return ", ".join("—" if r is None else f"{r:.2f}" for r in ratios)


def cell(value, unit):
    return "—" if value is None else f"{value:,.0f} {unit}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build-test"), help="the CMake build folder")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--openings", type=int, default=4, help="rounds of window openings per renderer")
    parser.add_argument("--menu-starts", type=int, default=3,
                        help="starts whose first openings go through the widget's menu, per renderer")
    parser.add_argument("--json", help="also write every run to this file")
    options = parser.parse_args()

    rerun_without_display(__file__, SCREEN)

    binary = os.path.abspath(os.path.join(options.build, "qev-calendar"))
    dist = os.path.abspath(os.path.join(options.build, "web-dist"))
    for needed in (binary, dist, MINIBROWSER):
        if not os.path.exists(needed):
            raise SystemExit(f"missing {needed}")

    work = tempfile.mkdtemp(prefix="qev-bench-")
    everything = {}
    try:
        url, tabs = minibrowser_page(dist, work)
        for renderer_name, renderer in RENDERERS:
            qev_runs, browser_runs = [], []
            for number in range(options.runs):
                # Alternate, so that neither program always starts on a warmer machine.
                for kind in ("qev", "browser") if number % 2 == 0 else ("browser", "qev"):
                    if kind == "qev":
                        notes, three_pages = run_qev_with_notes(binary, renderer)
                        qev_runs.append(dict(run_qev(binary, renderer), memory_notes=notes,
                                             memory_pages=three_pages))
                    else:
                        root = os.path.join(work, f"browser-{len(everything)}-{number}")
                        browser_runs.append(dict(run_minibrowser(url, root, renderer),
                                                 memory_pages=run_minibrowser_tabs(url, tabs, root + "-tabs",
                                                                                   renderer)))
                    time.sleep(1.0)
            openings = run_qev_openings(binary, renderer, options.openings) if options.openings > 0 else None
            menu_openings = (run_qev_menu_openings(binary, renderer, options.menu_starts)
                             if options.menu_starts > 0 else None)
            report(renderer_name, options.runs, qev_runs, browser_runs, openings, menu_openings)
            everything[renderer_name] = {"qev": qev_runs, "minibrowser": browser_runs, "openings": openings,
                                         "menu_openings": menu_openings}
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if options.json:
        with open(options.json, "w") as file:
            json.dump(everything, file, indent=2)


def report(renderer_name, runs, qev_runs, browser_runs, openings, menu_openings):

    rows = []
    for title, key, unit in (("exec → first script (domInteractive)", "interactive", "ms"),
                             ("exec → scripts run (DOMContentLoaded)", "dcl", "ms"),
                             ("exec → first paint (on screen)", "painted", "ms")):
        ours = median([since_exec(run, key) for run in qev_runs])
        theirs = median([since_exec(run, key) for run in browser_runs])
        rows.append((title, cell(ours, unit), cell(theirs, unit),
                     "—" if not ours or not theirs else f"{ours / theirs:.2f}"))

    def memory(runs, key, kind):
        return median([run[key][kind] / 1024 for run in runs])

    for title, kind in (("PSS, process tree", "pss"), ("USS, process tree", "uss")):
        ours, theirs = memory(qev_runs, "memory", kind), memory(browser_runs, "memory", kind)
        rows.append((title, cell(ours, "MiB"), cell(theirs, "MiB"), f"{ours / theirs:.2f}"))

    width = max(len(row[0]) for row in rows)
    print(f"\n{renderer_name}, both programs: {runs} runs each, medians; screen {SCREEN[0]}x{SCREEN[1]} "
          f"under {os.environ.get('DISPLAY')}; MiniBrowser shows the page at {WIDGET[0]} x {WIDGET[1]}")
    print(f"{'':{width}}  {'qev-calendar':>14}  {'MiniBrowser':>14}  {'ratio':>6}")
    for title, ours, theirs, ratio in rows:
        print(f"{title:{width}}  {ours:>14}  {theirs:>14}  {ratio:>6}")

    print("\nqev-calendar, one widget window, three, and one with the notes window (target: three ≤ 1.20 × one):")
    for title, kind in (("PSS", "pss"), ("USS", "uss")):
        one, three = memory(qev_runs, "memory", kind), memory(qev_runs, "memory3", kind)
        print(f"  {title}: one {one:,.0f} MiB, three {three:,.0f} MiB, three / one = {three / one:.2f}")
    for title, kind in (("PSS", "pss"), ("USS", "uss")):
        one, notes = memory(qev_runs, "memory", kind), memory(qev_runs, "memory_notes", kind)
        print(f"  {title}: one widget with the notes window open {notes:,.0f} MiB, / one = {notes / one:.2f}")
    print("\nthe widget, the notes and the settings window beside MiniBrowser with the three pages as tabs "
          "(target: at most 1.00 ×):")
    for title, kind in (("PSS", "pss"), ("USS", "uss")):
        ours, theirs = memory(qev_runs, "memory_pages", kind), memory(browser_runs, "memory_pages", kind)
        print(f"  {title}: {ours:,.0f} MiB against {theirs:,.0f} MiB, {ours / theirs:.2f} ×")
    for title, runs, key in (("qev-calendar, one widget", qev_runs, "memory"),
                             ("qev-calendar, three widgets", qev_runs, "memory3"),
                             ("qev-calendar, one widget and the notes window", qev_runs, "memory_notes"),
                             ("qev-calendar, the widget, notes and settings windows", qev_runs, "memory_pages"),
                             ("MiniBrowser", browser_runs, "memory"),
                             ("MiniBrowser, three tabs", browser_runs, "memory_pages")):
        names = sorted({name for run in runs for name in run[key]["by_name"]})
        parts = [f"{name} {median([run[key]['by_name'].get(name, 0) / 1024 for run in runs]):,.0f}" for name in names]
        print(f"  PSS by process (MiB), {title}: " + ", ".join(parts))
    paint_ratio = rows[2][3]
    print(f"start-up target: first paint within 1.10 × MiniBrowser's; measured {paint_ratio}")
    if openings:
        print("\nopening a window from the widget, to its first frame on screen (ms; the ratio is to the "
              "converter's of the same round; target for the notes window: at most 1.30 ×):")
        for kind, values in openings.items():
            ratios = ratios_to(values, openings["converter"])
            print(f"  {kind:9} first after the start {cell(values[0], 'ms')} ({ratios[0] or 0:.2f} ×); "
                  f"then {', '.join(cell(value, 'ms') for value in values[1:])}; "
                  f"ratios {ratios_text(ratios)}")

    if menu_openings:
        print(f"\nthe first opening after a start through the widget's menu, its entry chosen {MENU_READ_S} s after "
              "the menu showed, to the window's first frame on screen (ms; target for the notes window: at most "
              "1.30 × the converter's of the same start):")
        for kind, values in menu_openings.items():
            print(f"  {kind:9} {', '.join(cell(value, 'ms') for value in values)}")
        print(f"  ratios    {ratios_text(ratios_to(menu_openings['notes'], menu_openings['converter']))}")


if __name__ == "__main__":
    main()
