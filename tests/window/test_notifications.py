"""Reminder notifications against a stand-in notification server on the test's session bus."""

import contextlib
import datetime
import errno
import json
import os
import shutil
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

    def __init__(self, capabilities=("body", "icon-static"), hold=False, late=None):
        """`hold`: the server answers nothing until `release()`; `late`: seconds by method name after
        which the server answers that method's calls."""
        handle, self.record_path = tempfile.mkstemp(prefix="qev-notify-", suffix=".jsonl")
        os.close(handle)
        options = ["--hold"] if hold else []
        for method, seconds in (late or {}).items():
            options += ["--late", f"{method}={seconds}"]
        self.process = subprocess.Popen(["/usr/bin/python3", SERVER, *options, self.record_path, *capabilities],
                                        stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            self.close()
            raise AssertionError("the stand-in notification server did not start")

    def received(self, method=None):
        """Calls that reached the server, answered or held: all of them, or those of `method`."""
        try:
            with open(self.record_path + ".calls", encoding="utf-8") as file:
                return sum(1 for line in file if method in (None, line.strip()))
        except FileNotFoundError:
            return 0

    def shown(self):
        with open(self.record_path, encoding="utf-8") as file:
            return [json.loads(line) for line in file if line.strip()]

    def release(self):
        self.process.send_signal(signal.SIGUSR1)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        self.process.stdout.close()
        if not os.path.exists(self.record_path):
            return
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


def send_without_waiting(app, title):
    """Sends a notification from the widget page; `answer(app)` tells how it has been answered so far."""
    app.eval("main", f"""window.__qevAnswer = 'none';
        window.__QEV_BRIDGE__.invoke('show_reminder_notification', {{ title: {json.dumps(title)}, body: '' }})
          .then(() => {{ window.__qevAnswer = 'shown'; }}, (error) => {{ window.__qevAnswer = String(error); }});
        return true""")


def answer(app):
    return app.eval("main", "return window.__qevAnswer")


def has_server():
    return dbus.SessionBus().name_has_owner(NAME)


class AServerThatComesLater(unittest.TestCase):
    """A notification sent while no server can take it waits for one, however long, and goes to the
    first that appears on the bus, once."""

    def no_server(self, cleanups):
        return None

    def a_server_that_leaves_with_it(self, cleanups):
        server = NotificationServer(hold=True)
        cleanups.callback(server.close)
        return server

    def test_the_server_that_appears_next_shows_it_and_the_command_answers_then(self):
        for how, first in (("none on the bus", self.no_server),
                           ("the server left before answering", self.a_server_that_leaves_with_it)):
            with self.subTest(how), contextlib.ExitStack() as cleanups:
                self.assertFalse(has_server())
                leaving = first(cleanups)
                app = QevApp()
                cleanups.callback(app.close)
                app.wait_for_page("main")
                send_without_waiting(app, "QEV Dovuzova - Họp")
                if leaving:
                    wait_until(lambda: leaving.received("Notify") == 1, message="the first server asked")
                    leaving.close()
                    wait_until(lambda: not has_server(), message="the first server gone")
                time.sleep(1)
                self.assertEqual(answer(app), "none")

                server = NotificationServer()
                cleanups.callback(server.close)
                # Within seconds, with no event of the page's.
                wait_until(lambda: answer(app) != "none", timeout=10, message="the answer")
                self.assertEqual(answer(app), "shown")
                self.assertEqual([n["summary"] for n in server.shown()], ["QEV Dovuzova - Họp"])


BUS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "session-bus.conf")


