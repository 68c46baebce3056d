"""The web process started ahead for the next notes or settings window (as the widget's menu opens, and as
such a window closes), and the window built ahead, hidden, as its opening waits: a window finds either gone
or taken by another window and still opens, in a process of its own, and nothing is left waiting once the
windows have opened. None is started with the program, nor as it ends."""

import time
import unittest

from harness import DesktopTestCase, QevApp, start_window_manager, wait_until
from page_state import DRAWN, right_click, wait_drawn
from test_web_process_end import web_process_of, web_processes
from test_window_independence import BUSY

PAGES = {"notes": "#app .notes-window", "settings": "#app .settings-window"}


def spare_waits(app):
    return app.request(op="spare")["result"]


def answers_while_busy(app, busy, other):
    """Whether the page of `other` runs a script while the page of `busy` is held by a long one (of a
    few seconds, from a moment after it is asked for): it cannot when the two share a web process."""
    app.eval(busy, BUSY)
    stamps = []
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        stamps.append(app.eval(other, "return Date.now()"))
        time.sleep(0.1)
    began, ended = wait_until(lambda: app.try_eval(busy, "return window.__qevBusy"), timeout=60,
                              message=f"the long script in {busy}")
    return any(began < stamp < ended for stamp in stamps)


def open_menu_and_dismiss(app):
    widget = app.window("main")
    right_click(widget["x"] + 130, widget["y"] + 40)
    wait_until(lambda: app.menu("main"), message="the widget's menu")
    app.choose_menu_entry("main", -1)


def gone_before_the_opening(app):
    open_menu_and_dismiss(app)
    assert spare_waits(app), "the widget's menu starts a spare"
    app.request(op="end_spare")
    wait_until(lambda: not spare_waits(app), message="the ended spare dropped")
    app.invoke("main", "open_notes_window")
    return ["notes"]


def gone_while_the_opening_waits(app):
    app.invoke("main", "open_settings_window")
    app.request(op="end_spare")
    return ["settings"]


def both_gone_while_their_openings_wait(app):
    app.invoke("main", "open_notes_window")
    app.invoke("main", "open_settings_window")
    app.request(op="end_spare")
    return ["notes", "settings"]


def opened_again_after_closing(app):
    app.invoke("main", "open_notes_window")
    wait_drawn(app, "notes", PAGES["notes"])
    app.eval("notes", "setTimeout(() => void window.__QEV_BRIDGE__.invoke('plugin:window|close'), 50); return true")
    wait_until(lambda: app.window("notes") is None, message="the notes window closed")
    app.invoke("main", "open_notes_window")
    return ["notes"]


def taken_by_the_window_opened_just_before(app):
    open_menu_and_dismiss(app)
    app.invoke("main", "open_notes_window")
    app.invoke("main", "open_settings_window")
    return ["notes", "settings"]


class AWindowWhoseSpareWebProcessIsInUseOrGone(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_still_opens_in_a_process_of_its_own(self):
        for case in (gone_before_the_opening, gone_while_the_opening_waits, both_gone_while_their_openings_wait,
                     taken_by_the_window_opened_just_before, opened_again_after_closing):
            with self.subTest(case.__name__), QevApp() as app:
                wait_drawn(app, "main", DRAWN["widget"])
                opened = case(app)
                for label in opened:
                    wait_drawn(app, label, PAGES[label])
                for label in opened:
                    self.assertTrue(answers_while_busy(app, label, "main"), f"the widget held up by {label}")
                if len(opened) == 2:
                    self.assertTrue(answers_while_busy(app, *opened), "the two windows in one process")
                self.assertFalse(spare_waits(app), "a spare left waiting")


def close_window(app, label):
    app.eval(label, "setTimeout(() => void window.__QEV_BRIDGE__.invoke('plugin:window|close'), 50); return true")
    wait_until(lambda: app.window(label) is None, message=f"the {label} window closed")


class AClosedWindowLeavesASpare(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_the_next_opening_takes_it_and_still_runs_apart(self):
        with QevApp() as app:
            wait_drawn(app, "main", DRAWN["widget"])
            self.assertFalse(spare_waits(app), "a spare started with the program")
            widget_process = web_process_of(app, "main")
            app.invoke("main", "open_notes_window")
            wait_drawn(app, "notes", PAGES["notes"])
            notes_process = web_process_of(app, "notes")
            close_window(app, "notes")
            wait_until(lambda: spare_waits(app), message="a spare after the close")
            wait_until(lambda: notes_process not in web_processes(app), message="the closed window's process gone")
            spare = wait_until(lambda: set(web_processes(app)) - {widget_process},
                               message="the spare's process")
            app.invoke("main", "open_notes_window")
            wait_drawn(app, "notes", PAGES["notes"])
            self.assertFalse(spare_waits(app), "the spare left waiting")
            self.assertEqual({web_process_of(app, "notes")}, spare)
            self.assertTrue(answers_while_busy(app, "notes", "main"), "the widget held up by the notes window")

    def test_none_is_started_as_the_program_ends(self):
        with QevApp() as app:
            wait_drawn(app, "main", DRAWN["widget"])
            for label in PAGES:
                app.invoke("main", f"open_{label}_window")
                wait_drawn(app, label, PAGES[label])
            before = set(web_processes(app))
            app.fire("main", "void window.__QEV_BRIDGE__.invoke('exit_app'); return true")
            seen = set()
            while app.process.poll() is None:
                seen.update(web_processes(app))
            self.assertLessEqual(seen, before, "a web process started as the program ended")
            self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
