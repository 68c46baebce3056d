"""Reminder notifications against a stand-in notification server on the test's session bus."""

import json
import os
import subprocess
import tempfile
import unittest

import dbus

from harness import QevApp

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notification_server.py")
NAME = "org.freedesktop.Notifications"


class NotificationServer:
    """Runs notification_server.py until closed; `shown()` lists the Notify calls it received."""

    def __init__(self, capabilities=("body", "icon-static")):
        handle, self.record_path = tempfile.mkstemp(prefix="qev-notify-", suffix=".jsonl")
        os.close(handle)
        self.process = subprocess.Popen(["/usr/bin/python3", SERVER, self.record_path, *capabilities],
                                        stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            self.close()
            raise AssertionError("the stand-in notification server did not start")

    def shown(self):
        with open(self.record_path, encoding="utf-8") as file:
            return [json.loads(line) for line in file if line.strip()]

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()
        os.remove(self.record_path)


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


if __name__ == "__main__":
    unittest.main()
