"""The about window opened from a widget, under a window manager: its window and page with the picture,
a second opening that brings it to the front and draws the page afresh, and its close button."""

import re
import time
import unittest

from harness import VERSION, DesktopTestCase, QevApp, start_window_manager, wait_until, x_tool
from page_state import active_window, click, start_drawn, theme_state, wait_drawn

DRAWN = "#app .about-window"

PAGE = """
    const page = document.querySelector('.about-window');
    const logo = page.querySelector('img.about-logo');
    const box = logo.getBoundingClientRect();
    return {
      title: document.title,
      lang: document.documentElement.lang,
      heading: page.querySelector('.about-title').firstChild.textContent.trim(),
      version: page.querySelector('.about-version').textContent,
      sections: [...page.querySelectorAll('.about-section h2')].map((h) => h.textContent),
      guideItems: page.querySelectorAll('.about-guide-item').length,
      logo: { loaded: logo.complete, natural: [logo.naturalWidth, logo.naturalHeight],
              shown: [Math.round(box.width), Math.round(box.height)], alt: logo.alt },
      // Two columns at this width: the stylesheet's about rules are in force.
      guideColumns: getComputedStyle(page.querySelector('.about-guide-item')).gridTemplateColumns.split(' ').length,
      close: page.querySelector('.about-actions > button').textContent,
    };"""


