"""The widget's three layouts drawn by the real engine in the main window, and the window following them."""

import datetime
import json
import unittest

from harness import DesktopTestCase, QevApp, settings_data, start_compositor, wait_until, x_tool
from page_state import DRAWN, pointer_to, right_click, wait_drawn

SIZES = {"day": (260, 340), "month": (420, 340), "compact": (380, 50)}
CARDS = {"day": "day-card", "month": "month-card", "compact": "compact-card"}
# The context menu's layout entries, as a user picks them: index and text without its check mark.
MENU_ENTRIES = {"day": (0, "Lịch ngày"), "month": (1, "Lịch tháng"), "compact": (2, "Thanh nhỏ gọn")}

# What the engine laid out: the card, whatever of its content spills out of it, and per layout the
# pieces whose place matters.
LAYOUT_FACTS = """
    const card = document.querySelector('#app > *');
    const box = (element) => { const r = element.getBoundingClientRect();
                               return [r.left, r.top, r.right, r.bottom].map(Math.round); };
    const [left, top, right, bottom] = box(card);
    const outside = [...card.querySelectorAll('*')].filter((element) => {
      const [l, t, r, b] = box(element);
      return r > l && (l < left || t < top || r > right || b > bottom);
    }).map((element) => element.className.baseVal ?? element.className);
    const rows = [...new Set([...card.querySelectorAll('.mc-cell')].map((cell) => box(cell)[1]))];
    const heights = [...new Set([...card.querySelectorAll('.mc-cell')].map((cell) => Math.round(cell.getBoundingClientRect().height)))];
    const lineHeight = (selector) => { const element = card.querySelector(selector);
                                       return element ? Math.round(element.getBoundingClientRect().height) : null; };
    return {
      cards: document.querySelectorAll('#app > *').length,
      card: card.className,
      viewport: [innerWidth, innerHeight],
      cardBox: [left, top, right, bottom],
      outside,
      cells: card.querySelectorAll('.mc-cell').length,
      rows: rows.length,
      rowHeights: heights.length,
      title: card.querySelector('.mc-title')?.textContent ?? null,
      compactSolarHeight: lineHeight('.cc-solar'),
      compactLunarHeight: lineHeight('.cc-lunar'),
    };"""


def window_geometry(app, label):
    """The size of the X window itself, as the X server has it."""
    info = x_tool("xwininfo", "-id", hex(app.window(label)["xid"]))
    width = int(info.split("Width:")[1].split()[0])
    height = int(info.split("Height:")[1].split()[0])
    return width, height


def choose_layout_from_the_menu(app, layout):
    window = app.window("main")
    x, y = window["x"] + window["width"] // 2, window["y"] + window["height"] // 2
    right_click(x, y)
    menu = wait_until(lambda: app.menu("main"), message="the context menu")
    index, text = MENU_ENTRIES[layout]
    assert menu["items"][index].endswith(text), menu["items"]
    app.choose_menu_entry("main", index)


def stored_layouts(app):
    settings = json.loads(app.read_data("settings.json"))["settings"]
    return settings.get("layout"), settings.get("widgets", {}).get("main", {}).get("layout")


class LayoutSwitch(DesktopTestCase):
    desktop = (start_compositor,)

    def assert_drawn(self, app, layout):
        facts = app.eval("main", LAYOUT_FACTS)
        width, height = SIZES[layout]
        self.assertEqual((facts["cards"], facts["card"]), (1, CARDS[layout]))
        self.assertEqual(facts["viewport"], [width, height])
        # The card fills the window but for a 1 px margin, and nothing of it is cut off.
        self.assertEqual(facts["cardBox"], [1, 1, width - 1, height - 1])
        self.assertEqual(facts["outside"], [])
        return facts

    def test_each_layout_is_drawn_and_the_window_takes_its_size(self):
        today = datetime.date.today()
        with QevApp() as app:
            wait_drawn(app, "main", DRAWN["widget"])
            self.assert_drawn(app, "day")
            for layout in ("month", "compact", "day"):
                with self.subTest(layout):
                    choose_layout_from_the_menu(app, layout)
                    wait_until(lambda: (app.window("main")["width"], app.window("main")["height"]) == SIZES[layout],
                               message=f"the size of {layout}")
                    self.assertEqual(window_geometry(app, "main"), SIZES[layout])
                    wait_until(lambda: app.try_eval("main", f"return innerHeight === {SIZES[layout][1]} && "
                                                            f"innerWidth === {SIZES[layout][0]}"),
                               message="the page seeing the new size")
                    facts = self.assert_drawn(app, layout)
                    if layout == "month":
                        # Six equal weeks of seven days fit in the card.
                        self.assertEqual((facts["cells"], facts["rows"], facts["rowHeights"]), (42, 6, 1))
                        self.assertTrue(facts["title"].startswith(f"THÁNG {today.month:02d} / {today.year} - Năm "))
                    if layout == "compact":
                        # One line: neither text wraps in the 50 px bar.
                        self.assertLess(facts["compactSolarHeight"], 25)
                        self.assertLess(facts["compactLunarHeight"], 25)
                    # Saved without being waited for: at the top level and in the entry of main.
                    wait_until(lambda: stored_layouts(app) == (layout, layout), message=f"{layout} saved")

    def test_stored_layout_is_drawn_at_its_size_from_the_start_and_not_saved_again(self):
        for layout in ("month", "compact"):
            with self.subTest(layout), QevApp(data=settings_data({"layout": layout})) as app:
                wait_drawn(app, "main", DRAWN["widget"])
                wait_until(lambda: (app.window("main")["width"], app.window("main")["height"]) == SIZES[layout],
                           message=f"the size of {layout}")
                wait_until(lambda: app.try_eval("main", f"return innerHeight === {SIZES[layout][1]}"),
                           message="the page seeing its size")
                self.assert_drawn(app, layout)
                # The start-up's own setLayout saves nothing: main has no entry of its own yet.
                self.assertNotIn("widgets", json.loads(app.read_data("settings.json"))["settings"])

    def test_month_arrows_and_today_answer_real_clicks(self):
        today = datetime.date.today()
        following = datetime.date(today.year + today.month // 12, today.month % 12 + 1, 1)
        preceding = (today.replace(day=1) - datetime.timedelta(days=1)).replace(day=1)
        label = lambda date: f"THÁNG {date.month:02d} / {date.year} - Năm "
        with QevApp(data={"settings.json": '{"settings": {"layout": "month"}}'}) as app:
            wait_drawn(app, "main", ".month-card")
            wait_until(lambda: app.try_eval("main", "return innerWidth === 420"), message="the month size")
            title = lambda: app.eval("main", "return document.querySelector('.mc-title').textContent")

            def click(selector):
                window = app.window("main")
                x, y = app.eval("main", f"""const r = document.querySelector({json.dumps(selector)}).getBoundingClientRect();
                                            return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]""")
                pointer_to(window["x"] + x, window["y"] + y, "click", "1")

            for selector, expected in (("[data-month-next]", following), ("[data-month-today]", today),
                                       ("[data-month-prev]", preceding), ("[data-month-today]", today)):
                click(selector)
                wait_until(lambda: title().startswith(label(expected)), message=f"{selector} to show {expected}")


if __name__ == "__main__":
    unittest.main()
