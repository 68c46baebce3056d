"""The notes window opened from the widget's menu, under a window manager: a lunar yearly note made in the
form by typing and clicking, its dot on the widget's month grid after `notes-changed`, and its deletion
asked in a real confirmation dialog over the notes window."""

import datetime
import json
import unittest

from harness import DesktopTestCase, QevApp, settings_data, start_window_manager, stored_notes, wait_until, x_tool
from page_state import (WindowPixels, active_window, click as click_visible, pointer_to, right_click, screen_point,
                        start_drawn, type_into, wait_drawn)

MONTH_GRID = "#app .month-card"
NOTES_PAGE = "#app .notes-window"


def click(app, label, selector):
    # The form is taller than its panel, which scrolls: a user scrolls to a control before clicking it.
    app.eval(label, f"document.querySelector({json.dumps(selector)}).scrollIntoView({{ block: 'nearest' }}); return true")
    click_visible(app, label, selector)


def choose(app, label, selector, value):
    # A select's list is a pop-up of the web engine's own; the choice is made as the page sees it.
    app.eval(label, f"""const box = document.querySelector({json.dumps(selector)});
                        box.value = {json.dumps(value)}; box.dispatchEvent(new Event('change', {{ bubbles: true }}));
                        return true""")


class NotesWindow(DesktopTestCase):
    desktop = (start_window_manager,)

    def open_notes_from_the_menu(self):
        app = start_drawn(self, {"layout": "month"}, MONTH_GRID)
        main = app.window("main")
        right_click(main["x"] + 130, main["y"] + 40)
        menu = wait_until(lambda: app.menu("main"), message="the menu")
        app.choose_menu_entry("main", menu["items"].index("Quản lý ghi chú"))
        wait_drawn(app, "notes", NOTES_PAGE)
        return app

    def dialog(self, app):
        return wait_until(lambda: app.request(op="dialog", label="notes")["result"], message="the dialog")

    def test_the_forms_scroll_bar_stands_clear_of_its_sections(self):
        app = self.open_notes_from_the_menu()
        xid = app.window("notes")["xid"]
        x_tool("xdotool", "windowactivate", "--sync", str(xid))
        click(app, "notes", '[data-action="add-note"]')
        wait_until(lambda: app.eval("notes", "return document.activeElement.dataset.field") == "title",
                   message="the form open")
        app.eval("notes", "document.activeElement.blur(); return true")
        panel = app.eval("notes", """const r = document.querySelector('.notes-detail').getBoundingClientRect();
                                     return [r.left, r.top, r.right, r.bottom].map(Math.round)""")
        x, y = screen_point(app, "notes", ".notes-detail")
        # The pointer over the bar keeps it shown, at its widest.
        x_tool("xdotool", "mousemove", "--sync", str(x + (panel[2] - panel[0]) // 2 - 6), str(y))

        def differing_columns(one, other):
            # Columns that differ along a good part of the panel's height, as a scroll bar does.
            left, top, right, bottom = panel
            rows = range(top, bottom, 4)
            return [x for x in range(left, right)
                    if sum(max(abs(a - b) for a, b in zip(one.at(x, y), other.at(x, y))) > 24 for y in rows)
                    > len(rows) // 4]

        def settled(since):
            first = WindowPixels(xid)
            return first if differing_columns(since, first) and not differing_columns(first, WindowPixels(xid)) else None

        unscrolled = WindowPixels(xid)
        app.eval("notes", "document.querySelector('.notes-detail').scrollTop = 30; return true")
        x_tool("xdotool", "mousemove", "--sync", str(x + (panel[2] - panel[0]) // 2 - 5), str(y))
        shown = wait_until(lambda: settled(unscrolled), message="the panel scrolled")
        # The same place without the bar: what differs is the bar.
        app.eval("notes", "document.querySelector('.notes-detail').style.overflowY = 'hidden'; return true")
        columns = wait_until(lambda: differing_columns(shown, WindowPixels(xid)), message="the panel without its bar")
        sections = app.eval("notes", "return Math.max(...[...document.querySelectorAll('.notes-form > *')]"
                                     ".map((e) => e.getBoundingClientRect().right))")
        self.assertGreaterEqual(columns[0], sections, columns)

    def test_a_lunar_yearly_note_made_in_the_form_marks_the_month_grid_and_a_confirmed_deletion_removes_it(self):
        app = self.open_notes_from_the_menu()
        window = app.window("notes")
        self.assertEqual(window["title"], "Quản lý ghi chú")
        self.assertEqual((window["width"], window["height"]), (780, 750))
        self.assertEqual((window["decorated"], window["resizable"]), (True, False))
        self.assertEqual(app.eval("notes", "return document.querySelector('.notes-topbar-subtitle').textContent"),
                         "0 ghi chú đang hoạt động")
        # The page fits its window: nothing of the layout is cut off.
        self.assertTrue(app.eval("notes", """const body = document.querySelector('.notes-body').getBoundingClientRect();
                                             return body.bottom <= innerHeight && body.right <= innerWidth"""))

        # A solar date of this month typed in, then the calendar switched to the lunar one.
        today = datetime.date.today()
        day = 20 if today.day != 20 else 21
        click(app, "notes", '[data-action="add-note"]')
        wait_until(lambda: app.eval("notes", "return document.activeElement.dataset.field") == "title",
                   message="the title focused")
        # Saved without a title: the page's alert names what is missing, over the notes window.
        click(app, "notes", '[data-action="save-note"]')
        alert = self.dialog(app)
        self.assertEqual((alert["kind"], alert["message"], alert["transientFor"]),
                         ("alert", "Vui lòng nhập tiêu đề.", app.window("notes")["xid"]))
        app.request(op="dialog_answer", label="notes", accept=True)
        wait_until(lambda: app.request(op="dialog", label="notes")["result"] is None, message="the alert gone")
        type_into(app, "notes", '[data-field="title"]', "Gio ong")
        type_into(app, "notes", '[data-field="day"]', str(day))
        type_into(app, "notes", '[data-field="month"]', str(today.month))
        type_into(app, "notes", '[data-field="year"]', str(today.year))
        click(app, "notes", '[data-field-anchor="lunar"]')
        wait_until(lambda: app.eval("notes", "return !!document.querySelector('[data-field=\"isLeap\"]')"),
                   message="the lunar form")
        lunar = [int(app.eval("notes", f"return document.querySelector('[data-field=\"{name}\"]').value"))
                 for name in ("day", "month", "year")]
        preview = app.eval("notes", "return document.querySelector('[data-preview]').textContent")
        self.assertEqual(preview, f"{day:02d}/{today.month:02d}/{today.year} DL")
        choose(app, "notes", '[data-field="repeat"]', "yearly")
        click(app, "notes", '[data-action="save-note"]')

        view = wait_until(lambda: app.eval("notes", """const view = document.querySelector('[data-note-view]');
            return view && [view.querySelector('.notes-view-title').textContent,
                            [...view.querySelectorAll('.notes-view-value')].map((v) => v.textContent)]"""),
                          message="the saved note's view")
        self.assertEqual(view[0], "Gio ong")
        self.assertEqual(view[1][1:3], [preview, "Hằng năm"])
        [note] = wait_until(lambda: stored_notes(app), message="the note in notes.json")
        self.assertEqual((note["title"], note["anchor"], note["repeat"]), ("Gio ong", "lunar", "yearly"))
        self.assertEqual([note["date"][key] for key in ("day", "month", "year")], lunar)

        cell = f'.mc-cell[data-day="{day}"][data-month="{today.month}"][data-year="{today.year}"]'
        has_dot = lambda: app.eval("main", f"""const cell = document.querySelector({json.dumps(cell)});
            return cell.classList.contains('mc-has-note') && !!cell.querySelector('.mc-note-dot')""")
        wait_until(has_dot, message="the month grid's dot")

        # "Xoá" asks first; Cancel keeps the note, OK deletes it.
        click(app, "notes", '[data-action="edit-note"]')
        wait_until(lambda: app.eval("notes", "return !!document.querySelector('[data-action=\"delete-note\"]')"),
                   message="the edit form")
        notes_xid = app.window("notes")["xid"]
        for accept in (False, True):
            click(app, "notes", '[data-action="delete-note"]')
            dialog = self.dialog(app)
            self.assertEqual((dialog["kind"], dialog["message"], dialog["modal"], dialog["visible"]),
                             ("confirm", "Xoá ghi chú này?", True, True))
            self.assertEqual(dialog["transientFor"], notes_xid)
            self.assertEqual(app.request(op="dialog_answer", label="notes", accept=accept)["ok"], True)
            wait_until(lambda: app.request(op="dialog", label="notes")["result"] is None, message="the dialog gone")
            if not accept:
                self.assertTrue(app.eval("notes", "return !!document.querySelector('[data-note-form]')"))
                self.assertEqual(len(stored_notes(app)), 1)

        wait_until(lambda: stored_notes(app) == [], message="the note deleted from notes.json")
        wait_until(lambda: not has_dot(), message="the dot gone")
        self.assertEqual(app.eval("notes", """return [document.querySelector('[data-notes-detail]').hidden,
                                              document.querySelector('.notes-empty').textContent]"""),
                         [True, "Chưa có ghi chú nào. Bấm [+ Thêm] để bắt đầu."])


if __name__ == "__main__":
    unittest.main()


class LongNotesList(DesktopTestCase):
    """Two thousand notes: the list draws the rows of where it is scrolled to, and they are where a
    click lands."""

    desktop = (start_window_manager,)

    def test_a_note_far_down_is_there_to_click_and_stays_marked_when_the_list_is_drawn_again(self):
        notes = [{"id": f"n{i}", "title": f"Ghi chú số {i}", "anchor": "solar", "repeat": "none",
                  "category": "personal", "date": {"day": 1 + i % 28, "month": 1 + i % 12, "year": 2025},
                  "pinned": False, "archived": False, "createdAt": i, "updatedAt": i} for i in range(2000)]
        data = settings_data({"layout": "month"})
        data["notes.json"] = json.dumps({"notes": notes})
        app = QevApp(data=data)
        self.addCleanup(app.close)
        wait_drawn(app, "main", MONTH_GRID)
        self.assertEqual(app.invoke("main", "open_notes_window"), (True, None))
        wait_drawn(app, "notes", "[data-notes-list] .note-card")
        main = app.window("main")["xid"]
        x_tool("xdotool", "windowactivate", str(main))
        wait_until(lambda: active_window() == main, message="the widget active")

        # Dragged to the end, as by the scroll bar; the oldest note is the last row.
        app.eval("notes", "const list = document.querySelector('[data-notes-list]'); list.scrollTop = list.scrollHeight; return true")
        wait_until(lambda: app.eval("notes", "return !!document.querySelector('.note-card[data-note-id=\"n0\"]')"),
                   message="the last rows drawn")
        click_visible(app, "notes", '.note-card[data-note-id="n3"]')
        wait_until(lambda: app.eval("notes", "return document.querySelector('[data-note-view]')?.dataset.noteId") == "n3",
                   message="the clicked note shown")

        # Wherever the wheel takes the list, its view is full of rows, and the marked one comes back marked.
        rows_in_view = """const list = document.querySelector('[data-notes-list]').getBoundingClientRect();
            return [0.1, 0.5, 0.9].map((part) => document.elementFromPoint(list.left + list.width / 2,
                list.top + list.height * part)?.closest('.note-card')?.dataset.noteId ?? null)"""
        x, y = screen_point(app, "notes", "[data-notes-list]")
        pointer_to(x, y)
        for button, steps in (("4", 40), ("5", 40)):
            x_tool("xdotool", "click", "--repeat", str(steps), "--delay", "10", button)
            wait_until(lambda: None not in app.eval("notes", rows_in_view), message="rows under the pointer")
        wait_until(lambda: app.eval("notes", "return document.querySelector('[data-notes-list]').scrollTop + "
                                             "document.querySelector('[data-notes-list]').clientHeight >= "
                                             "document.querySelector('[data-notes-list]').scrollHeight - 1"),
                   message="the list back at its end")
        active = "return [...document.querySelectorAll('.note-card.active')].map((row) => row.dataset.noteId)"
        self.assertEqual(app.eval("notes", active), ["n3"])

        # Typed into the search box: the 542 notes with a 3 in their number, the note still marked.
        type_into(app, "notes", "[data-notes-search]", "3")
        app.eval("notes", "const list = document.querySelector('[data-notes-list]'); list.scrollTop = list.scrollHeight; return true")
        wait_until(lambda: app.eval("notes", active) == ["n3"], message="the marked row drawn at the end")
        self.assertEqual(app.eval("notes", rows_in_view)[2], "n3")
        self.assertEqual(app.eval("notes", "return document.querySelectorAll('.note-card').length < 60"), True)
