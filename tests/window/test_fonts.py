"""One face writes every Vietnamese letter of the pages and the menus: the desktop's interface font
where it has them all, else the first family that does; what the pages write is drawn, emoji in
colour, and a select shows its text whole."""

import datetime
import json
import os
import unittest

from harness import DesktopTestCase, QevApp, settings_data, start_window_manager, wait_until, x_tool
from page_state import WindowPixels, right_click, wait_drawn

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
                right_click(main["x"] + 100, main["y"] + 150)
                menu = wait_until(lambda: app.menu("main"), message="the menu")
                self.assertEqual(menu["font"], face)
                app.choose_menu_entry("main", -1)

                self.assertEqual(app.invoke("main", "open_about_window"), (True, None))
                wait_drawn(app, "about", "#app > *")
                self.assertEqual(app.eval("about", LETTERS_FROM_ANOTHER_FACE % json.dumps(face)), "")


def box_of(app, label, selector):
    return app.eval(label, f"""const r = document.querySelector({json.dumps(selector)}).getBoundingClientRect();
                               return [r.left, r.top, r.right, r.bottom].map(Math.round)""")


def ink_rows(before, after, box, tolerance=24):
    """The rows of `box` (left, top, right, bottom) where the two grabs differ."""
    left, top, right, bottom = box
    return [y for y in range(top, bottom)
            if any(max(abs(a - b) for a, b in zip(before.at(x, y), after.at(x, y))) > tolerance
                   for x in range(left, right))]


def repainted(app, label, since, box):
    """The window's next grab in which `box` no longer shows what `since` holds."""
    xid = app.window(label)["xid"]
    return wait_until(lambda: (lambda grab: grab if ink_rows(since, grab, box) else None)(WindowPixels(xid)),
                      message=f"{label} repainted")


WHITE = (255, 255, 255, 255)

# Letters with marks above and below the line and letters that reach under it.
SAMPLE = "Giỗ ngày, Không lặp"

# Puts `text` into the select's shown option and into a free-standing line of the select's font.
SHOW_TEXT = """
    const select = document.querySelector(%s);
    let line = document.getElementById('qev-test-line');
    if (!line) {
      line = document.createElement('span');
      line.id = 'qev-test-line';
      const font = getComputedStyle(select);
      line.style.cssText = `position: fixed; left: 4px; top: 4px; width: 320px; padding: 10px; white-space: pre;
                            z-index: 9; background: #fff; color: #000; font: ${font.font}`;
      document.body.append(line);
      // Whatever its text, the select keeps its box: only the letters change between two grabs.
      select.style.width = `${Math.max(select.offsetWidth, 200)}px`;
    }
    line.textContent = %s;
    select.options[select.selectedIndex].textContent = %s;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return true;"""


class DrawnWhole(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_the_reminder_bell_is_drawn_in_colour(self):
        today = datetime.date.today()
        key = f"{today.year}-{today.month:02d}-{today.day:02d}"
        note = {"id": "n", "title": "Họp", "anchor": "solar", "repeat": "none", "category": "personal",
                "date": {"day": today.day, "month": today.month, "year": today.year}, "pinned": False,
                "archived": False, "createdAt": 1, "updatedAt": 1,
                "remind": {"enabled": True, "daysBefore": 0, "timeOfDay": "00:00", "notified": {key: True}}}
        data = settings_data({"layout": "day"})
        data["notes.json"] = json.dumps({"notes": [note]})
        with QevApp(data=data) as app:
            wait_drawn(app, "main", ".day-reminder-bell")
            left, top, right, bottom = box_of(app, "main", ".day-reminder-bell")
            # Inside the round button, clear of its glyph.
            inside = (left + 3, (top + bottom) // 2)

            def glyph():
                pixels = WindowPixels(app.window("main")["xid"])
                background = pixels.at(*inside)
                crop = [pixels.at(x, y) for y in range(top + 4, bottom - 4) for x in range(left + 4, right - 4)]
                drawn = [p for p in crop if max(abs(a - b) for a, b in zip(p[:3], background[:3])) > 40]
                return crop if len(drawn) > 20 else None

            crop = wait_until(glyph, message="something drawn in the bell")
            # The bell's gold: an empty box in the button's own colours has none.
            self.assertGreater(len([p for p in crop if p[0] - p[2] > 80 and p[1] - p[2] > 40]), 10)

    def test_selects_show_their_text_whole_in_both_themes(self):
        for theme in ("light", "dark"):
            with self.subTest(theme), QevApp(data=settings_data({"theme": theme})) as app:
                wait_drawn(app, "main", "#app > *")
                self.assertEqual(app.invoke("main", "open_settings_window"), (True, None))
                self.assertEqual(app.invoke("main", "open_notes_window"), (True, None))
                wait_drawn(app, "settings", "#app .settings-window")
                wait_drawn(app, "notes", "#app .notes-window")
                # A click before the page's start-up has bound its handlers does nothing: pressed again
                # until the form shows, which only a bound handler draws.
                wait_until(lambda: app.eval("notes", """
                    if (!document.querySelector('[data-note-form]')) document.querySelector('[data-action="add-note"]').click();
                    return !!document.querySelector('[data-note-form]')"""), message="the note form")
                for label, selector in (("settings", "[data-field='default-remind-days']"),
                                        ("notes", "[data-field='repeat']"), ("notes", "[data-field='category']")):
                    with self.subTest(label=label, select=selector):
                        self.assert_text_whole(app, label, selector)

    def assert_text_whole(self, app, label, selector):
        # On top, so that the grabs see this window's own pixels.
        xid = app.window(label)["xid"]
        x_tool("xdotool", "windowactivate", "--sync", str(xid))
        show = lambda text: app.eval(label, SHOW_TEXT % (json.dumps(selector), json.dumps(text), json.dumps(text)))
        app.eval(label, "document.getElementById('qev-test-line')?.remove(); return true")
        show(" ")
        line = box_of(app, label, "#qev-test-line")
        # The free-standing line, white and empty: once it shows, the window has been painted since.
        left, top, right, bottom = line
        empty = lambda grab: grab.at(left - 2, top + 2) != WHITE and all(
            grab.at(x, y) == WHITE for y in range(top, bottom) for x in range(left, right))
        blank = wait_until(lambda: (lambda grab: grab if empty(grab) else None)(WindowPixels(xid)),
                           message=f"{label} painted")
        show(SAMPLE)
        written = repainted(app, label, blank, line)
        select = box_of(app, label, selector)
        free, boxed = ink_rows(blank, written, line), ink_rows(blank, written, select)
        self.assertTrue(free and boxed, (free, boxed))
        # As many rows of ink in the select as in the free-standing line: nothing above or below is cut.
        self.assertGreaterEqual(boxed[-1] - boxed[0], free[-1] - free[0] - 1, (select, boxed, line, free))


if __name__ == "__main__":
    unittest.main()
