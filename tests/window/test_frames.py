"""Every frame of a translucent widget replaces the one before: read in the window's own pixels,
with a compositor running, a change and its undoing leave exactly the picture of the start."""

import unittest

from harness import DesktopTestCase, QevApp, settings_data, start_compositor, wait_until, x_tool
from page_state import SETTLED, WindowPixels, wait_drawn


# A point of the card with no text on it, at the left edge's middle, inside the border.
CARD_POINT = """const box = document.querySelector('#app > *').getBoundingClientRect();
                return [Math.round(box.left + 6), Math.round(box.top + box.height / 2)]"""

# Moves the page's clock by whole days (0: back to the real one) and lets it see the time.
SHIFT_DAYS = """
    const days = %d;
    if (!window.__qevRealDate) window.__qevRealDate = Date;
    const Real = window.__qevRealDate;
    const shift = days * 86400000;
    window.Date = days === 0 ? Real : class extends Real {
      constructor(...args) { if (args.length) super(...args); else super(Real.now() + shift); }
      static now() { return Real.now() + shift; }
    };
    window.dispatchEvent(new Event('focus'));
    return true"""

CLICK = "document.querySelector(%r).click(); return true"

DAY_CHANGES = (
    ("lock and unlock", CLICK % '[data-action="toggle-lock"]', CLICK % '[data-action="toggle-lock"]', True),
    ("dark theme and back to the system's", "document.documentElement.setAttribute('data-theme', 'dark'); return 1",
     "document.documentElement.removeAttribute('data-theme'); return 1", False),
    ("midnight and back", SHIFT_DAYS % 1, SHIFT_DAYS % 0, True),
)


class Frames(DesktopTestCase):
    desktop = (start_compositor,)

    def start(self, layout):
        app = QevApp(data=settings_data({"layout": layout, "theme": "system"}))
        self.addCleanup(app.close)
        wait_drawn(app, "main", "#app > *")
        width = {"day": 260, "month": 420}[layout]
        wait_until(lambda: app.try_eval("main", f"return innerWidth === {width}"), message="the layout's size")
        x_tool("xdotool", "mousemove", "0", "0")  # no hover anywhere on the card
        return app

    def grab(self, app):
        app.eval("main", SETTLED)
        return WindowPixels(app.window("main")["xid"])

    def assert_same_picture(self, before, after, card, what):
        self.assertEqual(after.at(*card), before.at(*card), f"the card's colour after {what}")
        self.assertEqual(after.differing(before), 0, f"pixels that differ after {what}")

    def test_a_change_and_its_undoing_give_back_the_first_picture(self):
        app = self.start("day")
        card = tuple(app.eval("main", CARD_POINT))
        for what, change, undo, same_card in DAY_CHANGES:
            with self.subTest(what):
                before = self.grab(app)
                self.assertGreater(before.at(*card)[3], 0, "a translucent card")
                self.assertLess(before.at(*card)[3], 255, "a translucent card")
                app.eval("main", change)
                changed = self.grab(app)
                if same_card:
                    self.assertEqual(changed.at(*card), before.at(*card), f"the card's colour during {what}")
                app.eval("main", undo)
                self.assert_same_picture(before, self.grab(app), card, what)

    def test_months_shown_and_left_leave_no_digits_behind(self):
        app = self.start("month")
        card = tuple(app.eval("main", CARD_POINT))
        before = self.grab(app)
        for _ in range(3):
            app.eval("main", CLICK % "[data-month-next]")
            app.eval("main", SETTLED)
        self.assertEqual(self.grab(app).at(*card), before.at(*card), "the card's colour three months on")
        for _ in range(3):
            app.eval("main", CLICK % "[data-month-prev]")
            app.eval("main", SETTLED)
        self.assert_same_picture(before, self.grab(app), card, "three months on and back")


if __name__ == "__main__":
    unittest.main()
