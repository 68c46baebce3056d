"""notes.json changed by another program while the program runs (a sync tool renaming its new text over
the file, an editor writing it in place): every window shows the file as it now is, the program's next
change keeps the other program's, a quit leaves it as it is, a file left unreadable is never written over,
and a note changed on both sides is named in the notes window."""

import json
import os
import signal
import unittest

from harness import DesktopTestCase, QevApp, start_window_manager, stored_notes, wait_until
from page_state import DRAWN, answer_alert, type_into, wait_drawn
from test_notes import click
from test_notes_store import notes_module, open_notes_window, run_notes

NOTES_PAGE = "#app .notes-window"
LISTED = "return [...document.querySelectorAll('.note-card-title')].map((title) => title.textContent).sort()"


def note(id, title, updated=1000):
    return {"id": id, "title": title, "anchor": "solar", "repeat": "none", "date": {"day": 1, "month": 1, "year": 2025},
            "createdAt": 1000, "updatedAt": updated}


START = {"notes": [note("a", "A"), note("b", "B")]}


def write_outside(app, content, in_place, name="notes.json"):
    """Writes a file of the data folder as another program would: a new file renamed over it, or
    truncated and written in place. Answers the bytes written."""
    text = content if isinstance(content, bytes) else json.dumps(content, ensure_ascii=False, indent=1).encode()
    path = os.path.join(app.data_dir, name)
    if in_place:
        with open(path, "wb") as file:
            file.write(text)
    else:
        with open(path + ".sync-new", "wb") as file:
            file.write(text)
        os.rename(path + ".sync-new", path)
    return text


def started_with_notes_window():
    app = QevApp(data={"notes.json": json.dumps(START)})
    try:
        wait_drawn(app, "main", DRAWN["widget"])
        open_notes_window(app)
        wait_drawn(app, "notes", NOTES_PAGE)
        return app, notes_module(app)
    except BaseException:
        app.close()
        raise


def open_form_on(app, note_id):
    """Opens the form on a note as a user does: a click on its row, then on "Sửa"."""
    click(app, "notes", f'.note-card[data-note-id="{note_id}"]')
    view = json.dumps(f'[data-note-view][data-note-id="{note_id}"]')
    wait_until(lambda: app.eval("notes", f"return !!document.querySelector({view})"), message="the note's view")
    click(app, "notes", '[data-action="edit-note"]')
    wait_until(lambda: app.eval("notes", "return !!document.querySelector('[data-note-form]')"), message="the form")


def stored_titles(app):
    return {stored["id"]: stored["title"] for stored in stored_notes(app)}


class OutsideEdits(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_an_outside_edit_shows_in_every_window_and_the_next_change_in_the_program_keeps_it(self):
        for in_place in (False, True):
            with self.subTest("written in place" if in_place else "renamed over the file"):
                app, module = started_with_notes_window()
                with app:
                    write_outside(app, {"notes": [note("a", "A đã đồng bộ", 2000), note("b", "B"), note("c", "C")]},
                                  in_place)
                    wait_until(lambda: app.eval("notes", LISTED) == ["A đã đồng bộ", "B", "C"], timeout=20,
                               message="the notes window showing the file")
                    wait_until(lambda: sorted(run_notes(app, "main", module, "return notes.getNotes().map((n) => n.title)"))
                               == ["A đã đồng bộ", "B", "C"], timeout=20, message="the widget's copy of the file")

                    # The user changes B in the form.
                    open_form_on(app, "b")
                    type_into(app, "notes", '[data-field="title"]', "B moi")
                    click(app, "notes", '[data-action="save-note"]')
                    wait_until(lambda: stored_titles(app).get("b") == "B moi", message="B's change in notes.json")
                    self.assertEqual(stored_titles(app), {"a": "A đã đồng bộ", "b": "B moi", "c": "C"})
                    # The file holds the change before the window hears that it does.
                    wait_until(lambda: app.eval("notes", LISTED) == ["A đã đồng bộ", "B moi", "C"],
                               message="the list after the save")

    def test_a_quit_with_nothing_changed_leaves_the_outside_edit_byte_for_byte(self):
        app, module = started_with_notes_window()
        with app:
            text = write_outside(app, {"notes": [note("a", "A từ nơi khác", 3000)], "khác": [1]}, False)
            wait_until(lambda: run_notes(app, "main", module, "return notes.getNotes().map((n) => n.title)")
                       == ["A từ nơi khác"], timeout=20, message="the widget's copy of the file")
            os.kill(app.process.pid, signal.SIGTERM)
            self.assertEqual(app.wait_exit(), 0)
            self.assertEqual(app.read_data("notes.json"), text)

    def test_a_file_left_unreadable_is_named_never_written_over_and_taken_up_once_it_reads(self):
        app, module = started_with_notes_window()
        with app:
            path = os.path.join(app.data_dir, "notes.json")
            cut = write_outside(app, b'{"notes": [{"id": "a", "tit', True)
            box = answer_alert(app, "notes")
            headline, problem, unsaved = box["message"].split("\n")
            self.assertEqual(headline, "Không mở được file ghi chú.")
            self.assertTrue(problem.startswith(path + ": "), problem)
            self.assertIn("chuyển đi nơi khác hoặc được sửa lại", unsaved)
            self.assertEqual(app.eval("notes", "return document.querySelector('[data-notes-count]').textContent"),
                             "Không mở được file ghi chú")
            # "+ Thêm" says so at once, and a change the page sends anyway is refused with that reason.
            click(app, "notes", '[data-action="add-note"]')
            self.assertEqual(answer_alert(app, "notes")["message"], box["message"])
            refused = run_notes(app, "notes", module, """
                try { await notes.addNote({ id: 'x', title: 'X' }); return 'stored'; }
                catch (error) { return [error.name, error.message]; }""")
            self.assertEqual(refused, ["NotesStoreError", problem])
            wait_until(lambda: run_notes(app, "main", module, "return notes.getNotes().length") == 0,
                       message="the widget's copy emptied")
            self.assertEqual(app.read_data("notes.json"), cut)

            write_outside(app, {"notes": [note("a", "A"), note("d", "D")]}, False)
            wait_until(lambda: app.eval("notes", LISTED) == ["A", "D"], timeout=20,
                       message="the notes window showing the repaired file")
            run_notes(app, "notes", module, "await notes.addNote({ id: 'e', title: 'E' }); return true")
            self.assertEqual(stored_titles(app), {"a": "A", "d": "D", "e": "E"})

    def test_a_note_changed_on_both_sides_keeps_the_later_change_and_is_named(self):
        app, module = started_with_notes_window()
        with app:
            open_form_on(app, "b")
            type_into(app, "notes", '[data-field="title"]', "B trong app")
            write_outside(app, {"notes": [note("a", "A"), note("b", "B từ máy khác", 5000), note("c", "C")]}, False)
            wait_until(lambda: app.eval("notes", LISTED) == ["A", "B từ máy khác", "C"], timeout=20,
                       message="the list showing the file under the open form")
            click(app, "notes", '[data-action="save-note"]')
            box = answer_alert(app, "notes")
            self.assertIn("“B trong app”", box["message"])
            self.assertIn("“B từ máy khác”", box["message"])
            self.assertEqual(stored_titles(app), {"a": "A", "b": "B trong app", "c": "C"})
            del module


if __name__ == "__main__":
    unittest.main()
