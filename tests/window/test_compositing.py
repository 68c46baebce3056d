"""Translucent windows on a desktop without a compositing manager, and one that starts and stops."""

import re
import unittest

from harness import QevApp, settings_data, start_compositor, wait_until, x_tool
from page_state import SETTLED, WindowPixels, wait_drawn

SOLID = {"light": (0xF4, 0xEE, 0xE8, 255), "dark": (0x16, 0x1C, 0x2A, 255)}


def depth(app):
    window = app.window("main")
    found = re.search(r"Depth: (\d+)", x_tool("xwininfo", "-id", hex(window["xid"]))) if window.get("xid") else None
    return int(found.group(1)) if found else None


def corner_and_card(app):
    app.eval("main", SETTLED)
    pixels = WindowPixels(app.window("main")["xid"])
    return pixels.at(0, 0), pixels.at(6, pixels.height // 2)


class Compositing(unittest.TestCase):
    def test_without_a_compositor_the_window_is_opaque_in_the_themes_background(self):
        for theme, solid in SOLID.items():
            with self.subTest(theme), QevApp(data=settings_data({"theme": theme})) as app:
                wait_drawn(app, "main", "#app > *")
                self.assertEqual(depth(app), 24)
                corner, card = corner_and_card(app)
                self.assertEqual(corner, solid)  # no black around the rounded card
                self.assertEqual(card[3], 255)

    def test_a_compositor_that_starts_and_stops_is_followed(self):
        with QevApp(data=settings_data({"theme": "light"})) as app:
            wait_drawn(app, "main", "#app > *")
            self.assertEqual(depth(app), 24)
            compositor = start_compositor()
            try:
                wait_until(lambda: depth(app) == 32, message="an alpha visual once composited")
                wait_until(lambda: app.window("main")["visible"], message="main shown again")
                corner, card = corner_and_card(app)
                self.assertEqual(corner[3], 0)
                self.assertTrue(0 < card[3] < 255, card)
                self.assertEqual(app.window("main")["width"], 260)
            finally:
                compositor.terminate()
                compositor.wait(timeout=10)
            wait_until(lambda: depth(app) == 24, message="opaque again without the compositor")
            self.assertEqual(corner_and_card(app)[0], SOLID["light"])


if __name__ == "__main__":
    unittest.main()
