"""The notes window's backup and restore, under a window manager: the desktop's own chooser, modal over
the window, picking one file; the text-file service touching only files that the window's own dialogs
picked; a backup written through the dialog and restored into an empty store, merged or replacing."""

import datetime
import json
import os
import shutil
import stat
import tempfile
import time
import unittest

from harness import DesktopTestCase, QevApp, start_window_manager, stored_notes, wait_until
from page_state import DRAWN, answer_alert, click, wait_drawn

JSON_FILTER = [{"name": "JSON", "extensions": ["json"]}]


NOTES = [
    {"id": "n1", "title": "Giỗ ông nội", "anchor": "lunar", "date": {"day": 10, "month": 3, "year": 2024},
     "repeat": "yearly", "category": "death-anniversary", "icon": "🕯️", "color": "#8B4513", "pinned": True,
     "archived": False, "createdAt": 1700000000000, "updatedAt": 1700000000500,
     "remind": {"enabled": True, "daysBefore": 3, "timeOfDay": "07:30", "notified": {}}, "body": "Mua hoa \"sen\""},
    {"id": "n2", "title": "Họp", "anchor": "solar", "date": {"day": 2, "month": 1, "year": 2025}, "repeat": "none",
     "category": "work", "pinned": False, "archived": False, "createdAt": 1710000000000, "updatedAt": 1710000000000},
]


def open_notes(test, drawn=False, **options):
    app = QevApp(**options)
    test.addCleanup(app.close)
    wait_drawn(app, "main", DRAWN["widget"])
    test.assertEqual(app.invoke("main", "open_notes_window"), (True, None))
    if drawn:
        wait_drawn(app, "notes", "#app .notes-window")
    else:
        app.wait_for_page("notes")
    return app


def press(app, label, action):
    """A click on a top-bar button, left to run on its own: the dialogs it opens answer later."""
    app.eval(label, f"setTimeout(() => document.querySelector('[data-action=\"{action}\"]').click(), 50); return true")


def alert_text(app, label):
    """The message of the alert box that comes up over the window, answered with OK."""
    box = answer_alert(app, label)
    return box["kind"], box["message"]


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

    def test_a_saved_name_stays_the_one_chosen_beside_a_longer_name(self):
        app = open_notes(self)
        folder = os.path.join(app.root, "backups")
        os.makedirs(folder)
        chosen = os.path.join(folder, "mine")
        with open(chosen + ".tmp", "w", encoding="utf-8") as file:
            file.write("kept")
        start_call(app, "notes", "plugin:dialog|save", {"defaultPath": "a.json"})  # no filter hides mine.tmp
        file_dialog(app, "notes")
        app.request(op="file_dialog_select", label="notes", path=chosen)
        wait_until(lambda: app.request(op="file_dialog", label="notes")["result"]["filename"] == chosen,
                   message="the chooser in the folder")
        # Long enough for the chooser to load the folder, when a focused name entry completes the name.
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            self.assertEqual(app.request(op="file_dialog", label="notes")["result"]["filename"], chosen)
            time.sleep(0.1)
        app.request(op="file_dialog_respond", label="notes", accept=True)
        self.assertEqual(call_answer(app, "notes"), {"ok": True, "value": chosen})

    def test_a_picked_file_swapped_for_a_link_before_it_is_used_is_refused(self):
        app = open_notes(self)
        secret = os.path.join(app.root, "secret.json")
        with open(secret, "w", encoding="utf-8") as file:
            file.write('{"never": "picked"}')
        for dialog, command, verb in (("open", "read_text_file", "read"), ("save", "write_text_file", "write")):
            with self.subTest(dialog):
                picked = os.path.join(app.root, f"picked-{dialog}.json")
                if dialog == "open":
                    with open(picked, "w", encoding="utf-8") as file:
                        file.write("{}")
                start_call(app, "notes", f"plugin:dialog|{dialog}", {"filters": JSON_FILTER})
                file_dialog(app, "notes")
                choose_file(app, "notes", picked)
                self.assertEqual(call_answer(app, "notes"), {"ok": True, "value": picked})
                wait_until(lambda: app.request(op="file_dialog", label="notes")["result"] is None,
                           message="the dialog gone")
                if os.path.exists(picked):
                    os.remove(picked)
                os.symlink(secret, picked)
                self.assertEqual(app.invoke("notes", f"plugin:fs|{command}", {"path": picked, "contents": "x"}),
                                 (False, f"cannot {verb} {picked}: a link now stands where the file picked in the "
                                         "dialog was"))
        with open(secret, encoding="utf-8") as file:
            self.assertEqual(file.read(), '{"never": "picked"}')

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


