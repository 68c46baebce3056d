"""Notes on the widget and reminders in the real program: one notification per reminder with three
widget windows open, the bell and the badge opening the notes window on their note, and the month
grid's popup of a day."""

import datetime
import json
import time
import unittest

from harness import DesktopTestCase, QevApp, settings_data, start_window_manager, stored_notes, wait_until, x_tool
from page_state import click, wait_drawn
from test_notifications import NotificationServer

BELL = "#app .day-reminder-bell"


def note(id, when, **fields):
    record = {"id": id, "title": f"Ghi chú {id}", "anchor": "solar", "repeat": "none", "category": "personal",
              "date": {"day": when.day, "month": when.month, "year": when.year}, "pinned": False,
              "archived": False, "createdAt": 1, "updatedAt": 1}
    record.update(fields)
    return record


def remind(days_before, time_of_day="00:00", **fields):
    return {"enabled": True, "daysBefore": days_before, "timeOfDay": time_of_day, "notified": {}, **fields}


def key_of(day):
    return f"{day.year}-{day.month:02d}-{day.day:02d}"


def stored_by_id(app):
    return {n["id"]: n for n in stored_notes(app)}


def start(settings, notes):
    data = settings_data(settings)
    data["notes.json"] = json.dumps({"notes": notes})
    return QevApp(data=data)


class OneNotificationPerReminder(unittest.TestCase):
    def test_three_widget_windows_raise_each_reminder_once_and_mark_it(self):
        server = NotificationServer()
        self.addCleanup(server.close)
        widgets = {"main": {}, "widget-2": {}, "widget-3": {}}
        app = start({"widgets": widgets, "notes": {"notificationEnabled": True}}, [])
        self.addCleanup(app.close)
        for label in widgets:
            wait_drawn(app, label, "#app > *")

        today = datetime.date.today()
        ahead = today + datetime.timedelta(days=30)
        notes = [note("now", today, icon="🎂", title="Sinh nhật <b>mẹ</b> & bố", remind=remind(0)),
                 note("month-ahead", ahead, title="Giỗ", remind=remind(30), body="  Mua hoa  ")]
        # The notes change while every window is open: all three reload and find both reminders due at once.
        app.eval("main", f"""
            const bridge = window.__QEV_BRIDGE__;
            const rid = await bridge.invoke('plugin:store|load', {{ path: 'notes.json', defaults: {{ notes: [] }}, autoSave: 100 }});
            await bridge.invoke('plugin:store|set', {{ rid, key: 'notes', value: {json.dumps(notes)} }});
            await bridge.invoke('plugin:store|save', {{ rid }});
            await bridge.invoke('plugin:event|emit', {{ event: 'notes-changed', payload: null }});
            return true""")

        wait_until(lambda: all(stored_by_id(app)[id]["remind"]["notified"] for id in ("now", "month-ahead")),
                   message="both marks in notes.json")
        wait_until(lambda: len(server.shown()) >= 2, message="both notifications")
        # Time for a window that would raise a second time to do so.
        time.sleep(2)
        shown = sorted((n["summary"], n["body"]) for n in server.shown())
        self.assertEqual(shown, sorted([
            ("QEV Dovuzova - 🎂 Sinh nhật <b>mẹ</b> & bố",
             f"Sự kiện: {today:%d/%m/%Y}\nNhắc: đúng ngày\nGiờ nhắc: 00:00"),
            ("QEV Dovuzova - Giỗ",
             f"Sự kiện: {ahead:%d/%m/%Y}\nNhắc trước: 30 ngày\nGiờ nhắc: 00:00\nNội dung: Mua hoa"),
        ]))
        stored = stored_by_id(app)
        self.assertEqual(stored["now"]["remind"]["notified"], {key_of(today): True})
        self.assertEqual(stored["month-ahead"]["remind"]["notified"], {key_of(ahead): True})

        # Every window takes the marks at its next reload, and none raises them again.
        app.eval("main", "await window.__QEV_BRIDGE__.invoke('plugin:event|emit', { event: 'notes-changed', payload: null }); return true")
        time.sleep(1)
        self.assertEqual(len(server.shown()), 2)


