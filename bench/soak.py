#!/usr/bin/env python3
"""A long soak of the page-to-shell answer path: many calls from three windows at once, then many
position saves by real drags of the widget's handle.

    python3 bench/soak.py [--build build-test] [--calls 1000000] [--drags 10000]

Needs a build with the test control channel (-DQEV_TEST_CONTROL=ON). Without a display the script
runs itself under xvfb-run and dbus-run-session, with openbox for the drags. Every run gets fresh
temporary HOME and XDG folders.

The calls are split over the windows main, widget-2 and widget-3, each page running its share in a
loop: mostly `plugin:app|version`, every tenth `load_app_settings` (the settings of a widget in use,
about 400 characters), every thousandth that of a settings file that also holds a 100 KB text, and
every 5 000th an update that writes such an answer. Every answer is compared with what it must be.
Reported: calls, wall time, calls per second, wrong answers, and the program's memory (PSS over its
process group) at the start and the end. The drags move the widget by its handle with xdotool;
each one waits until the page has saved the new place (its save delay is 300 ms), and reported
are the saves, the time and whether the saved place is the window's place.
"""

import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))

from virtual_display import rerun_without_display  # noqa: E402
from process_memory import group_memory_kib  # noqa: E402

WINDOWS = ["main", "widget-2", "widget-3"]
SETTINGS = {"theme": "dark", "layout": "month", "autoStart": True, "locked": False, "clickThrough": False,
            "notes": {"globalRemindDaysBefore": 1, "notificationEnabled": True},
            "windowPosition": {"x": 40, "y": 40},
            "widgets": {"main": {"layout": "month", "windowPosition": {"x": 40, "y": 40}},
                        "widget-2": {"layout": "day", "windowPosition": {"x": 480, "y": 40}, "locked": False},
                        "widget-3": {"layout": "compact", "windowPosition": {"x": 760, "y": 40}}}}
BIG = 100_000

CALL_LOOP = """
const share = %d, label = %s, big = 'q'.repeat(%d);
const bridge = window.__QEV_BRIDGE__, version = await bridge.invoke('plugin:app|version');
const small = JSON.stringify(await bridge.invoke('load_app_settings'));
window.__soak = {settled: 0, wrong: 0, error: null, finished: false};
(async () => {
  for (let i = 1; i <= share; i++) {
    try {
      if (i %% 5000 === 0) {
        const answer = await bridge.invoke('update_app_settings', {patch: {['big-' + label]: big}});
        if (answer['big-' + label] !== big) window.__soak.wrong++;
      } else if (i %% 1000 === 0) {
        const answer = await bridge.invoke('load_app_settings');
        if (typeof answer !== 'object' || answer.theme !== 'dark') window.__soak.wrong++;
      } else if (i %% 10 === 0) {
        // The windows' long values come in at their 5 000th call; the rest stays as it was.
        const answer = await bridge.invoke('load_app_settings');
        const bigs = Object.keys(answer).filter((key) => key.startsWith('big-'));
        if (bigs.some((key) => answer[key] !== big)) window.__soak.wrong++;
        for (const key of bigs) delete answer[key];
        if (JSON.stringify(answer) !== small) window.__soak.wrong++;
      } else if (await bridge.invoke('plugin:app|version') !== version) {
        window.__soak.wrong++;
      }
    } catch (error) {
      window.__soak.wrong++;
      window.__soak.error = String(error);
    }
    window.__soak.settled = i;
  }
  window.__soak.finished = true;
})();
return version"""


def soak_calls(QevApp, calls):
    from harness import settings_data
    share = calls // len(WINDOWS)
    with QevApp(data=settings_data(SETTINGS)) as app:
        for label in WINDOWS:
            app.wait_for_page(label, timeout=40)
        time.sleep(2)
        pss_start = group_memory_kib(app.process.pid)["pss"]
        started = time.monotonic()
        states = {}
        try:
            for label in WINDOWS:
                app.eval(label, CALL_LOOP % (share, json.dumps(label), BIG))
            while True:
                states = {label: app.eval(label, "return window.__soak") for label in WINDOWS}
                if all(state["finished"] for state in states.values()):
                    break
                time.sleep(1)
        except (AssertionError, OSError) as error:
            settled = sum(state["settled"] for state in states.values())
            return {"calls": settled, "crashed": f"after about {settled} calls, exit {app.process.poll()}: {error}"}
        elapsed = time.monotonic() - started
        settled = sum(state["settled"] for state in states.values())
        return {"calls": settled, "seconds": round(elapsed, 1), "calls_per_second": round(settled / elapsed),
                "wrong": sum(state["wrong"] for state in states.values()),
                "errors": [state["error"] for state in states.values() if state["error"]],
                "pss_start_mb": round(pss_start / 1024, 1),
                "pss_end_mb": round(group_memory_kib(app.process.pid)["pss"] / 1024, 1),
                "alive": app.process.poll() is None}


def soak_drags(QevApp, drags):
    from harness import start_window_manager, wait_until, x_tool
    from test_widget_life import client_point, drag
    manager = start_window_manager()
    try:
        with QevApp() as app:
            app.wait_for_page("main")
            wait_until(lambda: app.eval("main", "return document.querySelector('.drag-handle') !== null"))
            time.sleep(1)
            started = time.monotonic()
            saved = 0
            try:
                for number in range(drags):
                    before = app.window("main")
                    # Back and forth over the screen, a new place every time.
                    offset = (40 + number % 7 * 10, 30) if number % 2 == 0 else (-40 - (number - 1) % 7 * 10, -30)
                    drag(client_point(app, "main", ".drag-handle"), offset)
                    place = wait_until(lambda: (lambda w: (w["x"], w["y"]) if (w["x"], w["y"]) != (before["x"], before["y"])
                                                else None)(app.window("main")), timeout=5, message="the move")
                    wait_until(lambda: (lambda p: p and (p["x"], p["y"]) == place)(
                        json.loads(app.read_data("settings.json"))["settings"].get("windowPosition")),
                        timeout=5, message="the place saved")
                    saved += 1
            except (AssertionError, OSError) as error:
                return {"saves": saved, "crashed": f"after {saved} saves, exit {app.process.poll()}: {error}"}
            return {"saves": saved, "seconds": round(time.monotonic() - started, 1), "alive": app.process.poll() is None}
    finally:
        manager.terminate()
        manager.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build-test"), help="the CMake build folder")
    parser.add_argument("--calls", type=int, default=1_000_000)
    parser.add_argument("--drags", type=int, default=10_000)
    options = parser.parse_args()

    rerun_without_display(__file__)

    os.environ["QEV_BINARY"] = os.path.abspath(os.path.join(options.build, "qev-calendar"))
    from harness import QevApp
    if options.calls:
        print("calls:", json.dumps(soak_calls(QevApp, options.calls)), flush=True)
    if options.drags:
        print("drags:", json.dumps(soak_drags(QevApp, options.drags)), flush=True)


if __name__ == "__main__":
    main()
