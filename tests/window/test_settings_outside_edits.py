"""settings.json changed by another program while the widget and the settings window are open (renamed
over the file, or written in place): both windows show the file as it now is and neither writes it back;
a file left unreadable is told in the settings window and left byte for byte."""

import json
import os
import time
import unittest

from harness import DesktopTestCase, start_window_manager, wait_until
from page_state import answer_alert, start_drawn, wait_drawn
from test_notes_outside_edits import write_outside

SETTINGS_PAGE = "#app .settings-window"
START = {"layout": "day", "theme": "light", "notes": {"globalRemindDaysBefore": 1, "notificationEnabled": True}}
WIDGET_SHOWS = """
    return { card: document.querySelector('#app > *')?.className ?? null,
             theme: document.documentElement.getAttribute('data-theme'),
             locked: document.documentElement.classList.contains('is-locked') };"""
SETTINGS_SHOWS = """
    return { theme: document.documentElement.getAttribute('data-theme'),
             reminders: document.querySelector('[data-field="notification-enabled"]').checked,
             state: document.querySelector('.settings-row div span').textContent };"""


def write_settings(app, text, in_place):
    """Writes settings.json as another program would."""
    return write_outside(app, text, in_place, name="settings.json")


def file_state(app):
    path = os.path.join(app.data_dir, "settings.json")
    with open(path, "rb") as file:
        return os.stat(path).st_ino, os.stat(path).st_mtime_ns, file.read()


def assert_left_alone(test, app, text, seconds=2.5):
    """Several looks at the file later, it still holds `text` as written, in the same file."""
    before = file_state(app)
    test.assertEqual(before[2], text)
    time.sleep(seconds)
    test.assertEqual(file_state(app), before)


def started_with_settings_window(test):
    app = start_drawn(test, START)
    test.assertEqual(app.invoke("main", "open_settings_window"), (True, None))
    wait_drawn(app, "settings", SETTINGS_PAGE)
    # The pages' start-up writes are over once the file stays as it is for a while.
    def settled():
        now = file_state(app)
        time.sleep(1)
        return file_state(app) == now
    wait_until(settled, timeout=30, message="the start-up writes done")
    return app


class SettingsOutsideEdits(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_the_widget_and_the_settings_window_follow_an_outside_edit_and_never_write_it_back(self):
        # Not the program's own text form (other indent, keys unsorted, a key it does not know), so any
        # write back would show.
        edited = {"other": [1, 2], "settings": {"theme": "dark", "layout": "month", "locked": True,
                                                "notes": {"notificationEnabled": False, "globalRemindDaysBefore": 1}}}
        for in_place in (False, True):
            with self.subTest("written in place" if in_place else "renamed over the file"):
                app = started_with_settings_window(self)
                self.assertEqual(app.eval("main", WIDGET_SHOWS), {"card": "day-card", "theme": "light", "locked": False})
                text = json.dumps(edited, indent=4).encode()
                write_settings(app, text, in_place)
                wait_until(lambda: app.eval("main", WIDGET_SHOWS) == {"card": "month-card", "theme": "dark",
                                                                     "locked": True},
                           timeout=10, message="the widget showing the file")
                wait_until(lambda: app.eval("settings", SETTINGS_SHOWS) == {"theme": "dark", "reminders": False,
                                                                           "state": "Đang tắt"},
                           timeout=10, message="the settings window showing the file")
                assert_left_alone(self, app, text)
                for label in ("settings", "main"):
                    self.assertIsNone(app.request(op="dialog", label=label)["result"], label)
                app.close()

    def test_an_outside_edit_that_leaves_the_file_unreadable_is_told_once_and_left_as_it_is(self):
        app = started_with_settings_window(self)
        path = os.path.join(app.data_dir, "settings.json")
        cut = b'{"settings": {"theme": "da'
        write_settings(app, cut, in_place=True)
        lines = answer_alert(app, "settings")["message"].split("\n")
        self.assertEqual(lines[0], "Không mở được file cài đặt.")
        self.assertTrue(lines[1].startswith(f"{path}: parse error"), lines[1])
        assert_left_alone(self, app, cut)
        # Told once, and the widget goes on showing what it showed.
        self.assertIsNone(app.request(op="dialog", label="settings")["result"])
        self.assertEqual(app.eval("main", WIDGET_SHOWS), {"card": "day-card", "theme": "light", "locked": False})

        # Once it reads again, it is taken up, still without a write.
        repaired = json.dumps({"settings": {"theme": "dark"}}).encode()
        write_settings(app, repaired, in_place=False)
        wait_until(lambda: app.eval("settings", SETTINGS_SHOWS)["theme"] == "dark" and
                   app.eval("main", WIDGET_SHOWS)["theme"] == "dark", timeout=10, message="the repaired file shown")
        assert_left_alone(self, app, repaired)


if __name__ == "__main__":
    unittest.main()