class AboutWindow(DesktopTestCase):
    desktop = (start_window_manager,)

    def open_about(self, settings=None):
        app = start_drawn(self, settings)
        self.assertEqual(app.invoke("main", "open_about_window"), (True, None))
        wait_drawn(app, "about", DRAWN)
        return app

    def test_opening_from_a_widget_builds_the_window_with_its_page_and_picture(self):
        app = self.open_about({"theme": "dark"})
        window = app.window("about")
        self.assertEqual(window["title"], "Giới thiệu / Hướng dẫn")
        # 800 x 850, but the screen is 800 high: the height gives way (see below).
        self.assertEqual(window["width"], 800)
        self.assertLess(window["height"], 800)
        self.assertEqual((window["decorated"], window["resizable"], window["skipTaskbar"]), (True, False, False))
        self.assertEqual(window["uri"], "qev://localhost/about.html")
        wait_until(lambda: active_window() == app.window("about")["xid"], message="the about window active")

        wait_until(lambda: app.eval("about", "return document.querySelector('.about-logo').complete"),
                   message="the picture loaded")
        self.assertEqual(app.eval("about", PAGE), {
            "title": "Giới thiệu / Hướng dẫn", "lang": "vi", "heading": "QEV Dovuzova",
            "version": f"Phiên bản {VERSION}", "sections": ["Giới thiệu", "Cách dùng nhanh", "Mẹo"],
            "guideItems": 7,
            "logo": {"loaded": True, "natural": [512, 512], "shown": [58, 58], "alt": "QEV Dovuzova"},
            "guideColumns": 2, "close": "Đóng",
        })
        self.assertEqual(theme_state(app, "about")["theme"], "dark")
        # The page writes its version out; it must be the one the program is built with.
        self.assertEqual(app.invoke("about", "plugin:app|version"), (True, VERSION))

    def test_on_a_screen_lower_than_the_window_it_fits_frame_and_all_and_its_page_scrolls(self):
        app = self.open_about()
        xid = app.window("about")["xid"]
        extents = lambda: [int(v) for v in re.findall(r"\d+", x_tool("xprop", "-id", hex(xid), "_NET_FRAME_EXTENTS"))]
        wait_until(lambda: len(extents()) == 4, message="the frame")
        left, right, top, bottom = extents()
        wait_until(lambda: app.window("about")["height"] + top + bottom <= 800, message="the window fitting the screen")
        info = x_tool("xwininfo", "-id", hex(xid))
        y = int(info.split("Absolute upper-left Y:")[1].split()[0])
        height = int(info.split("Height:")[1].split()[0])
        self.assertGreaterEqual(y - top, 0)
        self.assertLessEqual(y + height + bottom, 800)
        scrolled = app.eval("about", """
            const page = document.querySelector('.about-window');
            const scrolls = page.scrollHeight > page.clientHeight;
            page.scrollTop = page.scrollHeight;
            await new Promise((done) => requestAnimationFrame(done));
            const close = document.querySelector('[data-action="close-about"]').getBoundingClientRect();
            return [scrolls, close.bottom <= innerHeight, innerHeight];""")
        self.assertEqual(scrolled[:2], [True, True], scrolled)

    def test_outer_position_and_size_hold_the_frame_and_inner_ones_the_page(self):
        app = self.open_about()
        xid = app.window("about")["xid"]
        extents = lambda: [int(v) for v in re.findall(r"\d+", x_tool("xprop", "-id", hex(xid), "_NET_FRAME_EXTENTS"))]
        wait_until(lambda: len(extents()) == 4 and sum(extents()) > 0, message="the frame")
        left, right, top, bottom = extents()
        geometry = {name: app.invoke("about", f"plugin:window|{name}")[1]
                    for name in ("outer_position", "inner_position", "outer_size", "inner_size")}
        inner, outer = geometry["inner_size"], geometry["outer_size"]
        self.assertEqual((outer["width"], outer["height"]), (inner["width"] + left + right, inner["height"] + top + bottom))
        self.assertEqual((geometry["outer_position"]["x"] + left, geometry["outer_position"]["y"] + top),
                         (geometry["inner_position"]["x"], geometry["inner_position"]["y"]))
        info = x_tool("xwininfo", "-id", hex(xid))
        self.assertEqual(geometry["inner_position"]["y"], int(info.split("Absolute upper-left Y:")[1].split()[0]))

    def test_two_quick_openings_show_one_window(self):
        app = QevApp()
        self.addCleanup(app.close)
        wait_drawn(app, "main", "#app > *")
        answers = app.eval("main", """
            const open = () => window.__QEV_BRIDGE__.invoke('open_about_window', {});
            return await Promise.all([open(), open()]);""")
        self.assertEqual(answers, [None, None])
        wait_drawn(app, "about", DRAWN)
        time.sleep(0.5)
        self.assertEqual(sorted(app.windows()), ["about", "main"])
        self.assertEqual(app.eval("about", "return document.querySelectorAll('.about-window').length"), 1)
        self.assertNotIn("failed", app.stderr_text())

    def test_a_second_opening_brings_it_forward_and_draws_the_page_afresh_in_the_stored_theme(self):
        app = self.open_about({"theme": "dark"})
        about = app.window("about")["xid"]
        # Another window's save reaches the open page at once; an opening after it still draws it afresh.
        app.invoke("main", "update_app_settings", {"patch": {"theme": "light"}})
        wait_until(lambda: theme_state(app, "about")["theme"] == "light", message="the saved theme taken")
        app.eval("about", """
            window.__qevSamePage = true;
            document.querySelector('.about-window').dataset.oldDrawing = 'yes';
            return true""")
        main = app.window("main")["xid"]
        x_tool("xdotool", "windowactivate", str(main))
        wait_until(lambda: active_window() == main, message="the widget active")

        self.assertEqual(app.invoke("main", "open_about_window"), (True, None))
        wait_until(lambda: active_window() == about, message="the about window brought forward")
        wait_until(lambda: app.eval("about", "return !document.querySelector('[data-old-drawing]')"),
                   message="the page drawn afresh")
        self.assertEqual(theme_state(app, "about")["theme"], "light")
        self.assertEqual(app.eval("about", PAGE)["version"], f"Phiên bản {VERSION}")
        # The same window and page: focused and refreshed, neither rebuilt nor reloaded.
        self.assertEqual(app.window("about")["xid"], about)
        self.assertTrue(app.eval("about", "return window.__qevSamePage === true"))
        self.assertEqual(sorted(app.windows()), ["about", "main"])

    def test_the_close_button_closes_only_the_about_window(self):
        app = self.open_about()
        wait_until(lambda: active_window() == app.window("about")["xid"], message="the about window active")
        app.eval("about", "document.querySelector('[data-action=\"close-about\"]').scrollIntoView(); return true")
        click(app, "about", "[data-action='close-about']")
        wait_until(lambda: "about" not in app.windows(), message="the about window closed")
        self.assertEqual(sorted(app.windows()), ["main"])
        self.assertTrue(app.eval("main", "return !!document.querySelector('#app > *')"))

        # Created anew the next time.
        self.assertEqual(app.invoke("main", "open_about_window"), (True, None))
        wait_drawn(app, "about", DRAWN)


if __name__ == "__main__":
    unittest.main()
