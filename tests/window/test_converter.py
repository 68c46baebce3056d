"""The converter window opened from a widget, under a window manager: its window, its form, a conversion
typed by hand, and a second opening that brings it to the front and draws the form afresh."""

import datetime
import json
import unittest

from harness import DesktopTestCase, start_window_manager, wait_until, x_tool
from page_state import DRAWN, active_window, click, start_drawn, theme_state, type_into, wait_drawn

PROMPT = "Nhập ngày rồi bấm Chuyển."

FORM = """
    const form = document.querySelector('.converter-window');
    const value = (name) => form.querySelector(`[data-convert-${name}]`);
    const last = form.lastElementChild.getBoundingClientRect();
    return {
      title: document.title,
      heading: form.querySelector('.converter-title').textContent,
      kind: value('type').value,
      kinds: [...value('type').options].map((option) => [option.value, option.textContent]),
      date: [value('day').value, value('month').value, value('year').value].map(Number),
      leap: value('leap').checked,
      result: value('result').textContent,
      // The last control of the form ends inside the window: nothing is cut off.
      fits: last.bottom <= innerHeight && form.scrollHeight <= innerHeight,
      viewport: [innerWidth, innerHeight],
    };"""


class ConverterWindow(DesktopTestCase):
    desktop = (start_window_manager,)

    def open_converter(self, settings=None):
        app = start_drawn(self, settings)
        self.assertEqual(app.invoke("main", "open_converter_window"), (True, None))
        wait_drawn(app, "converter", DRAWN["converter"])
        return app

    def test_opening_from_a_widget_builds_the_window_with_todays_form(self):
        app = self.open_converter()
        today = datetime.date.today()
        window = app.window("converter")
        self.assertEqual(window["title"], "Chuyển đổi Dương / Âm")
        self.assertEqual((window["width"], window["height"]), (360, 300))
        self.assertEqual((window["decorated"], window["resizable"], window["skipTaskbar"]), (True, False, False))
        self.assertEqual(window["uri"], "qev://localhost/converter.html")
        screen = x_tool("xwininfo", "-root")
        screen_width = int(screen.split("Width:")[1].split()[0])
        screen_height = int(screen.split("Height:")[1].split()[0])
        self.assertEqual((window["x"], window["y"]), ((screen_width - 360) // 2, (screen_height - 300) // 2))
        wait_until(lambda: active_window() == app.window("converter")["xid"], message="the converter active")

        form = app.eval("converter", FORM)
        self.assertEqual(form, {
            "title": "Chuyển đổi Dương / Âm", "heading": "Chuyển đổi Dương / Âm",
            "kind": "solar", "kinds": [["solar", "Dương lịch"], ["lunar", "Âm lịch"]],
            "date": [today.day, today.month, today.year], "leap": False, "result": PROMPT,
            "fits": True, "viewport": [360, 300],
        })

    def test_a_date_typed_by_hand_is_converted_both_ways(self):
        app = self.open_converter()
        wait_until(lambda: active_window() == app.window("converter")["xid"], message="the converter active")
        for selector, text in (("[data-convert-day]", "22"), ("[data-convert-month]", "12"),
                               ("[data-convert-year]", "2033")):
            type_into(app, "converter", selector, text)
        click(app, "converter", "[data-convert-submit]")
        result = lambda: app.eval("converter", "return document.querySelector('[data-convert-result]').textContent")
        wait_until(lambda: result() == "Âm lịch: 1/11/2033 nhuận - Quý Sửu", message="the solar conversion")

        # The same day back from the lunar side: the leap box picks the leap eleventh month.
        app.eval("converter", """const kind = document.querySelector('[data-convert-type]');
                                 kind.value = 'lunar'; kind.dispatchEvent(new Event('change')); return true""")
        type_into(app, "converter", "[data-convert-day]", "1")
        type_into(app, "converter", "[data-convert-month]", "11")
        click(app, "converter", "[data-convert-leap]")
        click(app, "converter", "[data-convert-submit]")
        wait_until(lambda: result() == "Dương: 22/12/2033", message="the lunar conversion")

    def test_a_second_opening_brings_it_forward_and_draws_the_form_afresh_in_the_stored_theme(self):
        app = self.open_converter({"theme": "dark"})
        self.assertEqual(theme_state(app, "converter")["theme"], "dark")
        converter = app.window("converter")["xid"]
        app.eval("converter", """
            window.__qevSamePage = true;
            document.querySelector('[data-convert-day]').value = '3';
            document.querySelector('[data-convert-submit]').click();
            return true""")
        self.assertNotEqual(app.eval("converter", FORM)["result"], PROMPT)
        # Leaving and coming back keeps what was typed.
        main = app.window("main")["xid"]
        for xid in (main, converter, main):
            x_tool("xdotool", "windowactivate", str(xid))
            wait_until(lambda: active_window() == xid, message=f"window {xid} active")
        self.assertEqual(app.eval("converter", FORM)["date"][0], 3)

        app.invoke("main", "update_app_settings", {"patch": {"theme": "light"}})
        self.assertEqual(app.invoke("main", "open_converter_window"), (True, None))
        wait_until(lambda: active_window() == converter, message="the converter brought forward")
        wait_until(lambda: app.eval("converter", FORM)["result"] == PROMPT, message="the form drawn afresh")
        today = datetime.date.today()
        self.assertEqual(app.eval("converter", FORM)["date"], [today.day, today.month, today.year])
        self.assertEqual(theme_state(app, "converter")["theme"], "light")
        # The same window and page: focused and refreshed, neither rebuilt nor reloaded.
        self.assertEqual(app.window("converter")["xid"], converter)
        self.assertTrue(app.eval("converter", "return window.__qevSamePage === true"))
        self.assertEqual(sorted(app.windows()), ["converter", "main"])


if __name__ == "__main__":
    unittest.main()
