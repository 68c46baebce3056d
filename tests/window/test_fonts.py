"""One face writes every Vietnamese letter of the pages and the menus: the desktop's interface font
where it has them all, else the first family that does."""

import json
import os
import unittest

from harness import DesktopTestCase, QevApp, start_window_manager, wait_until, x_tool
from page_state import wait_drawn

# The letters of the page's own text whose width in the page's font is not their width in `face`
# (a letter `face` lacks falls to the monospace face and gets a width of its own).
LETTERS_FROM_ANOTHER_FACE = """
    await document.fonts.ready;
    const face = %s;
    const own = getComputedStyle(document.body).fontFamily;
    const letters = [...new Set([...document.body.innerText].filter((c) => /\\p{L}/u.test(c)))];
    const context = document.createElement('canvas').getContext('2d');
    const width = (font, text) => { context.font = '48px ' + font; return context.measureText(text).width; };
    if (letters.length < 20) return 'too few letters: ' + letters.join('');
    return letters.filter((c) => Math.abs(width(own, c) - width(`"${face}", monospace`, c)) > 0.01).join('');"""

# (the desktop's interface font, or None for GTK's own default; the face expected)
CASES = ((None, None),                     # GTK's "Sans": what fontconfig has it stand for
         ("Nimbus Sans 10", "Noto Sans"),  # no ư, ơ: the first family that has them all
         ("Noto Serif 11", "Noto Serif"))  # the desktop's own, since it has them all


class Fonts(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_pages_and_menu_write_vietnamese_in_one_face(self):
        for desktop_font, face in CASES:
            face = face or x_tool("fc-match", "-f", "%{family[0]}", "Sans:lang=vi")
            with self.subTest(desktop_font=desktop_font), QevApp(start=False) as app:
                if desktop_font:
                    folder = os.path.join(app.env["XDG_CONFIG_HOME"], "gtk-3.0")
                    os.makedirs(folder)
                    with open(os.path.join(folder, "settings.ini"), "w") as file:
                        file.write(f"[Settings]\ngtk-font-name={desktop_font}\n")
                app.start()
                wait_drawn(app, "main", "#app > *")
                self.assertEqual(app.eval("main", LETTERS_FROM_ANOTHER_FACE % json.dumps(face)), "")
                main = app.window("main")
                x_tool("xdotool", "mousemove", "0", "0")
                x_tool("xdotool", "mousemove", "--sync", str(main["x"] + 100), str(main["y"] + 150), "click", "3")
                menu = wait_until(lambda: app.menu("main"), message="the menu")
                self.assertEqual(menu["font"], face)
                app.choose_menu_entry("main", -1)

                self.assertEqual(app.invoke("main", "open_about_window"), (True, None))
                wait_drawn(app, "about", "#app > *")
                self.assertEqual(app.eval("about", LETTERS_FROM_ANOTHER_FACE % json.dumps(face)), "")


if __name__ == "__main__":
    unittest.main()