class NotesOnTheWidget(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_badge_and_bell_open_the_notes_window_on_their_note(self):
        today = datetime.date.today()
        odd_id = "n<1>\"&'"
        # Marked already: the bell shows, but no notification is due.
        notes = [note(odd_id, today, title="<i>Họp</i> lớp", remind=remind(0, notified={key_of(today): True}))]
        app = start({"layout": "day", "windowPosition": {"x": 0, "y": 0}}, notes)
        self.addCleanup(app.close)
        wait_drawn(app, "main", BELL)
        self.assertEqual(app.eval("main", f"return document.querySelector({json.dumps(BELL)}).className"),
                         "day-reminder-bell day-reminder-bell-alert")
        self.assertEqual(app.eval("main", "return document.querySelector('.day-notes-preview').textContent"),
                         "📌 <i>Họp</i> lớp")

        # The notes window is closed: the badge opens it, on the note named in the shared storage.
        self.assertIsNone(app.window("notes"))
        click(app, "main", "#app .day-notes-badge")
        app.wait_for_page("notes")
        # Out of the widget's way, so that the pointer reaches the bell.
        x_tool("xdotool", "windowmove", "--sync", str(app.window("notes")["xid"]), "400", "0")

        # The notes window is open: it hears of the bell's note by event and by the shared storage.
        app.eval("notes", """
            localStorage.removeItem('qev-open-note-id');
            window.__heard = { events: [], storage: [] };
            window.addEventListener('storage', (e) => window.__heard.storage.push([e.key, e.newValue]));
            await window.__QEV_BRIDGE__.listen('notes-open-note', ({ payload }) => window.__heard.events.push(payload));
            return true""")
        click(app, "main", BELL)
        # The storage events come from another process of the web engine, after the bridge's event.
        stored = [[f"qev-reminder-seen:{odd_id}:{key_of(today)}", "true"], ["qev-open-note-id", odd_id]]
        heard = wait_until(lambda: (lambda h: h if h and h["events"] and all(e in h["storage"] for e in stored)
                                    else None)(app.try_eval("notes", "return window.__heard")),
                           message="the notes-open-note event and both storage events")
        self.assertEqual(heard["events"], [{"noteId": odd_id}])
        # The bell now rests.
        wait_until(lambda: app.eval("main", f"return document.querySelector({json.dumps(BELL)}).className")
                   == "day-reminder-bell", message="the bell at rest")

    def test_a_click_on_a_month_cell_opens_the_popup_of_its_notes_and_an_item_opens_the_note(self):
        today = datetime.date.today()
        notes = [note(f"n{i}", today, title=f"Việc {i}", updatedAt=i) for i in range(1, 6)]
        app = start({"layout": "month"}, notes)
        self.addCleanup(app.close)
        cell = (f"#app .mc-cell[data-day='{today.day}'][data-month='{today.month}']"
                f"[data-year='{today.year}']")
        wait_drawn(app, "main", cell + ".mc-has-note .mc-note-dot")

        click(app, "main", cell + " .mc-lunar")
        popup = wait_until(lambda: app.try_eval("main", """
            const popup = document.querySelector('body > .notes-popup');
            if (!popup) return null;
            const box = popup.getBoundingClientRect();
            return { date: popup.querySelector('.notes-popup-date').textContent,
                     ids: [...popup.querySelectorAll('.notes-popup-item')].map((item) => item.dataset.popupNoteId),
                     inside: box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight }"""),
                           message="the notes popup")
        self.assertEqual(popup["date"], f"{today:%d/%m/%Y} (+2 ghi chú)")
        self.assertEqual(popup["ids"], ["n5", "n4", "n3"])
        self.assertTrue(popup["inside"])

        click(app, "main", ".notes-popup-item[data-popup-note-id='n4']")
        app.wait_for_page("notes")
        self.assertFalse(app.eval("main", "return !!document.querySelector('.notes-popup, .notes-popup-backdrop')"))


if __name__ == "__main__":
    unittest.main()
