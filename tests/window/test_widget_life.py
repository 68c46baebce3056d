"""A widget's life under a window manager: its context menu, saved widgets coming back, position saving,
closing a widget and the drag handle."""

import json
import time
import unittest

from harness import DesktopTestCase, QevApp, settings_data, start_window_manager, wait_until, x_tool
from page_state import pointer_to, right_click

MAIN_MENU = [
    "✓ Lịch ngày", "   Lịch tháng", "   Thanh nhỏ gọn", None,
    "Thêm widget", None,
    "Theme: System", None,
    "Quản lý ghi chú", "Chuyển đổi Dương/Âm", "Cài đặt", "Giới thiệu / Hướng dẫn", None,
    "   Khóa/Ghim vị trí", "   Tự khởi động cùng hệ thống", None,
    "Thoát ứng dụng",
]
CLOSE_THIS_WIDGET = 5

# Records the page's calls as the bridge posts them; with `hold`, a call of that name is sent on only
# once the page sets window.__qevRelease().
RECORD_CALLS = """
    const port = window.webkit.messageHandlers.qev;
    const post = port.postMessage.bind(port);
    window.__qevCalls = [];
    const hold = %s;
    port.postMessage = (message) => {
      window.__qevCalls.push([message.cmd, message.args ? JSON.parse(message.args) : null]);
      if (message.cmd !== hold) return post(message);
      return new Promise((resolve) => { window.__qevRelease = () => resolve(post(message)); });
    };
    return true"""


def position_saves(app, label):
    calls = app.eval(label, "return window.__qevCalls")
    return [args["patch"]["windowPosition"] for name, args in calls
            if name == "update_app_settings" and "windowPosition" in args["patch"]]


def client_point(app, label, selector):
    """The screen point at the middle of the first element matching `selector` in the page of `label`."""
    window = app.window(label)
    left, top, width, height = app.eval(label, f"""
        const box = document.querySelector({json.dumps(selector)}).getBoundingClientRect();
        return [box.left, box.top, box.width, box.height]""")
    return window["x"] + int(left + width / 2), window["y"] + int(top + height / 2)


