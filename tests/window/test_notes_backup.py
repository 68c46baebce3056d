"""The notes window's file dialogs and text files, under a window manager: the desktop's own chooser,
modal over the window, picking one file; the text-file service touching only files that the window's
own dialogs picked."""

import json
import os
import unittest

from harness import DesktopTestCase, QevApp, start_window_manager, wait_until
from page_state import DRAWN, wait_drawn

JSON_FILTER = [{"name": "JSON", "extensions": ["json"]}]


def open_notes(test, **options):
    app = QevApp(**options)
    test.addCleanup(app.close)
    wait_drawn(app, "main", DRAWN["widget"])
    test.assertEqual(app.invoke("main", "open_notes_window"), (True, None))
    app.wait_for_page("notes")
    return app


def start_call(app, label, command, args):
    """Calls a command without waiting: a dialog answers only when the test has driven it."""
    app.eval(label, f"""window.__qevCall = 'waiting';
        window.__QEV_BRIDGE__.invoke({json.dumps(command)}, {json.dumps(args)}).then(
            (value) => {{ window.__qevCall = {{ ok: true, value }}; }},
            (error) => {{ window.__qevCall = {{ ok: false, error }}; }});
        return true""")


def call_answer(app, label):
    return wait_until(lambda: (lambda v: v if v != "waiting" else None)(app.eval(label, "return window.__qevCall")),
                      message="the command's answer")


def file_dialog(app, label):
    return wait_until(lambda: app.request(op="file_dialog", label=label)["result"], message="the file dialog")


def choose_file(app, label, path):
    """Puts the path into the chooser as the user would, and accepts once the chooser holds it."""
    app.request(op="file_dialog_select", label=label, path=path)
    wait_until(lambda: app.request(op="file_dialog", label=label)["result"]["filename"] == path,
               message=f"the chooser holding {path}")
    app.request(op="file_dialog_respond", label=label, accept=True)


class FileDialogsAndTextFiles(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_a_saved_path_is_the_only_one_the_window_may_write(self):
        app = open_notes(self)
        folder = os.path.join(app.root, "backups")
        os.makedirs(folder)
        start_call(app, "notes", "plugin:dialog|save",
                   {"defaultPath": "qev-notes-2025-03-09.json", "filters": JSON_FILTER, "title": "Sao lưu ghi chú"})
        dialog = file_dialog(app, "notes")
        dialog.pop("filename")  # the starting folder is the chooser's own choice
        self.assertEqual(dialog, {
            "title": "Sao lưu ghi chú", "action": "save", "modal": True, "multiple": False,
            "overwriteConfirmation": True, "currentName": "qev-notes-2025-03-09.json", "filters": ["JSON"]})
        self.assertIsNone(app.request(op="file_dialog", label="main")["result"], "modal over the notes window only")

        chosen = os.path.join(folder, "mine.json")
        choose_file(app, "notes", chosen)
        self.assertEqual(call_answer(app, "notes"), {"ok": True, "value": chosen})
        wait_until(lambda: app.request(op="file_dialog", label="notes")["result"] is None, message="the dialog gone")

        self.assertEqual(app.invoke("notes", "plugin:fs|write_text_file", {"path": chosen, "contents": "Đã lưu"}),
                         (True, None))
        with open(chosen, encoding="utf-8") as file:
            self.assertEqual(file.read(), "Đã lưu")
        self.assertEqual(sorted(os.listdir(folder)), ["mine.json"])

        elsewhere = os.path.join(folder, "other.json")
        settings = os.path.join(app.data_dir, "settings.json")
        with open(settings, "rb") as file:
            settings_before = file.read()
        for label, command, path in (("notes", "write_text_file", elsewhere), ("notes", "write_text_file", settings),
                                     ("notes", "read_text_file", settings), ("notes", "read_text_file", chosen),
                                     ("main", "write_text_file", chosen)):
            with self.subTest(label=label, command=command, path=path):
                ok, error = app.invoke(label, f"plugin:fs|{command}", {"path": path, "contents": "x"})
                self.assertFalse(ok)
                self.assertIn(f"{path} was not chosen in a file", error)
        self.assertFalse(os.path.exists(elsewhere))
        with open(settings, "rb") as file:
            self.assertEqual(file.read(), settings_before)
        with open(chosen, encoding="utf-8") as file:
            self.assertEqual(file.read(), "Đã lưu")

    def test_an_opened_file_reads_as_text_and_a_cancel_answers_none(self):
        app = open_notes(self)
        path = os.path.join(app.root, "backup.json")
        with open(path, "wb") as file:
            file.write(b"\xef\xbb\xbf{\"a\": \"\xc3\xa2\xff\"}")

        start_call(app, "notes", "plugin:dialog|open", {"filters": JSON_FILTER})
        dialog = file_dialog(app, "notes")
        self.assertEqual((dialog["action"], dialog["modal"], dialog["multiple"], dialog["filters"]),
                         ("open", True, False, ["JSON"]))
        app.request(op="file_dialog_respond", label="notes", accept=False)
        self.assertEqual(call_answer(app, "notes"), {"ok": True, "value": None})
        self.assertEqual(app.invoke("notes", "plugin:fs|read_text_file", {"path": path})[0], False)

        start_call(app, "notes", "plugin:dialog|open", {"filters": JSON_FILTER})
        file_dialog(app, "notes")
        choose_file(app, "notes", path)
        self.assertEqual(call_answer(app, "notes"), {"ok": True, "value": path})
        self.assertEqual(app.invoke("notes", "plugin:fs|read_text_file", {"path": path}), (True, "{\"a\": \"â\ufffd\"}"))
        # Picked for reading, not for writing.
        ok, error = app.invoke("notes", "plugin:fs|write_text_file", {"path": path, "contents": "x"})
        self.assertFalse(ok)
        self.assertIn("was not chosen in a file save dialog", error)

    def test_closing_the_window_under_an_open_dialog_takes_the_dialog_with_it(self):
        app = open_notes(self)
        start_call(app, "notes", "plugin:dialog|save", {"defaultPath": "a.json", "filters": JSON_FILTER})
        file_dialog(app, "notes")
        app.eval("notes", "setTimeout(() => window.__QEV_BRIDGE__.invoke('plugin:window|close'), 100); return true")
        wait_until(lambda: "notes" not in app.windows(), message="the notes window closed")
        self.assertEqual(app.eval("main", "return 1"), 1)

        # A new notes window's dialogs work, and nothing the old window picked carries over.
        self.assertEqual(app.invoke("main", "open_notes_window"), (True, None))
        app.wait_for_page("notes")
        start_call(app, "notes", "plugin:dialog|open", {})
        file_dialog(app, "notes")
        app.request(op="file_dialog_respond", label="notes", accept=False)
        self.assertEqual(call_answer(app, "notes"), {"ok": True, "value": None})
        self.assertNotIn("CRITICAL", app.stderr_text())


if __name__ == "__main__":
    unittest.main()