class BackupAndRestore(DesktopTestCase):
    desktop = (start_window_manager,)

    def back_up(self, app, path):
        press(app, "notes", "export-notes")
        dialog = file_dialog(app, "notes")
        today = datetime.datetime.now(datetime.timezone.utc).date().isoformat()
        self.assertEqual((dialog["action"], dialog["modal"], dialog["currentName"], dialog["filters"]),
                         ("save", True, f"qev-notes-{today}.json", ["JSON"]))
        choose_file(app, "notes", path)

    def test_a_backup_written_through_the_dialog_restores_into_an_empty_store_in_both_modes(self):
        source = open_notes(self, drawn=True, data={"notes.json": json.dumps({"notes": NOTES})})
        kept = tempfile.mkdtemp(prefix="qev-backups-")
        self.addCleanup(shutil.rmtree, kept, True)
        backup = os.path.join(kept, "notes.json")
        before = time.time() * 1000
        self.back_up(source, backup)
        self.assertEqual(alert_text(source, "notes"), ("alert", "Đã xuất 2 ghi chú."))

        with open(backup, "rb") as file:
            raw = file.read()
        self.assertFalse(raw.startswith(b"\xef\xbb\xbf") or raw.endswith(b"\n"))
        text = raw.decode("utf-8")
        self.assertIn('"title": "Giỗ ông nội"', text)  # written as it is, not escaped
        written = json.loads(text)
        self.assertEqual(list(written), ["schemaVersion", "exportedAt", "app", "notes"])
        self.assertEqual(text, json.dumps(written, ensure_ascii=False, indent=2))
        self.assertEqual((written["schemaVersion"], written["app"], written["notes"]), (1, "qev-calendar", NOTES))
        self.assertLessEqual(before, written["exportedAt"])
        self.assertEqual(sorted(os.listdir(os.path.dirname(backup))), ["notes.json"])
        self.assertEqual(stored_notes(source), NOTES, "a backup changes no note")
        source.close()  # one instance at a time

        for mode, message in (("replace", "Đã thay thế bằng 2 ghi chú."),
                              ("merge", "Merge hoàn tất: 2 thêm mới, 0 cập nhật.")):
            with self.subTest(mode=mode):
                app = open_notes(self, drawn=True)
                copy = os.path.join(app.root, "chosen.json")
                shutil.copy(backup, copy)
                press(app, "notes", "import-notes")
                dialog = file_dialog(app, "notes")
                self.assertEqual((dialog["action"], dialog["multiple"], dialog["filters"]), ("open", False, ["JSON"]))
                choose_file(app, "notes", copy)
                wait_until(lambda: app.try_eval("notes", "return !!document.querySelector('.notes-modal-overlay')"),
                           message="the mode dialog")
                click(app, "notes", f".notes-modal [data-mode='{mode}']")
                self.assertEqual(alert_text(app, "notes"), ("alert", message))
                self.assertFalse(app.eval("notes", "return !!document.querySelector('.notes-modal-overlay')"))
                wait_until(lambda: len(stored_notes(app)) == 2, message="the store")
                restored = stored_notes(app)
                self.assertEqual([n["id"] for n in restored], ["n1", "n2"])
                self.assertEqual(restored[0]["body"], NOTES[0]["body"])
                self.assertEqual(restored[0]["updatedAt"], NOTES[0]["updatedAt"])
                self.assertEqual(app.eval("notes", "return document.querySelectorAll('[data-notes-list] .note-card').length"), 2)
                app.close()

    def test_a_restore_from_what_is_not_a_regular_file_within_the_limit_answers_at_once(self):
        app = open_notes(self, drawn=True, data={"notes.json": json.dumps({"notes": NOTES})})
        folder = os.path.join(app.root, "picked")
        os.makedirs(folder)
        os.mkfifo(os.path.join(folder, "pipe.json"))  # no writer will ever come
        os.symlink("/dev/zero", os.path.join(folder, "zero.json"))
        with open(os.path.join(folder, "big.json"), "wb") as file:
            file.truncate(32 * 1024 * 1024 + 1)
        stored_before = app.read_data("notes.json")
        for name, reason in (("pipe.json", "not a regular file"), ("zero.json", "not a regular file"),
                             ("big.json", "the file is larger than 32 MiB")):
            with self.subTest(name):
                path = os.path.join(folder, name)
                press(app, "notes", "import-notes")
                file_dialog(app, "notes")
                choose_file(app, "notes", path)
                started = time.monotonic()
                self.assertEqual(alert_text(app, "notes"), ("alert", f"File JSON không hợp lệ.\ncannot read {path}: {reason}"))
                self.assertLess(time.monotonic() - started, 3.0)
                # The program went on meanwhile and changed nothing.
                self.assertEqual(app.eval("main", "return 1"), 1)
                self.assertEqual(app.read_data("notes.json"), stored_before)

    def restore(self, app, notes, mode, timeout=60):
        """Picks a backup of `notes` through "Phục hồi" and answers the mode dialog with `mode`; answers
        the alert's message once the restore is over."""
        chosen = os.path.join(app.root, "chosen.json")
        with open(chosen, "w", encoding="utf-8") as file:
            json.dump({"schemaVersion": 1, "app": "qev-calendar", "notes": notes}, file, indent=2, ensure_ascii=False)
        press(app, "notes", "import-notes")
        file_dialog(app, "notes")
        choose_file(app, "notes", chosen)
        if mode is not None:
            wait_until(lambda: app.try_eval("notes", "return !!document.querySelector('.notes-modal-overlay')"),
                       timeout=timeout, message="the mode dialog")
            click(app, "notes", f".notes-modal [data-mode='{mode}']")
        box = wait_until(lambda: app.request(op="dialog", label="notes")["result"], timeout=timeout,
                         message="the alert box")
        app.request(op="dialog_answer", label="notes", accept=True)
        wait_until(lambda: app.request(op="dialog", label="notes")["result"] is None, message="the alert box gone")
        return box["message"]

    def test_a_restore_the_store_could_not_open_again_is_refused_whole_and_told(self):
        def big(prefix, count):
            return [{"id": f"{prefix}{i}", "title": f"{prefix}{i}", "createdAt": 1, "updatedAt": 2,
                     "body": "x" * (1024 * 1024)} for i in range(count)]
        held = big("held-", 4)
        for mode, notes in (("replace", big("file-", 34)), ("merge", big("file-", 30))):
            with self.subTest(mode=mode):
                app = open_notes(self, drawn=True, data={"notes.json": json.dumps({"notes": held}, indent=2)})
                before = app.read_data("notes.json")
                # A backup larger than the store could open again is refused as it is read; a merge
                # that would make the store so large is refused before any note of it is stored.
                message = self.restore(app, notes, None if mode == "replace" else mode, timeout=120)
                chosen = os.path.join(app.root, "chosen.json")
                self.assertEqual(message, f"File JSON không hợp lệ.\ncannot read {chosen}: the file is larger than 32 MiB"
                                 if mode == "replace" else
                                 "Không phục hồi được ghi chú, dữ liệu hiện tại được giữ nguyên.\n"
                                 f"{app.data_dir}/notes.json: the notes would make the file larger than 32 MiB, "
                                 "which could not be opened again; nothing was written")
                self.assertEqual(app.read_data("notes.json"), before)
                # The list draws only the rows in view; its count speaks for all of them.
                wait_until(lambda: app.eval("notes", "return document.querySelector('[data-notes-count]').textContent")
                           == "4 ghi chú đang hoạt động", message="the list as stored")
                self.assertEqual(app.eval("main", "return 1"), 1)
                app.close()

    def test_a_merge_past_the_limit_is_refused_with_nothing_written(self):
        """A merge that makes notes.json exactly as large as the store takes is written; one byte more
        is refused before any of its notes reaches the store, which then keeps its revision."""
        limit = 32 * 1024 * 1024
        marked = dict(NOTES[0], updatedAt=5, remind=dict(NOTES[0]["remind"], notified={"2025-03-07": True}))
        held = [marked] + [dict(NOTES[1], id=f"held-{i}", body="ơ" * (2 * 1024 * 1024)) for i in range(2)]
        # Newer than the held note, without a body: the merge keeps the held body and marks.
        newer = {key: value for key, value in NOTES[0].items() if key != "body"}
        newer.update(title="Giỗ ông nội (mới)", updatedAt=9, remind=dict(NOTES[0]["remind"], notified={}))
        big = [dict(NOTES[1], id=f"big-{i}", title=f"Lớn {i} 🎂", body="") for i in range(3)]
        # The merged note's time is the shell's, thirteen digits.
        merged = dict(newer, body=marked["body"], remind=marked["remind"], updatedAt=1765000000001)

        def file_bytes(notes):
            return len(json.dumps({"notes": notes}, indent=2, sort_keys=True, ensure_ascii=False).encode())

        missing = limit - file_bytes([merged] + held[1:] + big)
        for index, note in enumerate(big):
            share = missing // len(big) + (missing % len(big) if index == 0 else 0)
            note["body"] = "ư" * (share // 2) + "x" * (share % 2)
        app = open_notes(self, drawn=True, data={"notes.json": json.dumps({"notes": held}, indent=2)})
        # The window may draw itself before its notes come, and takes clicks only once they are in.
        wait_drawn(app, "notes", '[data-note-id="held-1"]')
        self.assertEqual(self.restore(app, [newer] + big, "merge", timeout=300), "Merge hoàn tất: 3 thêm mới, 1 cập nhật.")
        written = app.read_data("notes.json")
        self.assertEqual(len(written), limit)
        stored = json.loads(written)["notes"]
        self.assertEqual(stored[0]["body"], marked["body"])
        self.assertEqual(stored[0]["remind"]["notified"], {"2025-03-07": True})
        self.assertEqual([note["id"] for note in stored], ["n1", "held-0", "held-1", "big-0", "big-1", "big-2"])

        ok, rid = app.invoke("notes", "plugin:store|load", {"path": "notes.json"})
        self.assertTrue(ok, rid)
        revision = app.invoke("notes", "plugin:store|revision", {"rid": rid})
        one_more = [dict(NOTES[1], id="one-more", title="Một", body="")]
        self.assertEqual(self.restore(app, one_more, "merge", timeout=300),
                         "Không phục hồi được ghi chú, dữ liệu hiện tại được giữ nguyên.\n"
                         f"{app.data_dir}/notes.json: the notes would make the file larger than 32 MiB, "
                         "which could not be opened again; nothing was written")
        self.assertEqual(app.read_data("notes.json"), written)
        self.assertEqual(app.invoke("notes", "plugin:store|revision", {"rid": rid}), revision)

    def test_an_id_the_backup_holds_several_times_gives_its_newest_note(self):
        held = [dict(NOTES[1], updatedAt=5)]
        notes = [dict(NOTES[1], title=f"Họp {n}", updatedAt=at) for n, at in ((1, 3), (2, 9), (3, 7))]
        notes += [dict(NOTES[0], id="x", title=f"X {n}", updatedAt=at) for n, at in ((1, 1), (2, 4), (3, 2))]
        for mode, message, ids in (
                ("merge", "Merge hoàn tất: 1 thêm mới, 1 cập nhật.", ["n2", "x"]),
                ("replace", "Đã thay thế bằng 2 ghi chú.", ["n2", "x"])):
            with self.subTest(mode=mode):
                app = open_notes(self, drawn=True, data={"notes.json": json.dumps({"notes": held})})
                self.assertEqual(self.restore(app, notes, mode),
                                 message + " Trong file: 4 bản ghi trùng id bị bỏ qua (giữ bản mới nhất).")
                stored = stored_notes(app)
                self.assertEqual([(n["id"], n["title"]) for n in stored], list(zip(ids, ["Họp 2", "X 2"])))
                self.assertEqual(stored[1]["updatedAt"], 4)
                self.assertEqual(app.eval("notes", "return document.querySelectorAll('[data-notes-list] .note-card').length"), 2)
                app.close()

    def test_a_restore_tells_the_records_the_note_rules_left_out_or_changed(self):
        this_year = datetime.date.today().year
        notes = [{"id": "no-title", "updatedAt": 1}, dict(NOTES[1], id="  "), NOTES[0], NOTES[1]]
        notes += [dict(NOTES[1], id=f"d{n}", date=date) for n, date in enumerate((
            {"day": 2, "month": 13, "year": 2025}, {"day": 0, "month": 1, "year": 2025},
            {"day": 2, "month": 1, "year": 0}, {"day": 2, "month": 1, "year": 10000}))]
        told = " Trong file: 2 bản ghi không hợp lệ bị bỏ qua, 4 bản ghi được sửa lại cho hợp lệ."
        for mode, message in (("merge", "Merge hoàn tất: 6 thêm mới, 0 cập nhật."),
                              ("replace", "Đã thay thế bằng 6 ghi chú.")):
            with self.subTest(mode=mode):
                app = open_notes(self, drawn=True)
                self.assertEqual(self.restore(app, notes, mode), message + told)
                stored = stored_notes(app)
                self.assertEqual(stored[:2], NOTES)
                self.assertEqual([(n["id"], n["date"]) for n in stored[2:]], [
                    ("d0", {"day": 2, "month": 1, "year": 2025}), ("d1", {"day": 1, "month": 1, "year": 2025}),
                    ("d2", {"day": 2, "month": 1, "year": this_year}), ("d3", {"day": 2, "month": 1, "year": this_year})])
                app.close()

    def test_a_write_into_a_read_only_folder_shows_the_failure_alert(self):
        # Root writes through folder permissions unless the program runs without that privilege.
        wrapper = ("setpriv", "--bounding-set", "-dac_override,-dac_read_search") if os.geteuid() == 0 else ()
        app = open_notes(self, drawn=True, data={"notes.json": json.dumps({"notes": NOTES})}, wrapper=wrapper)
        folder = os.path.join(app.root, "read-only")
        os.makedirs(folder)
        os.chmod(folder, stat.S_IRUSR | stat.S_IXUSR)
        self.addCleanup(os.chmod, folder, stat.S_IRWXU)
        target = os.path.join(folder, "notes.json")
        self.back_up(app, target)
        kind, message = alert_text(app, "notes")
        self.assertEqual(kind, "alert")
        self.assertEqual(message, f"Không ghi được file sao lưu.\ncannot write {target}: Permission denied")
        self.assertEqual(os.listdir(folder), [])

        # A cancelled dialog says nothing.
        press(app, "notes", "export-notes")
        file_dialog(app, "notes")
        app.request(op="file_dialog_respond", label="notes", accept=False)
        wait_until(lambda: app.request(op="file_dialog", label="notes")["result"] is None, message="the dialog gone")
        time.sleep(0.5)
        self.assertIsNone(app.request(op="dialog", label="notes")["result"])


if __name__ == "__main__":
    unittest.main()
