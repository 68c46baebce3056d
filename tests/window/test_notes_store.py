"""notes.json through the real program: two windows sharing one store, its exact text, the last
write when the program ends, and files the store refuses to open."""

import json
import os
import signal
import unittest

from harness import NO_OVERRIDE, DesktopTestCase, QevApp, start_window_manager, wait_until
from page_state import answer_alert, type_into
from test_notes import click

NOTES_ORIGIN = "qev://localhost"


def canonical(document):
    """The store's text form: two-space indent, sorted keys, UTF-8 as it is, no final line end."""
    return json.dumps(document, indent=2, sort_keys=True, ensure_ascii=False).encode()


def open_notes_window(app):
    ok, answer = app.invoke("main", "open_notes_window")
    assert ok, answer
    app.wait_for_page("notes")


def notes_module(app):
    """The URL of the notes module as the notes page preloads it, for a window to import."""
    return wait_until(lambda: app.try_eval("notes", """
        const link = [...document.querySelectorAll('link[rel=modulepreload], script[type=module]')]
          .map((node) => node.href || node.src).find((url) => url.includes('note-occurrences'));
        return link ?? null"""), message="the notes module")


def run_notes(app, label, module, body):
    """Runs `body` with `notes` bound to that window's copy of the notes module."""
    return app.eval(label, f"const notes = await import({json.dumps(module)});\n{body}")


def set_left_to_autosave(app, label, key, value):
    """Sets a key of the notes store from a page without saving: only the autosave, a minute later,
    or the program's end writes it."""
    app.eval(label, f"""
        const bridge = window.__QEV_BRIDGE__;
        const rid = await bridge.invoke('plugin:store|load', {{ path: 'notes.json', autoSave: 60000 }});
        await bridge.invoke('plugin:store|set', {{ rid, key: {json.dumps(key)}, value: {json.dumps(value)} }});
        return true""")


class NotesStoreAcrossWindows(unittest.TestCase):
    def test_two_windows_adding_without_reloading_keep_both_notes_in_the_canonical_form(self):
        with QevApp() as app:
            app.wait_for_page("main")
            open_notes_window(app)
            module = notes_module(app)
            self.assertEqual(run_notes(app, "main", module, "return (await notes.loadNotes()).length"), 0)
            run_notes(app, "notes", module, "await notes.loadNotes(); return true")

            run_notes(app, "notes", module, """
                await notes.addNote({ id: 'n-1', title: 'Giỗ ông nội', anchor: 'lunar', repeat: 'yearly',
                                      date: { day: 10, month: 3, year: 2025 }, remind: { enabled: true } });
                return true""")
            # The widget's list is older than the note above; its own change must not drop it.
            ids = run_notes(app, "main", module, """
                await notes.addNote({ id: 'n-2', title: 'Sinh nhật', body: 'bánh "kem" \\n', color: '#E91E63' });
                return notes.getNotes().map((n) => n.id)""")
            self.assertEqual(ids, ["n-1", "n-2"])
            run_notes(app, "main", module, "await notes.markReminderNotified('n-1', '2025-04-08'); return true")
            # The notes window never reloaded: its edit keeps the widget's note and its mark.
            run_notes(app, "notes", module, "await notes.updateNote('n-1', { pinned: true }); return true")

            text = app.read_data("notes.json")
            document = json.loads(text)
            self.assertEqual([note["id"] for note in document["notes"]], ["n-1", "n-2"])
            self.assertEqual(document["notes"][0]["remind"]["notified"], {"2025-04-08": True})
            self.assertTrue(document["notes"][0]["pinned"])
            self.assertEqual(text, canonical(document))
            self.assertNotIn(b"\\u", text)
            self.assertNotIn(b"null", text)

    def test_unknown_keys_are_kept_and_the_program_end_writes_the_store_once_more(self):
        start = {"notes": [{"id": "a", "title": "A", "createdAt": 5, "updatedAt": 6}], "zExtra": {"k": [1, 2]}}
        with QevApp(data={"notes.json": json.dumps(start)}) as app:
            app.wait_for_page("main")
            open_notes_window(app)
            module = notes_module(app)
            # A change left to the autosave only, then the program ends through exit_app.
            set_left_to_autosave(app, "notes", "late", "é")
            self.assertNotIn(b"late", app.read_data("notes.json"))
            app.fire("main", "await window.__QEV_BRIDGE__.invoke('exit_app'); return true")
            self.assertEqual(app.wait_exit(), 0)
            text = app.read_data("notes.json")
            document = json.loads(text)
            self.assertEqual(document["late"], "é")
            self.assertEqual(document["zExtra"], {"k": [1, 2]})
            self.assertEqual(document["notes"], start["notes"])
            self.assertEqual(text, canonical(document))
            del module

    def test_a_session_ending_the_program_by_signal_still_gets_the_last_write(self):
        with QevApp() as app:
            app.wait_for_page("main")
            set_left_to_autosave(app, "main", "notes", [{"id": "s", "title": "S"}])
            os.kill(app.process.pid, signal.SIGTERM)
            self.assertEqual(app.wait_exit(), 0)
            self.assertEqual(json.loads(app.read_data("notes.json"))["notes"], [{"id": "s", "title": "S"}])

    def test_restart_writes_the_store_before_the_fresh_start(self):
        with QevApp() as app:
            app.wait_for_page("main")
            set_left_to_autosave(app, "main", "notes", [{"id": "r", "title": "R"}])
            os.unlink(app.socket_path)
            app.fire("main", "await window.__QEV_BRIDGE__.invoke('plugin:process|restart'); return true")
            app.reconnect()
            app.wait_for_page("main")
            self.assertEqual(json.loads(app.read_data("notes.json"))["notes"], [{"id": "r", "title": "R"}])


