"""A widget is hardly ever the focused window when the user clicks it: the first real click on each of
its clickable parts must do its work, while another window has the focus, in each of the three layouts."""

import datetime
import json
import unittest

from harness import DesktopTestCase, FakeClock, QevApp, settings_data, start_window_manager, wait_until, x_tool
from page_state import active_window, click, wait_drawn

# The program runs on a clock set to noon of the day the notes are made for, so that a run crossing
# midnight still finds them on its "today".
TODAY = datetime.date.today()
NOON = datetime.datetime.combine(TODAY, datetime.time(12))
DAY_KEY = f"{TODAY.year}-{TODAY.month:02d}-{TODAY.day:02d}"


def today_note(id, updated_at, **fields):
    return {"id": id, "title": f"Ghi chú {id}", "anchor": "solar", "repeat": "none", "category": "personal",
            "date": {"day": TODAY.day, "month": TODAY.month, "year": TODAY.year}, "pinned": False,
            "archived": False, "createdAt": 1, "updatedAt": updated_at, **fields}


# The badge and the popup's first item open "first"; the bell opens the only reminder, "due" (marked as
# raised already, so no notification comes in between).
NOTES = [today_note("first", 2),
         today_note("due", 1, remind={"enabled": True, "daysBefore": 0, "timeOfDay": "00:00",
                                      "notified": {DAY_KEY: True}})]

CELL = f".mc-cell[data-day='{TODAY.day}'][data-month='{TODAY.month}'][data-year='{TODAY.year}']"


def month_title(delta):
    index = TODAY.year * 12 + TODAY.month - 1 + delta
    return f"THÁNG {index % 12 + 1:02d} / {index // 12} - Năm "


def shown_note(app):
    return app.try_eval("notes", "return document.querySelector('[data-note-view]')?.dataset.noteId ?? null")


def locked(app):
    return app.eval("main", "return document.documentElement.classList.contains('is-locked')")


def title_starts(delta):
    return lambda app: app.eval("main", "return document.querySelector('.mc-title').textContent").startswith(
        month_title(delta))


# (what is clicked, what the click must bring about), in the order a user would click them.
LOCK_BOTH_WAYS = [("[data-action='toggle-lock']", locked),
                  ("[data-action='toggle-lock']", lambda app: not locked(app))]
CLICKS = {
    "day": LOCK_BOTH_WAYS + [
        (".day-notes-badge", lambda app: shown_note(app) == "first"),
        (".day-reminder-bell", lambda app: shown_note(app) == "due"),
    ],
    "month": LOCK_BOTH_WAYS + [
        ("[data-month-next]", title_starts(+1)),
        ("[data-month-today]", title_starts(0)),
        ("[data-month-prev]", title_starts(-1)),
        ("[data-month-today]", title_starts(0)),
        (".day-reminder-bell", lambda app: shown_note(app) == "due"),
        (CELL + " .mc-lunar", lambda app: app.eval("main", "return !!document.querySelector('.notes-popup')")),
        (".notes-popup-item[data-popup-note-id='first']", lambda app: shown_note(app) == "first"),
    ],
    "compact": LOCK_BOTH_WAYS + [
        (".cc-note-badge", lambda app: shown_note(app) == "first"),
        (".cc-reminder-bell", lambda app: shown_note(app) == "due"),
    ],
}


class FirstClickOnAnUnfocusedWidget(DesktopTestCase):
    desktop = (start_window_manager,)

    def give_the_focus_to_the_notes_window(self, app):
        notes = app.window("notes")["xid"]
        x_tool("xdotool", "windowactivate", "--sync", str(notes))
        wait_until(lambda: active_window() == notes, message="the notes window active")
        wait_until(lambda: app.eval("main", "return !document.hasFocus()"), message="the widget page unfocused")

    def test_every_clickable_part_answers_its_first_click(self):
        for layout, clicks in CLICKS.items():
            data = settings_data({"layout": layout, "windowPosition": {"x": 0, "y": 0}})
            data["notes.json"] = json.dumps({"notes": NOTES})
            clock = FakeClock(NOON)
            self.addCleanup(clock.close)
            with self.subTest(layout), QevApp(env=clock.env, data=data) as app:
                wait_drawn(app, "main", "#app > *")
                wait_until(lambda: (app.window("main")["x"], app.window("main")["y"]) == (0, 0),
                           message="the widget at its stored place")
                self.assertEqual(app.invoke("main", "open_notes_window"), (True, None))
                app.wait_for_page("notes")
                # Beside the widget, so that the pointer reaches every part of it.
                x_tool("xdotool", "windowmove", "--sync", str(app.window("notes")["xid"]), "460", "0")
                for selector, done in clicks:
                    self.give_the_focus_to_the_notes_window(app)
                    click(app, "main", selector)
                    wait_until(lambda: done(app), timeout=5, message=f"the first click on {selector} ({layout})")


if __name__ == "__main__":
    unittest.main()
