"""One window's alert or long script holds up no other window: while the notes window shows an alert the
widget's timers go on, its drag handle moves it and its reminder is raised at its minute; and a long
script or an alert in one window leaves the timers and the frames of the others running."""

import datetime
import json
import time
import unittest

from harness import DesktopTestCase, QevApp, start_window_manager, wait_until, x_tool
from page_state import DRAWN, now_ms, wait_drawn
from test_notes_store import notes_module, run_notes
from test_notifications import NotificationServer
from test_widget_life import client_point, drag

NOTES_PAGE = "#app .notes-window"
SETTINGS_PAGE = "#app .settings-window"
# A page that stood still for longer than this was held up by another window.
LONGEST_GAP_MS = 2000
BLOCK_SECONDS = 4

# Stamps of the page's own clock, every 100 ms, and of each frame it draws, kept by the page until read.
TICKER = """
    window.__qevTicks = [];
    window.__qevFrames = [];
    clearInterval(window.__qevTicker);
    window.__qevTicker = setInterval(() => window.__qevTicks.push(Date.now()), 100);
    cancelAnimationFrame(window.__qevFrame);
    const frame = () => {
      window.__qevFrames.push(Date.now());
      window.__qevFrame = requestAnimationFrame(frame);
    };
    window.__qevFrame = requestAnimationFrame(frame);
    return true"""

# A script that keeps the page busy for a few seconds, started after this request has answered; the page
# keeps when it began and ended.
BUSY = """
    window.__qevBusy = null;
    setTimeout(() => {
      const began = Date.now();
      while (Date.now() < began + %d) {}
      window.__qevBusy = [began, Date.now()];
    }, 200);
    return true""" % (BLOCK_SECONDS * 1000)

# The box holds the page's script, so it is raised after this request has answered.
ALERT = "setTimeout(() => alert(%s), 200); return true"


def longest_gap(app, label, since, until):
    """The longest time between `since` and `until` (ms) in which the page of `label` stamped no tick of
    its clock, or drew no frame."""
    gaps = []
    for stamps in app.eval(label, "return [window.__qevTicks, window.__qevFrames]"):
        points = [since, *(stamp for stamp in stamps if since <= stamp <= until), until]
        gaps.append(max(later - earlier for earlier, later in zip(points, points[1:])))
    return max(gaps)


def open_alert(app, label, message):
    app.eval(label, ALERT % json.dumps(message))
    wait_until(lambda: (app.request(op="dialog", label=label)["result"] or {}).get("visible"),
               message=f"the alert over {label}")
    return now_ms()


def answer_alert(app, label):
    app.request(op="dialog_answer", label=label, accept=True)
    wait_until(lambda: app.request(op="dialog", label=label)["result"] is None, message=f"the alert over {label} gone")


def next_minute(lead_seconds):
    """The first whole minute at least `lead_seconds` from now."""
    moment = datetime.datetime.now() + datetime.timedelta(seconds=lead_seconds + 60)
    return moment.replace(second=0, microsecond=0)


class AnAlertInTheNotesWindow(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_the_widget_ticks_drags_and_raises_its_reminder_at_its_minute_meanwhile(self):
        server = NotificationServer()
        self.addCleanup(server.close)
        app = QevApp()
        self.addCleanup(app.close)
        wait_drawn(app, "main", DRAWN["widget"])
        app.invoke("main", "open_notes_window")
        wait_drawn(app, "notes", NOTES_PAGE)
        # Both windows open centred: the notes window goes aside, so that the widget's handle can be reached.
        widget = app.window("main")
        x_tool("xdotool", "windowmove", str(app.window("notes")["xid"]), str(widget["x"] + widget["width"] + 20), "0")
        module = notes_module(app)
        app.eval("main", TICKER)

        due = next_minute(lead_seconds=15)
        remind = {"enabled": True, "daysBefore": 0, "timeOfDay": due.strftime("%H:%M"), "notified": {}}
        run_notes(app, "main", module, f"""
            await notes.addNote({{ id: 'due', title: 'Họp lớp', anchor: 'solar', repeat: 'none',
                                   date: {{ day: {due.day}, month: {due.month}, year: {due.year} }},
                                   remind: {json.dumps(remind)} }});
            return true""")
        since = open_alert(app, "notes", "Không lưu được ghi chú.\nỔ đĩa đã đầy.")

        at_new_place = lambda: ((app.window("main")["x"], app.window("main")["y"])
                                == (widget["x"] - 100, widget["y"] + 50))
        drag(client_point(app, "main", ".drag-handle"), (-100, 50), arrived=at_new_place)

        wait_until(server.shown, timeout=(due - datetime.datetime.now()).total_seconds() + 60,
                   message="the reminder raised")
        raised = datetime.datetime.now()
        self.assertEqual(app.request(op="dialog", label="notes")["result"]["kind"], "alert",
                         "the alert still open as the reminder was raised")
        until = now_ms()
        answer_alert(app, "notes")

        self.assertEqual([shown["summary"] for shown in server.shown()], ["QEV Dovuzova - Họp lớp"])
        self.assertEqual(raised.replace(second=0, microsecond=0), due, "raised at its minute")
        self.assertLessEqual(longest_gap(app, "main", since, until), LONGEST_GAP_MS)


def block_with_script(app, label):
    app.eval(label, BUSY)
    # Answered once the script has run: the request waits behind it.
    return wait_until(lambda: app.eval(label, "return window.__qevBusy"), message=f"the long script in {label}")


def block_with_alert(app, label):
    since = open_alert(app, label, "Không lưu được cài đặt.")
    time.sleep(BLOCK_SECONDS)
    until = now_ms()
    answer_alert(app, label)
    return since, until


class LongWorkInOneWindow(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_leaves_the_timers_of_another_window_running(self):
        # what holds up a window, the window held, the window watched
        cases = (
            (block_with_script, "notes", "main"),
            (block_with_script, "main", "notes"),
            (block_with_alert, "settings", "main"),
            (block_with_alert, "notes", "main"),
            (block_with_alert, "notes", "settings"),
            (block_with_alert, "settings", "notes"),
        )
        app = QevApp()
        self.addCleanup(app.close)
        wait_drawn(app, "main", DRAWN["widget"])
        app.invoke("main", "open_notes_window")
        wait_drawn(app, "notes", NOTES_PAGE)
        app.invoke("main", "open_settings_window")
        wait_drawn(app, "settings", SETTINGS_PAGE)
        # Apart, so that no window hides another whole: a page out of sight draws no frames.
        places = {"main": (0, 0), "notes": (270, 0), "settings": (650, 200)}
        for label, (x, y) in places.items():
            x_tool("xdotool", "windowmove", str(app.window(label)["xid"]), str(x), str(y))
            wait_until(lambda: (app.window(label)["x"], app.window(label)["y"]) == (x, y), message=f"{label} moved")
        for block, held, watched in cases:
            with self.subTest(block.__name__, held=held, watched=watched):
                app.eval(watched, TICKER)
                since, until = block(app, held)
                self.assertLessEqual(longest_gap(app, watched, since, until), LONGEST_GAP_MS)


if __name__ == "__main__":
    unittest.main()
