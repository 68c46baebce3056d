"""Windows whose web process ends without being asked, killed as the kernel's out-of-memory killer ends
it: the page comes back by itself, its reminders are raised once, and a page that keeps ending waits
behind a notice of the shell's own for the user to load it again."""

import datetime
import json
import os
import signal
import time
import unittest

from harness import QevApp, stored_notes, wait_until
from page_state import pointer_to
from test_notes_store import notes_module, open_notes_window, run_notes
from test_notifications import NotificationServer, reminder_note
from test_wall_clock import CLOCK_SKEW, FakeClock, at, holds_for

WEB_PROCESS = "WebKitWebProces"  # /proc/<pid>/comm keeps 15 characters
TICKS = os.sysconf("SC_CLK_TCK")
DAY = datetime.date(2025, 6, 10)
# The reminder's time, and the start of the program's clock: a minute to kill and reload before it.
DUE = at(DAY, 10, 0)
START = at(DAY, 9, 59)
NOTICE = "Trang đã dừng đột ngột nhiều lần."


def process_stat(pid):
    """The fields of /proc/<pid>/stat after the command's name, or None once the process is gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as file:
            return file.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return None


def web_processes(app):
    """The live web processes of the program: its process group's WebKitWebProcess members."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/comm", encoding="utf-8") as file:
                if file.read().strip() != WEB_PROCESS:
                    continue
        except OSError:
            continue
        fields = process_stat(name)
        # state, ppid, pgrp: a zombie has ended already.
        if fields and int(fields[2]) == app.process.pid and fields[0] != "Z":
            found.append(int(name))
    return found


def cpu_ticks(pid):
    fields = process_stat(pid)
    return int(fields[11]) + int(fields[12]) if fields else 0


def web_process_of(app, label):
    """The web process that runs the page of `label`: the one that works while that page spins. WebKit
    names no process of a view; several windows share one, and a spare one may wait for the next. On a
    busy machine the page gets a share of a core only, so it spins until one process stands out."""
    start = {pid: cpu_ticks(pid) for pid in web_processes(app)}
    assert start, "no web process runs"
    for _ in range(8):
        app.eval(label, "const end = Date.now() + 2000; while (Date.now() < end) {} return true")
        gains = sorted(((cpu_ticks(pid) - ticks, pid) for pid, ticks in start.items()), reverse=True)
        runner_up = gains[1][0] if len(gains) > 1 else 0
        if gains[0][0] >= TICKS * 0.4 and gains[0][0] > 2 * runner_up:
            return gains[0][1]
    raise AssertionError(f"no one process ran the page: {gains}")


def kill_page_process(app, label):
    """Kills the web process of `label` as the out-of-memory killer would; answers its pid."""
    pid = web_process_of(app, label)
    app.eval(label, "window.__qevEnded = true; return true")
    os.kill(pid, signal.SIGKILL)
    wait_until(lambda: pid not in web_processes(app), message="the killed process gone")
    return pid


def page_is_new(app, label, selector):
    """The window shows a page started after the kill, drawn as far as `selector`."""
    return app.try_eval(label, f"""return document.readyState === 'complete' && !!window.__QEV_BRIDGE__ &&
                                          !window.__qevEnded && !!document.querySelector({json.dumps(selector)})""")


def wait_back(app, label, selector="#app:not([aria-busy]) > *"):
    wait_until(lambda: page_is_new(app, label, selector), timeout=60, interval=0.2, message=f"the page of {label} back")


def place(window):
    return {key: window[key] for key in ("x", "y", "width", "height")}


