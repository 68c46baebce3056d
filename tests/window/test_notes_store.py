"""notes.json through the real program: two windows sharing one store, its exact text, the last
write when the program ends, and files the store refuses to open."""

import json
import os
import signal
import unittest

from harness import QevApp, wait_until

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


BAD_FILES = {
    "cut": b'{"notes": [{"id": "a", "title": "A"',
    "not UTF-8": b'{"notes": [], "x": "\xff\xfe"}',
    "byte-order mark": b'\xef\xbb\xbf{"notes": []}',
    "array": b'[{"id": "a", "title": "A"}]',
    "nested 100 000 levels": b'{"notes": ' + b"[" * 100000 + b"]" * 100000 + b"}",
    "50 MB": b'{"notes": [], "pad": "' + b"x" * (50 * 1024 * 1024) + b'"}',
}


class RefusedNotesFile(unittest.TestCase):
    def test_unreadable_files_leave_the_program_running_and_the_bytes_as_they_were(self):
        for what, content in BAD_FILES.items():
            with self.subTest(what), QevApp(data={"notes.json": content}) as app:
                app.wait_for_page("main")
                open_notes_window(app)
                module = notes_module(app)
                result = run_notes(app, "notes", module, """
                    const warnings = [];
                    const warn = console.warn;
                    console.warn = (...args) => { warnings.push(String(args[0])); warn(...args); };
                    try {
                      const list = await notes.loadNotes();
                      await notes.addNote({ id: 'x', title: 'X' });
                      return { count: list.length, after: notes.getNotes().length, warnings };
                    } finally { console.warn = warn; }""")
                self.assertEqual(result["count"], 0)
                self.assertEqual(result["after"], 1)
                self.assertIn("[QEV] Failed to load notes store", result["warnings"])
                app.fire("main", "await window.__QEV_BRIDGE__.invoke('exit_app'); return true")
                self.assertEqual(app.wait_exit(), 0)
                self.assertEqual(app.read_data("notes.json"), content)


if __name__ == "__main__":
    unittest.main()
