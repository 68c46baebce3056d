"""Reminder notifications against a stand-in notification server on the test's session bus."""

import contextlib
import datetime
import errno
import json
import os
import signal
import subprocess
import tempfile
import time
import unittest

import dbus

from harness import NO_OVERRIDE, QevApp, wait_until
from test_notes_store import notes_module, open_notes_window, run_notes

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notification_server.py")
NAME = "org.freedesktop.Notifications"


class NotificationServer:
    """Runs notification_server.py until closed; `shown()` lists the Notify calls it received."""

    def __init__(self, capabilities=("body", "icon-static"), hold=False):
        """`hold`: the server answers nothing until `release()`."""
        handle, self.record_path = tempfile.mkstemp(prefix="qev-notify-", suffix=".jsonl")
        os.close(handle)
        self.process = subprocess.Popen(["/usr/bin/python3", SERVER, *(["--hold"] if hold else []), self.record_path,
                                         *capabilities], stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            self.close()
            raise AssertionError("the stand-in notification server did not start")

    def received(self):
        """Calls that reached the server, answered or held."""
        try:
            with open(self.record_path + ".calls", encoding="utf-8") as file:
                return len(file.read())
        except FileNotFoundError:
            return 0

    def shown(self):
        with open(self.record_path, encoding="utf-8") as file:
            return [json.loads(line) for line in file if line.strip()]

    def release(self):
        self.process.send_signal(signal.SIGUSR1)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()
        os.remove(self.record_path)
        if os.path.exists(self.record_path + ".calls"):
            os.remove(self.record_path + ".calls")


class ReminderNotifications(unittest.TestCase):
    def start(self, capabilities=None):
        if capabilities is not None:
            server = NotificationServer(capabilities)
            self.addCleanup(server.close)
        else:
            server = None
        app = QevApp()
        self.addCleanup(app.close)
        app.wait_for_page("main")
        return app, server

    def notify(self, app, title, body):
        return app.invoke("main", "show_reminder_notification", {"title": title, "body": body})

    def test_summary_body_and_identity_reach_the_server(self):
        app, server = self.start(capabilities=["body", "icon-static"])
        body = "Sự kiện: 10/03/2025\nNhắc trước: 3 ngày\nNội dung: <b>quà</b> & hoa"
        for title, text in (("QEV Dovuzova - 🎂 Sinh nhật", body), ("   ", "x"), ("", ""),
                            (" Họp lớp ", "y")):
            self.assertEqual(self.notify(app, title, text), (True, None), title)

        shown = server.shown()
        self.assertEqual([(n["summary"], n["body"]) for n in shown],
                         [("QEV Dovuzova - 🎂 Sinh nhật", body), ("QEV Dovuzova", "x"), ("QEV Dovuzova", ""),
                          (" Họp lớp ", "y")])
        for notification in shown:
            self.assertEqual(notification["app_name"], "QEV Dovuzova")
            self.assertEqual(notification["app_icon"], "com.qev.dovuzova")
            self.assertEqual(notification["expire_timeout"], -1)  # the server's own default
            self.assertEqual(notification["actions"], [])
            self.assertIs(notification["hints"].get("suppress-sound"), True)
            self.assertEqual(notification["hints"].get("desktop-entry"), "com.qev.dovuzova")

    def test_a_server_that_reads_body_markup_still_shows_the_text_as_given(self):
        app, server = self.start(capabilities=["body", "body-markup"])
        self.assertEqual(self.notify(app, "A & <B>", "<b>quà</b> & hoa"), (True, None))
        [shown] = server.shown()
        self.assertEqual(shown["summary"], "A & <B>")  # summaries are never markup
        self.assertEqual(shown["body"], "&lt;b&gt;quà&lt;/b&gt; &amp; hoa")

    def test_without_a_notification_server_the_command_fails(self):
        self.assertFalse(dbus.SessionBus().name_has_owner(NAME))
        app, _ = self.start()
        ok, error = self.notify(app, "QEV Dovuzova - Họp", "")
        self.assertFalse(ok)
        self.assertIsInstance(error, str)
        self.assertIn("ServiceUnknown", error)


# Far above the 100 ms a call takes, far below the bus's 25 s timeout that a blocking send waited for.
ANSWER_BOUND = 2.0


def reminder_note(note_id, title, day, time_of_day):
    """A note on the date `day` whose reminder is due that day at `time_of_day` ("HH:MM")."""
    return {"id": note_id, "title": title, "anchor": "solar", "repeat": "none", "category": "personal",
            "date": {"day": day.day, "month": day.month, "year": day.year}, "pinned": False,
            "archived": False, "createdAt": 1, "updatedAt": 1,
            "remind": {"enabled": True, "daysBefore": 0, "timeOfDay": time_of_day, "notified": {}}}


def due_today():
    """A note whose reminder is due today since midnight, so a widget raises it as it starts; and the
    date key of its mark."""
    today = datetime.date.today()
    return reminder_note("due", "Họp lớp", today, "00:00"), f"{today.year}-{today.month:02d}-{today.day:02d}"


class AHungNotificationServer(unittest.TestCase):
    def test_nothing_waits_for_it_and_the_reminder_is_marked_once_it_is_taken(self):
        server = NotificationServer(hold=True)
        self.addCleanup(server.close)
        due, key = due_today()
        app = QevApp(data={"notes.json": json.dumps({"notes": [due]})})
        self.addCleanup(app.close)
        app.wait_for_page("main")

        def marks():
            return json.loads(app.read_data("notes.json"))["notes"][0]["remind"]["notified"]

        # The widget raised the due reminder at start; the server holds its call.
        wait_until(lambda: server.received() > 0, message="the server asked")
        for command, args in (("load_app_settings", None), ("plugin:app|version", None),
                              ("update_app_settings", {"patch": {"theme": "dark"}}),
                              ("show_reminder_notification", None), ("open_notes_window", None)):
            started = time.monotonic()
            if command == "show_reminder_notification":
                # A second notification, sent while the first is held, waits without holding up the page.
                app.eval("main", """window.__qevSecond = window.__QEV_BRIDGE__.invoke('show_reminder_notification',
                                        { title: 'Khác', body: '' }).then(() => 'shown', (error) => String(error));
                                    return true""")
            else:
                app.invoke("main", command, args)
            self.assertLess(time.monotonic() - started, ANSWER_BOUND, command)
        started = time.monotonic()
        app.wait_for_page("notes", timeout=ANSWER_BOUND * 5)
        self.assertLess(time.monotonic() - started, ANSWER_BOUND * 5, "the notes window coming up")
        self.assertEqual(marks(), {}, "marked before the server took the notification")
        self.assertEqual(server.shown(), [])

        server.release()
        wait_until(lambda: marks() == {key: True}, message="the mark once the server took it")
        self.assertEqual(app.eval("main", "return await window.__qevSecond"), "shown")
        # Time for a second raising of the same reminder, which must not come.
        app.eval("main", "window.dispatchEvent(new Event('focus')); return true")
        time.sleep(1)
        summaries = sorted(n["summary"] for n in server.shown())
        self.assertEqual(summaries, ["Khác", "QEV Dovuzova - Họp lớp"])


# Long enough for a reminder raised again on every re-read of the store to show by the thousand.
WATCH_SECONDS = 20


def fill(folder):
    """Writes into `folder` until its file system has no room left; answers the filler's path."""
    path = os.path.join(folder, "filler")
    with open(path, "wb", buffering=0) as file:
        try:
            while True:
                file.write(b"\0" * 4096)
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
    return path


class AMarkTheDataFolderCannotTake(unittest.TestCase):
    """A reminder due today while the data folder cannot take its mark, with two widget windows."""

    def read_only(self, app, cleanups):
        os.chmod(app.data_dir, 0o500)
        cleanups.callback(os.chmod, app.data_dir, 0o700)
        return lambda: os.chmod(app.data_dir, 0o700)

    def full(self, app, cleanups):
        if os.geteuid() != 0:
            self.skipTest("a full folder is a small tmpfs of its own, which only root can mount")
        notes = app.read_data("notes.json")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "qev-full", app.data_dir], check=True)
        cleanups.callback(subprocess.run, ["umount", app.data_dir], check=True)
        with open(os.path.join(app.data_dir, "notes.json"), "wb") as file:
            file.write(notes)
        filler = fill(app.data_dir)
        return lambda: os.remove(filler)

    def watch(self, what, cannot_write, cleanups):
        server = NotificationServer()
        cleanups.callback(server.close)
        due, key = due_today()
        app = QevApp(data={"notes.json": json.dumps({"notes": [due]})}, start=False,
                     wrapper=NO_OVERRIDE if what == "read-only" else ())
        cleanups.callback(app.close)
        writable_again = cannot_write(app, cleanups)
        # The program ends before its folder is given back.
        cleanups.callback(app.stop)
        app.start()
        app.wait_for_page("main")
        wait_until(lambda: server.shown(), message="the reminder raised")
        ok, error = app.invoke("main", "open_widget_window", {"label": "widget-2"})
        self.assertTrue(ok, error)
        app.wait_for_page("widget-2")

        def focus_every_window():
            # Each window reschedules when it gains the focus.
            for label in ("main", "widget-2"):
                app.eval(label, "window.dispatchEvent(new Event('focus')); return true")

        deadline = time.monotonic() + WATCH_SECONDS
        while time.monotonic() < deadline:
            focus_every_window()
            time.sleep(1)
        self.assertEqual(len(server.shown()), 1)
        self.assertEqual(json.loads(app.read_data("notes.json"))["notes"][0]["remind"]["notified"], {})

        writable_again()
        open_notes_window(app)
        run_notes(app, "notes", notes_module(app), "await notes.addNote({ id: 'n', title: 'Mới' }); return true")
        stored = json.loads(app.read_data("notes.json"))["notes"]
        self.assertEqual([note["id"] for note in stored], ["due", "n"])
        self.assertEqual(stored[0]["remind"]["notified"], {key: True})
        focus_every_window()
        time.sleep(1)
        self.assertEqual(len(server.shown()), 1)

    def test_the_reminder_is_raised_once_and_marked_by_the_next_change_the_folder_takes(self):
        for what, cannot_write in (("read-only", self.read_only), ("full", self.full)):
            with self.subTest(what), contextlib.ExitStack() as cleanups:
                self.watch(what, cannot_write, cleanups)


if __name__ == "__main__":
    unittest.main()