class AWidgetWithAReminder(unittest.TestCase):
    def start(self):
        server = NotificationServer()
        self.addCleanup(server.close)
        clock = FakeClock(START)
        self.addCleanup(clock.close)
        note = reminder_note("meeting", "Họp tổ", DAY, "10:00")
        app = QevApp(env=clock.env, data={"notes.json": json.dumps({"notes": [note]})})
        self.addCleanup(app.close)
        app.wait_for_widget("main")
        return app, server, clock

    def raised(self, server):
        return [shown["summary"] for shown in server.shown()]

    def marks(self, app):
        return json.loads(app.read_data("notes.json"))["notes"][0]["remind"]["notified"]

    def assert_raised_once(self, app, server, clock, not_before):
        wait_until(lambda: self.raised(server), timeout=120, interval=0.2, message="the reminder raised")
        self.assertGreaterEqual(clock.now(), not_before - CLOCK_SKEW)
        wait_until(lambda: self.marks(app) == {"2025-06-10": True}, message="the reminder's mark stored")
        # Time and a focus for a second raising, which must not come.
        app.eval("main", "window.dispatchEvent(new Event('focus')); return true")
        holds_for(lambda: len(server.shown()) == 1, 12, "the reminder raised again")
        self.assertEqual(self.raised(server), ["QEV Dovuzova - Họp tổ"])

    def test_the_widget_comes_back_where_it_was_and_raises_the_reminder_due_after_the_end_at_its_time(self):
        app, server, clock = self.start()
        # The converter shares the widget's web process: the one kill ends both pages.
        ok, answer = app.invoke("main", "open_converter_window")
        self.assertTrue(ok, answer)
        app.wait_for_page("converter")
        app.eval("converter", "window.__qevEnded = true; return true")
        before = place(app.window("main"))
        killed = kill_page_process(app, "main")
        wait_back(app, "main")
        wait_back(app, "converter", "body *")
        self.assertLess(clock.now(), DUE, "the page came back after the reminder's time: nothing was tried")
        self.assertNotIn(killed, web_processes(app))
        self.assertEqual(place(app.window("main")), before)
        for label in ("main", "converter"):
            self.assertIn(f"[QEV] the web process of window `{label}` ended (crashed): its page is loaded again",
                          app.stderr_text())
        self.assertEqual(server.shown(), [])
        self.assert_raised_once(app, server, clock, DUE)

    def test_a_page_that_keeps_ending_waits_behind_a_notice_and_its_reminder_waits_with_it(self):
        app, server, clock = self.start()
        for _ in range(2):
            kill_page_process(app, "main")
            wait_back(app, "main")
        kill_page_process(app, "main")
        notice = wait_until(lambda: app.request(op="page_notice", label="main")["result"],
                            message="the notice in place of the page")
        self.assertEqual((notice["text"], notice["button"]), (NOTICE, "Tải lại"))
        log = app.stderr_text()
        self.assertIn("[QEV] the web process of window `main` ended (crashed), 3 times within a minute", log)
        self.assertIn("the window's reminders wait until it is loaded", log)

        # Nothing loads it again by itself, not past the reminder's time either.
        if clock.now() < DUE + CLOCK_SKEW:
            time.sleep((DUE + CLOCK_SKEW - clock.now()).total_seconds())
        holds_for(lambda: not page_is_new(app, "main", "#app > *") and app.request(
            op="page_notice", label="main")["result"], 5, "the page loaded again without being asked")
        self.assertEqual(server.shown(), [])

        # The user's click loads it; the reminder whose time passed meanwhile is raised then, once.
        notice = app.request(op="page_notice", label="main")["result"]
        pointer_to(notice["x"] + notice["width"] // 2, notice["y"] + notice["height"] // 2, "click", "1")
        wait_back(app, "main")
        self.assertIsNone(app.request(op="page_notice", label="main")["result"])
        self.assert_raised_once(app, server, clock, DUE)


class TheNotesWindow(unittest.TestCase):
    @staticmethod
    def count_shown(app, awaited):
        """The count the window shows once it is `awaited`, or the last one it showed."""
        read = lambda: app.try_eval("notes", "return document.querySelector('[data-notes-count]')?.textContent")
        try:
            wait_until(lambda: read() == awaited, timeout=20, interval=0.2)
        except AssertionError:
            pass
        return read()

    def test_it_comes_back_with_what_the_file_holds_and_its_menu_entry_brings_a_working_window(self):
        app = QevApp()
        self.addCleanup(app.close)
        app.wait_for_widget("main")
        open_notes_window(app)
        module = notes_module(app)
        run_notes(app, "notes", module, "await notes.loadNotes(); return true")
        # Adds, one after the other, that the kill cuts short.
        app.eval("notes", f"""
            const notes = await import({json.dumps(module)});
            (async () => {{
              for (let i = 0; i < 400; i += 1) await notes.addNote({{ id: `n-${{i}}`, title: `Ghi chú ${{i}}` }});
            }})();
            return true""")
        wait_until(lambda: len(stored_notes(app)) >= 5, message="some adds stored")
        before = place(app.window("notes"))
        kill_page_process(app, "notes")
        wait_back(app, "notes", "[data-notes-count]")
        self.assertEqual(place(app.window("notes")), before)

        stored = stored_notes(app)
        self.assertEqual([note["id"] for note in stored], [f"n-{i}" for i in range(len(stored))])
        self.assertEqual(self.count_shown(app, f"{len(stored)} ghi chú đang hoạt động"),
                         f"{len(stored)} ghi chú đang hoạt động")
        # The widget's menu entry "Quản lý ghi chú" asks for the window: the one it finds works.
        ok, answer = app.invoke("main", "open_notes_window")
        self.assertTrue(ok, answer)
        run_notes(app, "notes", module, "await notes.addNote({ id: 'after', title: 'Sau khi dừng' }); return true")
        wait_until(lambda: stored_notes(app)[-1]["id"] == "after",
                   message="a note added after the end stored")
        self.assertEqual(self.count_shown(app, f"{len(stored) + 1} ghi chú đang hoạt động"),
                         f"{len(stored) + 1} ghi chú đang hoạt động")

    def test_a_notes_window_that_keeps_ending_is_loaded_again_by_its_menu_entry(self):
        app = QevApp()
        self.addCleanup(app.close)
        app.wait_for_widget("main")
        open_notes_window(app)
        for _ in range(2):
            kill_page_process(app, "notes")
            wait_back(app, "notes", "[data-notes-count]")
        kill_page_process(app, "notes")
        wait_until(lambda: app.request(op="page_notice", label="notes")["result"], message="the notice")
        line = app.stderr_text().split("window `notes` ended (crashed), 3 times")[1].split("\n")[0]
        self.assertNotIn("reminders", line)
        # "Quản lý ghi chú" asks for the window the user sees stopped: it loads it.
        ok, answer = app.invoke("main", "open_notes_window")
        self.assertTrue(ok, answer)
        wait_back(app, "notes", "[data-notes-count]")
        self.assertIsNone(app.request(op="page_notice", label="notes")["result"])


if __name__ == "__main__":
    unittest.main()
