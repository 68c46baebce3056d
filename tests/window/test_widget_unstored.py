"""A change from the widget's menu that the settings file cannot take (its folder read-only): told in a
message box over that widget's window, which holds no page's script, and the widget then shows what is
stored, which is also what the next start shows."""

import json
import os
import unittest

from harness import NO_OVERRIDE, DesktopTestCase, QevApp, settings_data, start_window_manager, wait_until, x_tool
from page_state import right_click

SETTINGS = {"theme": "light", "widgets": {"widget-2": {"windowPosition": {"x": 40, "y": 60}}}}
CARD = "return document.querySelector('#app > *').className"
LOCK = "return [document.documentElement.classList.contains('is-locked'), !!document.querySelector('.lock-toggle-active')]"


def menu_of(app, label):
    window = app.window(label)
    right_click(window["x"] + 100, window["y"] + 150)
    return wait_until(lambda: app.menu(label), message=f"the menu of {label}")["items"]


def choose(app, label, text):
    """Chooses the entry whose text, without its check mark, is `text`."""
    items = menu_of(app, label)
    index = next(i for i, item in enumerate(items) if item is not None and item.lstrip("✓ ") == text)
    app.choose_menu_entry(label, index)


def shown_entries(app, label):
    """The entries the menu of `label` shows now (the menu is dismissed again)."""
    items = menu_of(app, label)
    app.choose_menu_entry(label, -1)
    wait_until(lambda: app.menu(label) is None, message="the menu gone")
    return items


def checked(app, label, text):
    return next(item for item in shown_entries(app, label) if item is not None and item.endswith(text)).startswith("✓")


def below(app, label):
    return "_NET_WM_STATE_BELOW" in x_tool("xprop", "-id", hex(app.window(label)["xid"]), "_NET_WM_STATE")


class UnstoredMenuChanges(DesktopTestCase):
    desktop = (start_window_manager,)

    def start(self):
        app = QevApp(data=settings_data(SETTINGS), wrapper=NO_OVERRIDE)
        self.addCleanup(app.close)
        for label in ("main", "widget-2"):
            app.wait_for_widget(label)
            wait_until(lambda: app.eval(label, CARD) == "day-card", message=f"{label} drawn")
        wait_until(lambda: (app.window("widget-2")["x"], app.window("widget-2")["y"]) == (40, 60),
                   message="widget-2 at its place")
        return app

    def test_each_storing_entry_tells_why_in_its_own_window_and_the_widget_shows_what_is_stored(self):
        app = self.start()
        entry = os.path.join(app.env["XDG_CONFIG_HOME"], "autostart", "com.qev.dovuzova.desktop")
        # (window, entry, what the widget shows once it has told)
        cases = (
            ("main", "Lịch tháng", lambda: app.eval("main", CARD) == "day-card" and app.window("main")["width"] == 260),
            ("main", "Theme: Light", lambda: app.eval("main", "return document.documentElement.dataset.theme")
             == "light" and "Theme: Light" in shown_entries(app, "main")),
            ("main", "Khóa/Ghim vị trí", lambda: app.eval("main", LOCK) == [False, False] and not below(app, "main")
             and not checked(app, "main", "Khóa/Ghim vị trí")),
            ("main", "Tự khởi động cùng hệ thống", lambda: not os.path.exists(entry)
             and not checked(app, "main", "Tự khởi động cùng hệ thống")),
            ("widget-2", "Đóng widget này", lambda: app.window("widget-2") is not None
             and app.eval("widget-2", CARD) == "day-card"),
        )
        path = os.path.join(app.data_dir, "settings.json")
        before = app.read_data("settings.json")
        os.chmod(app.data_dir, 0o500)
        self.addCleanup(os.chmod, app.data_dir, 0o700)
        for label, text, shows_stored in cases:
            with self.subTest(text):
                other = "widget-2" if label == "main" else "main"
                app.eval(other, "window.__qevTicks = 0; setInterval(() => { window.__qevTicks += 1; }, 50); return true")
                choose(app, label, text)
                box = wait_until(lambda: app.request(op="dialog", label=label)["result"], message="the message box")
                self.assertEqual(box["message"], f"Không lưu được cài đặt.\n{path}: Permission denied")
                self.assertEqual((box["kind"], box["transientFor"]), ("message", app.window(label)["xid"]))
                # While it is open, the scripts of this window and of the other go on.
                self.assertEqual(app.eval(label, "return 1"), 1)
                ticks = app.eval(other, "return window.__qevTicks")
                wait_until(lambda: app.eval(other, "return window.__qevTicks") > ticks + 5, message="the other's timer")
                app.request(op="dialog_answer", label=label, accept=True)
                wait_until(lambda: app.request(op="dialog", label=label)["result"] is None, message="the box gone")
                wait_until(shows_stored, message="what is stored shown")
                self.assertIsNone(app.request(op="dialog", label=label)["result"])
        self.assertEqual(app.read_data("settings.json"), before)

        # The next start shows the same: the day card in the light theme, unlocked, and widget-2 back.
        app.stop()
        os.chmod(app.data_dir, 0o700)
        os.unlink(app.socket_path)
        app.start()
        for label in ("main", "widget-2"):
            app.wait_for_widget(label)
            self.assertEqual(app.eval(label, CARD), "day-card")
            self.assertEqual(app.eval(label, "return document.documentElement.dataset.theme"), "light")
            self.assertEqual(app.eval(label, LOCK), [False, False])
        self.assertFalse(checked(app, "main", "Tự khởi động cùng hệ thống"))
        self.assertEqual(json.loads(app.read_data("settings.json")), json.loads(before))


if __name__ == "__main__":
    unittest.main()