class AnActivatableServer(unittest.TestCase):
    """A desktop's notification server that the bus starts on demand is started for a notification."""

    def test_the_bus_starts_it_and_it_shows_the_notification(self):
        folder = tempfile.mkdtemp(prefix="qev-activation-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        record = os.path.join(folder, "shown.jsonl")
        with open(os.path.join(folder, f"{NAME}.service"), "w", encoding="utf-8") as file:
            file.write(f"[D-BUS Service]\nName={NAME}\nExec=/usr/bin/python3 {SERVER} {record} body\n")
        # The tests' own bus, with this folder as its one service folder.
        with open(BUS_CONFIG, encoding="utf-8") as file:
            config = file.read().replace("<auth>", f"<servicedir>{folder}</servicedir>\n  <auth>")
        config_path = os.path.join(folder, "bus.conf")
        with open(config_path, "w", encoding="utf-8") as file:
            file.write(config)
        daemon = subprocess.Popen(["dbus-daemon", f"--config-file={config_path}", "--nofork", "--print-address"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(daemon.stdout.close)
        self.addCleanup(daemon.wait, timeout=10)
        self.addCleanup(daemon.terminate)
        address = daemon.stdout.readline().strip()
        bus = dbus.bus.BusConnection(address)
        self.addCleanup(bus.close)

        app = QevApp(env={"DBUS_SESSION_BUS_ADDRESS": address})
        self.addCleanup(app.close)
        app.wait_for_page("main")
        self.assertFalse(bus.name_has_owner(NAME))
        self.assertEqual(app.invoke("main", "show_reminder_notification", {"title": "Họp", "body": ""}), (True, None))
        server = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").GetConnectionUnixProcessID(
            NAME, dbus_interface="org.freedesktop.DBus")
        self.addCleanup(os.kill, int(server), signal.SIGTERM)
        with open(record, encoding="utf-8") as file:
            self.assertEqual([json.loads(line)["summary"] for line in file], ["Họp"])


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


def marks(app, index=0):
    return json.loads(app.read_data("notes.json"))["notes"][index]["remind"]["notified"]


def with_a_due_reminder(test, **server_options):
    """A stand-in server started with those options, and the program with one reminder due since
    midnight, which its widget raises as it starts; answers them and the date key of the mark."""
    server = NotificationServer(**server_options)
    test.addCleanup(server.close)
    due, key = due_today()
    app = QevApp(data={"notes.json": json.dumps({"notes": [due]})})
    test.addCleanup(app.close)
    app.wait_for_page("main")
    return app, server, key


class AHungNotificationServer(unittest.TestCase):
    def test_nothing_waits_for_it_and_the_reminder_is_marked_once_it_is_taken(self):
        app, server, key = with_a_due_reminder(self, hold=True)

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
        self.assertEqual(marks(app), {}, "marked before the server took the notification")
        self.assertEqual(server.shown(), [])

        server.release()
        wait_until(lambda: marks(app) == {key: True}, message="the mark once the server took it")
        self.assertEqual(app.eval("main", "return await window.__qevSecond"), "shown")
        # Time for a second raising of the same reminder, which must not come.
        app.eval("main", "window.dispatchEvent(new Event('focus')); return true")
        time.sleep(1)
        summaries = sorted(n["summary"] for n in server.shown())
        self.assertEqual(summaries, ["Khác", "QEV Dovuzova - Họp lớp"])


# Past the 25 s after which the bus's default timeout gives a call up.
LATE = 30


def focus(app, labels=("main",)):
    """Each window reschedules its reminders when it gains the focus."""
    for label in labels:
        app.eval(label, "window.dispatchEvent(new Event('focus')); return true")


class ALateServer(unittest.TestCase):
    """A server that owns the name but answers one kind of call only after LATE seconds."""

    def test_a_late_answer_to_the_notification_counts_as_shown_and_nothing_sends_it_again(self):
        app, server, key = with_a_due_reminder(self, late={"Notify": LATE})
        wait_until(lambda: server.received("Notify"), message="the notification sent")
        # Focus events all the while: none of them sends it again, before the answer or after it.
        deadline = time.monotonic() + LATE * 3
        while marks(app) != {key: True} and time.monotonic() < deadline:
            focus(app)
            self.assertEqual(server.received("Notify"), 1)
            time.sleep(1)
        self.assertEqual(marks(app), {key: True})
        for _ in range(3):
            focus(app)
            time.sleep(1)
        self.assertEqual(server.received("Notify"), 1)
        self.assertEqual(len(server.shown()), 1)

    def test_a_late_answer_to_the_capabilities_does_not_hold_the_notification_back(self):
        app, server, key = with_a_due_reminder(self, late={"GetCapabilities": LATE})
        # Well before the capabilities come.
        wait_until(lambda: server.shown(), timeout=LATE * 2 / 3, message="the notification shown")
        wait_until(lambda: marks(app) == {key: True}, timeout=LATE * 2 / 3, message="the mark")
        self.assertEqual(server.received("GetCapabilities"), 1)
        self.assertEqual([n["summary"] for n in server.shown()], ["QEV Dovuzova - Họp lớp"])


DUNST_CONFIG = """[global]
    notification_limit = 0
[record]
    appname = "*"
    script = {script}
"""


class Dunst:
    """The real dunst on the test's bus and display, with a rule that records the summary of every
    notification it takes, one line each."""

    def __init__(self, folder):
        self.record_path = os.path.join(folder, "dunst-shown.txt")
        script = os.path.join(folder, "dunst-record")
        with open(script, "w", encoding="utf-8") as file:
            file.write(f'#!/bin/sh\nprintf "%s\\n" "$DUNST_SUMMARY" >> "{self.record_path}"\n')
        os.chmod(script, 0o755)
        self.config = os.path.join(folder, "dunstrc")
        with open(self.config, "w", encoding="utf-8") as file:
            file.write(DUNST_CONFIG.format(script=script))
        self.env = dict(os.environ, HOME=folder)
        self.process = None

    def start(self):
        self.process = subprocess.Popen(["/usr/bin/dunst", "-config", self.config], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: has_server() or self.process.poll() is not None, message="dunst on the bus")
        if self.process.poll() is not None:
            raise AssertionError(f"dunst ended with {self.process.returncode}")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        wait_until(lambda: not has_server(), message="dunst gone from the bus")

    def shown(self):
        try:
            with open(self.record_path, encoding="utf-8") as file:
                return file.read().splitlines()
        except FileNotFoundError:
            return []


REMINDERS = 5


class ARealDunstThatRestarts(unittest.TestCase):
    def test_reminders_that_fell_due_while_it_was_away_reach_it_once_as_it_comes_back(self):
        due, key = due_today()
        # The next whole minute far enough ahead for the program to start and dunst to leave first.
        moment = (datetime.datetime.now() + datetime.timedelta(seconds=25)).replace(second=0, microsecond=0)
        moment += datetime.timedelta(minutes=1)
        later = [{**due, "id": f"later-{n}", "title": f"Nhắc {n}",
                  "date": {"day": moment.day, "month": moment.month, "year": moment.year},
                  "remind": {**due["remind"], "timeOfDay": f"{moment:%H:%M}"}} for n in range(1, REMINDERS + 1)]
        app = QevApp(data={"notes.json": json.dumps({"notes": [due, *later]})}, start=False)
        self.addCleanup(app.close)
        dunst = Dunst(app.root)
        self.addCleanup(dunst.stop)
        dunst.start()
        app.start()
        app.wait_for_page("main")
        wait_until(lambda: dunst.shown() == ["QEV Dovuzova - Họp lớp"], message="the reminder due at start")

        dunst.stop()
        while datetime.datetime.now() < moment + datetime.timedelta(seconds=5):
            time.sleep(0.5)
        stored = json.loads(app.read_data("notes.json"))["notes"]
        self.assertEqual([note["remind"]["notified"] for note in stored], [{key: True}] + [{}] * REMINDERS)

        dunst.start()
        expected = ["QEV Dovuzova - Họp lớp"] + [f"QEV Dovuzova - Nhắc {n}" for n in range(1, REMINDERS + 1)]
        # Within seconds, with no event of the page's.
        wait_until(lambda: len(dunst.shown()) >= len(expected), timeout=15, message="the reminders shown")
        moment_key = f"{moment.year}-{moment.month:02d}-{moment.day:02d}"
        wait_until(lambda: all(marks(app, n) == {moment_key: True} for n in range(1, REMINDERS + 1)),
                   message="the reminders marked")
        for _ in range(3):
            focus(app)
            time.sleep(1)
        self.assertEqual(sorted(dunst.shown()), sorted(expected))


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