class ManyWindowsAtOnce(unittest.TestCase):
    def test_three_windows_changing_notes_without_pause_lose_and_resurrect_nothing(self):
        per_window = 300
        with QevApp() as app:
            app.wait_for_page("main")
            open_notes_window(app)
            ok, answer = app.invoke("main", "open_widget_window", {"label": "widget-2"})
            self.assertTrue(ok, answer)
            app.wait_for_page("widget-2")
            module = notes_module(app)
            windows = ["main", "notes", "widget-2"]
            for label in windows:
                run_notes(app, label, module, "await notes.loadNotes(); window.__qevDone = null; return true")
            # Each window adds its notes, then renames every third, deletes every third and marks the
            # rest, all without waiting for one change before sending the next.
            for label in windows:
                app.eval(label, f"""(async () => {{
                    const notes = await import({json.dumps(module)});
                    const ids = [...Array({per_window}).keys()].map((i) => `${{window.__QEV_BRIDGE__.label}}-${{i}}`);
                    try {{
                      await Promise.all(ids.map((id) => notes.addNote({{ id, title: 'new', remind: {{ enabled: true }} }})));
                      await Promise.all(ids.map((id, i) => i % 3 === 0 ? notes.updateNote(id, {{ title: 'renamed' }})
                        : i % 3 === 1 ? notes.deleteNote(id) : notes.markReminderNotified(id, '2025-05-05')));
                      window.__qevDone = 'ok';
                    }} catch (error) {{ window.__qevDone = String(error); }}
                  }})();
                  return true""")
            for label in windows:
                self.assertEqual(wait_until(lambda: app.eval(label, "return window.__qevDone"), timeout=120,
                                            message=f"{label} done"), "ok")

            expected = {}
            for label in windows:
                for i in range(per_window):
                    if i % 3 == 0:
                        expected[f"{label}-{i}"] = ("renamed", {})
                    elif i % 3 == 2:
                        expected[f"{label}-{i}"] = ("new", {"2025-05-05": True})
            stored = json.loads(app.read_data("notes.json"))["notes"]
            self.assertEqual(len(stored), len(expected))
            self.assertEqual({n["id"]: (n["title"], n["remind"]["notified"]) for n in stored}, expected)
            # Every window's copy follows the store, in its order.
            for label in windows:
                copy = wait_until(lambda: (lambda ids: ids if ids == [n["id"] for n in stored] else None)(
                    run_notes(app, label, module, "return notes.getNotes().map((n) => n.id)")),
                    message=f"{label}'s copy in step")
                self.assertEqual(len(copy), len(expected))


