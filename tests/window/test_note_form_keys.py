"""The note form worked from the keyboard with the X server's own key events, in both themes: Space and
Return on "Dương lịch" and "Âm lịch" draw the form in that calendar and leave the focus, with its ring,
on the button pressed, so the next Tab goes on to the date and the digits typed land in the day box,
never in the title or the details."""

import json
import unittest

from harness import DesktopTestCase, QevApp, settings_data, start_window_manager, stored_notes, wait_until, x_tool
from page_state import active_window, click as click_visible, wait_drawn

TITLE = "Tiệc tất niên công ty"
BODY = "Nhà hàng tầng 3"
NOTE = {"id": "party", "title": TITLE, "body": BODY, "anchor": "solar", "repeat": "yearly",
        "category": "work", "date": {"day": 26, "month": 12, "year": 2025},
        "pinned": False, "archived": False, "createdAt": 1, "updatedAt": 1}

# What holds the focus: the control's name in the form, whether it shows its focus ring, and whether
# the form is in the lunar calendar.
FOCUSED = """const e = document.activeElement;
    const form = document.querySelector('[data-note-form]');
    return [e.dataset.field ?? e.dataset.fieldAnchor ?? e.localName,
            e.matches(':focus-visible') && getComputedStyle(e).outlineStyle !== 'none',
            !!form?.querySelector('[data-field="isLeap"]')]"""


def field_value(app, name):
    return app.eval("notes", f"return document.querySelector('[data-note-form] [data-field=\"{name}\"]').value")


class NoteFormKeys(DesktopTestCase):
    desktop = (start_window_manager,)

    def open_notes(self, theme):
        data = settings_data({"layout": "day", "theme": theme})
        data["notes.json"] = json.dumps({"notes": [NOTE]})
        app = QevApp(data=data)
        self.addCleanup(app.close)
        wait_drawn(app, "main", "#app > *")
        self.assertEqual(app.invoke("main", "open_notes_window"), (True, None))
        wait_drawn(app, "notes", ".note-card")
        self.assertEqual(app.eval("notes", "return document.documentElement.dataset.theme"), theme)
        return app

    def activate(self, app):
        # The keys go where the X server has the focus: the notes window, whatever had it before.
        xid = app.window("notes")["xid"]
        x_tool("xdotool", "windowactivate", "--sync", str(xid))
        wait_until(lambda: active_window() == xid, message="the notes window active")

    def click(self, app, selector):
        app.eval("notes", f"document.querySelector({json.dumps(selector)}).scrollIntoView({{ block: 'nearest' }}); return true")
        click_visible(app, "notes", selector)

    def press(self, app, key, focused):
        """Presses `key` and waits for the focus on `focused`."""
        x_tool("xdotool", "key", "--clearmodifiers", key)
        wait_until(lambda: app.eval("notes", FOCUSED)[0] == focused, message=f"{focused} focused after {key}")

    def press_calendar(self, app, key, anchor):
        """Presses `key` on the calendar button that has the focus; answers what holds the focus once the
        form is drawn in that calendar."""
        x_tool("xdotool", "key", "--clearmodifiers", key)
        drawn = lambda state: state if state[2] == (anchor == "lunar") else None
        return wait_until(lambda: drawn(app.eval("notes", FOCUSED)), message=f"the form drawn in {anchor}")

    def tab_and_type_day(self, app, tabs, digits, title, body):
        """Tabs on as often as the day box is away and types the day: it lands there, not in the title."""
        for _ in range(tabs):
            x_tool("xdotool", "key", "--clearmodifiers", "Tab")
        x_tool("xdotool", "type", "--delay", "40", digits)
        entries = lambda: [field_value(app, name) for name in ("title", "body", "day")]
        wait_until(lambda: digits in entries(), message=f"{digits} typed")
        self.assertEqual(entries(), [title, body, digits])

    def switch_both_ways(self, app, title, body):
        """From "Âm lịch" with the form solar: each button pressed with each key, then Tab and a day typed."""
        for lunar_key, solar_key, day in (("space", "Return", "3"), ("Return", "space", "14")):
            focused = self.press_calendar(app, lunar_key, "lunar")
            self.tab_and_type_day(app, 1, "20", title, body)
            self.assertEqual(focused[:2], ["lunar", True], f"the focus after {lunar_key} on Âm lịch")
            self.press(app, "shift+Tab", "lunar")
            self.press(app, "shift+Tab", "solar")

            focused = self.press_calendar(app, solar_key, "solar")
            self.tab_and_type_day(app, 2, day, title, body)
            self.assertEqual(focused[:2], ["solar", True], f"the focus after {solar_key} on Dương lịch")
            self.press(app, "shift+Tab", "lunar")

    def check_both_forms(self, theme):
        app = self.open_notes(theme)
        self.activate(app)

        # The edit form ("Sửa"): Tab from the title, past the details, to "Âm lịch".
        self.click(app, '.note-card[data-note-id="party"]')
        wait_until(lambda: app.eval("notes", "return !!document.querySelector('[data-action=\"edit-note\"]')"),
                   message="the note's view")
        self.click(app, '[data-action="edit-note"]')
        self.activate(app)
        wait_until(lambda: app.eval("notes", FOCUSED)[0] == "title", message="the edit form's title focused")
        for name in ("body", "solar", "lunar"):
            self.press(app, "Tab", name)
        self.switch_both_ways(app, TITLE, BODY)
        self.click(app, '[data-action="save-note"]')
        wait_until(lambda: [note["date"]["day"] for note in stored_notes(app)] == [14], message="the edit stored")
        [stored] = stored_notes(app)
        self.assertEqual((stored["title"], stored["body"], stored["anchor"]), (TITLE, BODY, "solar"))

        # The new-note form: title and details typed, then Tab to "Âm lịch".
        self.click(app, '[data-action="add-note"]')
        self.activate(app)
        wait_until(lambda: app.eval("notes", FOCUSED)[0] == "title", message="the new form's title focused")
        x_tool("xdotool", "type", "--delay", "40", "Hop lop")
        self.press(app, "Tab", "body")
        x_tool("xdotool", "type", "--delay", "40", "Quan cu")
        wait_until(lambda: field_value(app, "body") == "Quan cu", message="the details typed")
        for name in ("solar", "lunar"):
            self.press(app, "Tab", name)
        self.switch_both_ways(app, "Hop lop", "Quan cu")
        self.click(app, '[data-action="save-note"]')
        wait_until(lambda: len(stored_notes(app)) == 2, message="the new note stored")
        new = next(note for note in stored_notes(app) if note["id"] != "party")
        self.assertEqual((new["title"], new["body"], new["date"]["day"]), ("Hop lop", "Quan cu", 14))

    def test_light_theme(self):
        self.check_both_forms("light")

    def test_dark_theme(self):
        self.check_both_forms("dark")

if __name__ == "__main__":
    unittest.main()