def drag(start, offset, arrived=None):
    """Presses at `start`, moves by `offset` and releases. With `arrived` (whether the window has come to
    its new place), the button stays down until it has: the move begins only once the page has had the
    press and the window manager the shell's request, which on a busy machine may come after the motion."""
    x, y = start
    end = (x + offset[0], y + offset[1])
    pointer_to(x, y)
    x_tool("xdotool", "mousedown", "1")
    time.sleep(0.3)
    steps = 10
    for step in range(1, steps + 1):
        x_tool("xdotool", "mousemove", "--sync", str(x + offset[0] * step // steps), str(y + offset[1] * step // steps))
        time.sleep(0.03)
    if arrived:
        def followed():
            if arrived():
                return True
            # Motion before the move began moved nothing: come to the end point again.
            x_tool("xdotool", "mousemove", "--sync", str(end[0] + 1), str(end[1]))
            x_tool("xdotool", "mousemove", "--sync", str(end[0]), str(end[1]))
            return arrived()
        wait_until(followed, interval=0.2, message="the window following the pointer")
    x_tool("xdotool", "mouseup", "1")


def placed(app, label):
    """The window is on screen where the program has it, as the window manager has placed it."""
    window = app.window(label)
    info = x_tool("xwininfo", "-id", hex(window["xid"]))
    if "IsViewable" not in info:
        return False
    seen = [int(info.split(f"{name}:")[1].split()[0]) for name in ("Absolute upper-left X", "Absolute upper-left Y",
                                                                    "Width", "Height")]
    return seen == [window["x"], window["y"], window["width"], window["height"]]


class WidgetLife(DesktopTestCase):
    desktop = (start_window_manager,)

    def start(self, settings=None):
        app = QevApp(data=settings_data(settings))
        self.addCleanup(app.close)
        app.wait_for_page("main")
        # The start-up's own resize and restore settle first.
        wait_until(lambda: app.eval("main", "return document.querySelector('#app .day-card, #app .month-card, "
                                            "#app .compact-card') !== null"), message="the first drawing")
        wait_until(lambda: placed(app, "main"), message="main placed")
        return app

    def stored(self, app):
        return json.loads(app.read_data("settings.json"))["settings"]

    def test_right_click_pops_up_the_menu_at_the_pointer_and_runs_the_chosen_entry(self):
        app = self.start()
        main = app.window("main")
        right_click(main["x"] + 100, main["y"] + 150)
        menu = wait_until(lambda: app.menu("main"), message="the menu")
        self.assertTrue(menu["shown"])
        self.assertEqual(menu["items"], MAIN_MENU)
        self.assertEqual((menu["x"], menu["y"]), (main["x"] + 100, main["y"] + 150))

        app.choose_menu_entry("main", -1)
        wait_until(lambda: app.menu("main") is None, message="the menu gone")
        self.assertEqual(app.window("main")["width"], 260)

        right_click(main["x"] + 100, main["y"] + 150)
        wait_until(lambda: app.menu("main"), message="the menu again")
        app.choose_menu_entry("main", 1)  # "Lịch tháng"
        wait_until(lambda: app.window("main")["width"] == 420, message="the month layout's width")
        wait_until(lambda: self.stored(app).get("layout") == "month", message="the layout saved")
        self.assertIsNone(app.menu("main"))

    def test_a_page_that_does_not_refuse_the_right_click_gets_no_built_in_menu(self):
        # As in the first instants of a window, before the page's script has bound its own menu.
        app = self.start()
        app.load_html("main", "<p style='font-size:40px'>trang trơn</p>", "https://example.org/")
        wait_until(lambda: app.try_eval("main", "return document.body && document.body.textContent"),
                   message="the plain page")
        shown = lambda: x_tool("xdotool", "search", "--onlyvisible", "--pid", str(app.process.pid), "--name", "")
        before = shown()
        main = app.window("main")
        right_click(main["x"] + 40, main["y"] + 30)
        time.sleep(1.0)
        self.assertEqual(shown(), before)
        self.assertIsNone(app.menu("main"))

    def test_a_menu_that_cannot_be_built_rejects_the_call(self):
        app = self.start()
        self.assertEqual(app.invoke("main", "plugin:menu|popup", {"items": "Thoát", "x": 1, "y": 1}),
                         (False, "plugin:menu|popup needs an array `items`"))
        self.assertEqual(app.invoke("main", "plugin:menu|popup", {"items": [{"text": "A"}, {"icon": "x"}], "x": 1, "y": 1}),
                         (False, "menu item 1 needs a text `text` or `separator` true"))
        for separator in (None, "yes", 1):  # a marker of another kind is refused, not a crash
            self.assertEqual(app.invoke("main", "plugin:menu|popup", {"items": [{"separator": separator}], "x": 1, "y": 1}),
                             (False, "menu item 0 needs a text `text` or `separator` true"))
        self.assertEqual(app.invoke("main", "plugin:menu|popup", {"items": [], "x": "1", "y": 1}),
                         (False, "plugin:menu|popup needs numbers `x` and `y` (logical pixels)"))
        self.assertIsNone(app.menu("main"))

    def test_saved_widget_comes_back_at_its_place_locked_at_the_bottom(self):
        app = self.start({"widgets": {"widget-2": {"windowPosition": {"x": 40, "y": 60}, "locked": True}}})
        app.wait_for_page("widget-2")
        wait_until(lambda: (app.window("widget-2")["x"], app.window("widget-2")["y"]) == (40, 60),
                   message="widget-2 at its saved place")
        xid = hex(app.window("widget-2")["xid"])
        wait_until(lambda: "_NET_WM_STATE_BELOW" in x_tool("xprop", "-id", xid, "_NET_WM_STATE"),
                   message="widget-2 kept below")
        self.assertTrue(app.eval("widget-2", "return document.documentElement.classList.contains('is-locked') && "
                                             "!!document.querySelector('.lock-toggle-active')"))

        # A locked widget still has its menu, with the lock checked and its own close entry.
        right_click(40 + 100, 60 + 150)
        menu = wait_until(lambda: app.menu("widget-2"), message="the menu of widget-2")
        self.assertEqual(len(menu["items"]), 18)
        self.assertEqual(menu["items"][CLOSE_THIS_WIDGET], "Đóng widget này")
        self.assertEqual(menu["items"][14], "✓ Khóa/Ghim vị trí")
        app.choose_menu_entry("widget-2", -1)

    def test_a_window_that_moves_three_times_saves_its_last_place_once(self):
        app = self.start()
        app.eval("main", RECORD_CALLS % "null")
        xid = str(app.window("main")["xid"])
        # One xdotool for the three moves: starting a program each time may take longer than the save delay
        # on a busy machine.
        x_tool("xdotool", "windowmove", xid, "100", "100", "sleep", "0.05", "windowmove", xid, "120", "100",
               "sleep", "0.05", "windowmove", xid, "140", "100")
        wait_until(lambda: position_saves(app, "main"), message="the position saved")
        time.sleep(0.6)
        self.assertEqual(position_saves(app, "main"), [{"x": 140, "y": 100}])
        self.assertEqual(self.stored(app)["widgets"]["main"]["windowPosition"], {"x": 140, "y": 100})

    def test_closing_a_widget_removes_its_entry_and_a_save_racing_the_close_does_not_restore_it(self):
        app = self.start({"widgets": {"widget-2": {"windowPosition": {"x": 40, "y": 60}}}})
        app.wait_for_page("widget-2")
        wait_until(lambda: app.window("widget-2")["x"] == 40, message="widget-2 at its saved place")
        time.sleep(0.6)
        # The close is held back, so that the window moves (and loses the focus) after its entry is gone.
        app.eval("widget-2", RECORD_CALLS % json.dumps("plugin:window|close"))

        right_click(40 + 100, 60 + 150)
        menu = wait_until(lambda: app.menu("widget-2"), message="the menu of widget-2")
        self.assertEqual(menu["items"][CLOSE_THIS_WIDGET], "Đóng widget này")
        app.choose_menu_entry("widget-2", CLOSE_THIS_WIDGET)
        wait_until(lambda: "widget-2" not in self.stored(app).get("widgets", {}), message="the entry removed")

        x_tool("xdotool", "windowmove", str(app.window("widget-2")["xid"]), "300", "300")
        x_tool("xdotool", "windowactivate", str(app.window("main")["xid"]))
        time.sleep(0.8)  # more than the move's save delay
        app.eval("widget-2", "window.__qevRelease(); return true")
        wait_until(lambda: "widget-2" not in app.windows(), message="widget-2 closed")
        time.sleep(0.3)
        self.assertNotIn("widget-2", self.stored(app).get("widgets", {}))

    def test_the_drag_handle_moves_an_unlocked_widget_and_not_a_locked_one(self):
        app = self.start()
        before = app.window("main")
        at_new_place = lambda: ((app.window("main")["x"], app.window("main")["y"])
                                == (before["x"] + 100, before["y"] + 50))
        drag(client_point(app, "main", ".drag-handle"), (100, 50), arrived=at_new_place)

        app.eval("main", "document.querySelector('[data-action=\"toggle-lock\"]').click(); return true")
        wait_until(lambda: app.eval("main", "return document.documentElement.classList.contains('is-locked')"),
                   message="main locked")
        moved = app.window("main")
        drag(client_point(app, "main", ".drag-handle"), (100, 50))
        time.sleep(0.5)
        self.assertEqual((app.window("main")["x"], app.window("main")["y"]), (moved["x"], moved["y"]))


if __name__ == "__main__":
    unittest.main()
