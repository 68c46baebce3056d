"""A stand-in freedesktop notification server for the end-to-end tests.

    /usr/bin/python3 notification_server.py [--hold] [--late METHOD=SECONDS ...] RECORD_FILE [CAPABILITY ...]

Owns org.freedesktop.Notifications on the session bus, prints "ready" once it does, and writes
each Notify call to RECORD_FILE as one JSON line when it answers it: app_name, replaces_id, app_icon,
summary, body, actions, hints, expire_timeout. GetCapabilities answers the capabilities given.
With --hold it answers no call (a server that hangs) until it gets SIGUSR1; from then on it answers
every call, those it held first. With --late, each call of METHOD is answered SECONDS after it came
(a slow server), while the server goes on answering the others. Every call that arrives, answered or
not, adds its method's name as one line to RECORD_FILE.calls.
"""

import json
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def plain(value):
    """D-Bus values as JSON: booleans stay booleans."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Array, list)):
        return [plain(item) for item in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(key): plain(item) for key, item in value.items()}
    return value


class Server(dbus.service.Object):
    def __init__(self, bus, record_file, capabilities, hold, late):
        super().__init__(bus, PATH)
        self.record_file = record_file
        self.capabilities = capabilities
        self.last_id = 0
        self.held = [] if hold else None
        self.late = late

    def answer(self, method, work):
        with open(self.record_file + ".calls", "a", encoding="utf-8") as file:
            file.write(method + "\n")
        if self.held is not None:
            self.held.append(work)
        elif method in self.late:
            def later():
                work()
                return GLib.SOURCE_REMOVE
            GLib.timeout_add(int(self.late[method] * 1000), later)
        else:
            work()

    def release(self):
        held, self.held = self.held or [], None
        for work in held:
            work()
        return GLib.SOURCE_CONTINUE

    @dbus.service.method(NAME, in_signature="", out_signature="as", async_callbacks=("reply", "error"))
    def GetCapabilities(self, reply, error):
        self.answer("GetCapabilities", lambda: reply(self.capabilities))

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "qev-tests", "1.0", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u", async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, reply, error):
        record = {"app_name": app_name, "replaces_id": replaces_id, "app_icon": app_icon, "summary": summary,
                  "body": body, "actions": actions, "hints": hints, "expire_timeout": expire_timeout}

        def take():
            self.last_id += 1
            with open(self.record_file, "a", encoding="utf-8") as file:
                file.write(json.dumps(plain(record), ensure_ascii=False) + "\n")
            reply(dbus.UInt32(self.last_id))
        self.answer("Notify", take)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        self.NotificationClosed(notification_id, 3)

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    arguments = sys.argv[1:]
    hold = arguments[:1] == ["--hold"]
    if hold:
        arguments = arguments[1:]
    late = {}
    while arguments[:1] == ["--late"]:
        method, seconds = arguments[1].split("=")
        late[method] = float(seconds)
        arguments = arguments[2:]
    server = Server(bus, arguments[0], arguments[1:], hold, late)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, server.release)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, server


if __name__ == "__main__":
    main()