class FormAndWidgetOnOneNote(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_a_mark_the_widget_saves_while_the_form_is_open_survives_the_save(self):
        note = {"id": "g", "title": "Giỗ", "createdAt": 5, "updatedAt": 6,
                "remind": {"enabled": True, "daysBefore": 1, "timeOfDay": "08:00", "notified": {"2025-01-01": True}}}
        with QevApp(data={"notes.json": json.dumps({"notes": [note]})}) as app:
            app.wait_for_page("main")
            open_notes_window(app)
            wait_until(lambda: app.try_eval("notes", "return !!document.querySelector('.note-card')"), message="the list")
            module = notes_module(app)
            click(app, "notes", ".note-card")
            wait_until(lambda: app.try_eval("notes", "return !!document.querySelector('[data-action=\"edit-note\"]')"),
                       message="the note's view")
            click(app, "notes", '[data-action="edit-note"]')
            wait_until(lambda: app.try_eval("notes", "return !!document.querySelector('[data-note-form]')"),
                       message="the form")
            type_into(app, "notes", '[data-field="title"]', "Gio ong")
            # The widget raises the reminder while the form is open, and its mark reaches the store.
            run_notes(app, "main", module,
                      "await notes.loadNotes(); await notes.markReminderNotified('g', '2025-04-08'); return true")
            click(app, "notes", '[data-action="save-note"]')
            saved = wait_until(lambda: (lambda n: n if n["title"] != "Giỗ" else None)(
                json.loads(app.read_data("notes.json"))["notes"][0]), message="the form's save")
            self.assertEqual(saved["remind"]["notified"], {"2025-01-01": True, "2025-04-08": True})
            self.assertEqual(saved["createdAt"], 5)


NOT_READABLE = "not readable"
BAD_FILES = {
    "cut": (b'{"notes": [{"id": "a", "title": "A"', "end of input"),
    "not UTF-8": (b'{"notes": [], "x": "\xff\xfe"}', "UTF-8"),
    "byte-order mark": (b'\xef\xbb\xbf{"notes": []}', "byte-order mark"),
    "array": (b'[{"id": "a", "title": "A"}]', "does not hold a JSON object"),
    "nested 100 000 levels": (b'{"notes": ' + b"[" * 100000 + b"]" * 100000 + b"}", "256 levels"),
    "50 MB": (b'{"notes": [], "pad": "' + b"x" * (50 * 1024 * 1024) + b'"}', "larger than 32 MiB"),
    # Opened, these would show no notes, and the first one saved would take the user's value's place.
    "notes an object": (b'{"notes": {"id": "a", "title": "A"}}', "`notes` does not hold a list"),
    "notes null": (b'{"notes": null}', "`notes` does not hold a list"),
    NOT_READABLE: (b'{"notes": []}', "Permission denied"),
}



class RefusedNotesFile(unittest.TestCase):
    def test_a_file_the_store_cannot_open_is_named_in_an_alert_and_its_bytes_stay(self):
        for what, (content, reason) in BAD_FILES.items():
            with self.subTest(what):
                app = QevApp(data={"notes.json": content}, start=False,
                             wrapper=NO_OVERRIDE if what == NOT_READABLE else ())
                with app:
                    path = os.path.join(app.data_dir, "notes.json")
                    if what == NOT_READABLE:
                        os.chmod(path, 0)
                    app.start()
                    app.wait_for_page("main")
                    # The page's alert can open before the page is found ready, and a script sent to a
                    # page under an alert waits for it: the alert is answered first.
                    ok, answer = app.invoke("main", "open_notes_window")
                    self.assertTrue(ok, answer)
                    app.wait_for_window("notes")
                    box = answer_alert(app, "notes")
                    app.wait_for_page("notes")
                    self.assertEqual(box["kind"], "alert")
                    lines = box["message"].split("\n")
                    self.assertEqual(lines[0], "Không mở được file ghi chú.")
                    self.assertTrue(lines[1].startswith(path + ": "), lines[1][:300])
                    self.assertIn(reason, lines[1])
                    self.assertEqual(lines[2], "Ghi chú sẽ không được lưu cho đến khi file này được chuyển đi nơi "
                                               "khác hoặc được sửa lại.")
                    module = notes_module(app)
                    result = run_notes(app, "notes", module, """
                        try { await notes.addNote({ id: 'x', title: 'X' }); return 'stored'; }
                        catch (error) { return [error.name, notes.getNotes().length]; }""")
                    self.assertEqual(result, ["NotesStoreError", 0])
                    app.fire("main", "await window.__QEV_BRIDGE__.invoke('exit_app'); return true")
                    self.assertEqual(app.wait_exit(), 0)
                    os.chmod(path, 0o600)
                    self.assertEqual(app.read_data("notes.json"), content)

    def test_a_change_into_a_read_only_folder_is_refused_with_the_reason_in_every_window(self):
        start = {"notes": [{"id": "a", "title": "A", "createdAt": 1, "updatedAt": 2}]}
        with QevApp(data={"notes.json": json.dumps(start)}, wrapper=NO_OVERRIDE) as app:
            app.wait_for_page("main")
            open_notes_window(app)
            module = notes_module(app)
            run_notes(app, "main", module, "await notes.loadNotes(); return true")
            before = app.read_data("notes.json")
            os.chmod(app.data_dir, 0o500)
            try:
                result = run_notes(app, "notes", module, """
                    await notes.loadNotes();
                    try { await notes.addNote({ id: 'b', title: 'B' }); return 'stored'; }
                    catch (error) { return [error.name, error.message, notes.getNotes().map((n) => n.id)]; }""")
                main_list = run_notes(app, "main", module, "return notes.getNotes().map((n) => n.id)")
            finally:
                os.chmod(app.data_dir, 0o700)
            self.assertEqual(result[0], "NotesStoreError")
            self.assertIn("Permission denied", result[1])
            self.assertEqual(result[2], ["a"])
            self.assertEqual(main_list, ["a"])
            self.assertEqual(app.read_data("notes.json"), before)
            # Once the folder takes writes again, the next change is stored whole.
            run_notes(app, "notes", module, "await notes.addNote({ id: 'c', title: 'C' }); return true")
            self.assertEqual([n["id"] for n in json.loads(app.read_data("notes.json"))["notes"]], ["a", "c"])

    def test_the_store_opens_no_file_but_the_notes(self):
        with QevApp() as app:
            app.wait_for_page("main")
            # The page writes the settings once it has read them, which may come after it is ready.
            wait_until(lambda: os.path.exists(os.path.join(app.data_dir, "settings.json")), message="settings.json")
            settings = app.read_data("settings.json")
            for name in ("settings.json", "other.json", "../notes.json"):
                ok, answer = app.invoke("main", "plugin:store|load", {"path": name})
                self.assertFalse(ok, name)
                self.assertIn("notes.json" if name != "../notes.json" else "bare file name", answer)
            self.assertEqual(app.read_data("settings.json"), settings)


if __name__ == "__main__":
    unittest.main()
