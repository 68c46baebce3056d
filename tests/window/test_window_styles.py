"""Always-on-bottom and click-through under a real window manager: state, stacking and input."""

import re
import time
import unittest

from harness import DesktopTestCase, QevApp, start_window_manager, wait_until, x_tool
from page_state import active_window, pointer_to


def net_wm_state(xid):
    return x_tool("xprop", "-id", hex(xid), "_NET_WM_STATE")


def stacking():
    """Client windows from bottom to top, as the window manager stacks them."""
    line = x_tool("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
    return [int(value, 16) for value in re.findall(r"0x[0-9a-f]+", line)]


def click_middle_of(window):
    x = window["x"] + window["width"] // 2
    y = window["y"] + window["height"] // 2
    pointer_to(x, y, "click", "1")


COUNT_PRESSES = """
    window.__qevPresses = 0;
    window.addEventListener('mousedown', () => { window.__qevPresses += 1; }, true);
    return true"""


class WindowStyles(DesktopTestCase):
    """`main` and a second widget, `widget-2`, which opens over it at the same place."""

    desktop = (start_window_manager,)

    def setUp(self):
        self.app = QevApp()
        self.addCleanup(self.app.close)
        self.app.wait_for_page("main")
        self.app.eval("main", "window.__QEV_BRIDGE__.invoke('open_widget_window', {}); return true")
        self.app.wait_for_page("widget-2")
        self.main = self.app.window("main")["xid"]
        self.other = self.app.window("widget-2")["xid"]
        wait_until(lambda: {self.main, self.other} <= set(stacking()), message="both windows managed")
        wait_until(lambda: active_window() == self.other, message="widget-2 active")

    def assert_ok(self, answer):
        self.assertEqual(answer, (True, None))

    def test_locked_window_sits_below_and_ignores_clicks_until_released(self):
        self.assert_ok(self.app.invoke("main", "set_always_on_bottom", {"enabled": True}))
        wait_until(lambda: "_NET_WM_STATE_BELOW" in net_wm_state(self.main), message="main kept below")
        order = stacking()
        self.assertLess(order.index(self.main), order.index(self.other))

        # Uncovered, a click on the locked window neither activates nor focuses it.
        self.assert_ok(self.app.invoke("widget-2", "plugin:window|set_position", {"x": 900, "y": 40}))
        wait_until(lambda: self.app.window("widget-2")["x"] == 900, message="widget-2 moved aside")
        click_middle_of(self.app.window("main"))
        time.sleep(0.5)
        self.assertEqual(active_window(), self.other)
        self.assertFalse(self.app.window("main")["focused"])

        self.assert_ok(self.app.invoke("main", "set_always_on_bottom", {"enabled": False}))
        wait_until(lambda: "_NET_WM_STATE_BELOW" not in net_wm_state(self.main), message="main released")
        order = stacking()
        self.assertGreater(order.index(self.main), order.index(self.other))
        self.assertEqual(active_window(), self.other)  # raised, not activated

        # Released, the same click activates it again.
        click_middle_of(self.app.window("main"))
        wait_until(lambda: self.app.window("main")["focused"], message="main focused by the click")

    def test_locking_twice_keeps_the_window_at_the_bottom(self):
        for _ in range(2):
            self.assert_ok(self.app.invoke("main", "set_always_on_bottom", {"enabled": True}))
            wait_until(lambda: "_NET_WM_STATE_BELOW" in net_wm_state(self.main), message="main kept below")
            wait_until(lambda: stacking().index(self.main) < stacking().index(self.other), message="main below")

    def test_clicks_pass_through_to_the_window_below_and_come_back(self):
        for label in ("main", "widget-2"):
            self.app.eval(label, COUNT_PRESSES)
        presses = lambda label: self.app.eval(label, "return window.__qevPresses")

        # Turning it on also raises main over widget-2, so the click lands on main first.
        self.assert_ok(self.app.invoke("main", "set_click_through", {"enabled": True}))
        wait_until(lambda: stacking().index(self.main) > stacking().index(self.other), message="main raised")
        click_middle_of(self.app.window("main"))
        wait_until(lambda: presses("widget-2") == 1, message="the click reaching widget-2")
        self.assertEqual(presses("main"), 0)

        self.assert_ok(self.app.invoke("main", "set_click_through", {"enabled": False}))
        click_middle_of(self.app.window("main"))
        wait_until(lambda: presses("main") == 1, message="the click reaching main")
        self.assertEqual(presses("widget-2"), 1)

    def test_a_flag_sent_as_text_is_refused_and_changes_nothing(self):
        for command in ("set_always_on_bottom", "set_click_through"):
            ok, error = self.app.invoke("main", command, {"enabled": "true"})
            self.assertFalse(ok)
            self.assertIn("enabled", error)
        time.sleep(0.3)
        self.assertNotIn("_NET_WM_STATE_BELOW", net_wm_state(self.main))
        order = stacking()
        self.assertLess(order.index(self.main), order.index(self.other))


if __name__ == "__main__":
    unittest.main()
