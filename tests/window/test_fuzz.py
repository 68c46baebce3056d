"""A bounded fuzz of the command bridge: random names, JSON payloads, byte bodies and malformed
bridge messages from real pages. Every call must settle, and the program must live on.

The run is fixed by its seed. Calls that end the program, close windows, wait for a person (dialogs),
reach the network (updater, a URL the opener would open) or write files outside the test's own
folders are left out, and the openers are capped so that the windows stay few.
"""

import json
import os
import random
import re
import string
import time
import unittest

from harness import VERSION, QevApp

SEED = 20261216
CALLS = 400
BATCH = 20
SETTLE_TIMEOUT_MS = 30000

OWN_COMMANDS = [
    "load_app_settings", "update_app_settings", "remove_widget_settings", "resize_widget", "set_always_on_bottom",
    "set_click_through", "show_reminder_notification", "open_widget_window", "open_converter_window",
    "open_notes_window", "open_about_window", "open_settings_window", "exit_app",
]
OPENERS = {"open_widget_window", "open_converter_window", "open_notes_window", "open_about_window",
           "open_settings_window"}
MAX_WIDGET_OPENS = 4
MAX_OTHER_OPENS = 6

# Calls that end the program or a window, wait for a person, or reach out of the test's sandbox.
EXCLUDED = {"exit_app", "plugin:process|exit", "plugin:process|restart", "plugin:window|close",
            "plugin:opener|reveal_item_in_dir", "plugin:fs|write_text_file"}
EXCLUDED_SERVICES = ("plugin:dialog|", "plugin:updater|")
OPENER_SCHEMES = ("mailto:", "tel:", "http://", "https://")

ARGUMENT_KEYS = ["layout", "enabled", "label", "patch", "widgetId", "title", "body", "event", "payload", "target",
                 "x", "y", "url", "code", "path", "theme", "widgets", ""]
TEXTS = ["", " ", "day", "month", "compact", "Day", "true", "false", "null", "main", "widget-", "widget-7",
         "widget-99", "Widget-2", "notes", "qev-test", "notes-refresh", "file:///etc/passwd", "javascript:1",
         "..\\..", "%00", "\u0000", "Tết", "\ud7ff\ue000", "\U0001F4C5", "a" * 300, "{\"patch\":{}}"]


def granted_platform_commands():
    """The granted keys as the capability set's source lists them."""
    source_path = os.path.join(os.path.dirname(__file__), "..", "..", "src", "config", "capability_set.cpp")
    with open(source_path, encoding="utf-8") as file:
        source = file.read()
    lists = {name: re.findall(r'"([^"]+)"', body)
             for name, body in re.findall(r"std::array<std::string_view, \d+> (k\w+)\{(.*?)\};", source, re.S)}
    keys = [f"plugin:{service}|{command}"
            for service, array in re.findall(r'\{"([a-z-]+)", (k\w+)\}', source) for command in lists.get(array, [])]
    if len(keys) < 100:
        raise AssertionError(f"could not read the granted commands from {source_path}")
    return keys


def excluded(name):
    return name in EXCLUDED or name.startswith(EXCLUDED_SERVICES)


class Generator:
    def __init__(self, seed, platform_commands):
        self.random = random.Random(seed)
        self.platform = [key for key in platform_commands if not excluded(key)]
        self.opens = {"widget": 0, "other": 0}

    def text(self):
        r = self.random
        if r.random() < 0.7:
            return r.choice(TEXTS)
        alphabet = string.ascii_letters + string.digits + " -_/:|\\.\"'%\n\t" + "ắđươ€"
        return "".join(r.choice(alphabet) for _ in range(r.randint(0, 24)))

    def value(self, depth=0):
        r = self.random
        kinds = ["null", "bool", "int", "float", "text"] + (["list", "object"] if depth < 3 else [])
        kind = r.choice(kinds)
        if kind == "null":
            return None
        if kind == "bool":
            return r.random() < 0.5
        if kind == "int":
            return r.choice([0, -1, 1, 2, 255, 256, 2 ** 31, -2 ** 31 - 1, 2 ** 53, r.randint(-10 ** 6, 10 ** 6)])
        if kind == "float":
            return r.choice([0.5, -0.0, 1e308, -1e-308, 3.14159, r.uniform(-1e4, 1e4)])
        if kind == "text":
            return self.text()
        if kind == "list":
            return [self.value(depth + 1) for _ in range(r.randint(0, 4))]
        return {r.choice(ARGUMENT_KEYS): self.value(depth + 1) for _ in range(r.randint(0, 4))}

    def payload(self):
        """A JSON argument (usually an object of known keys) or, as {"bytes": [...]}, a byte body."""
        r = self.random
        roll = r.random()
        if roll < 0.12:
            return {"bytes": [r.randint(0, 255) for _ in range(r.randint(0, 48))]}
        if roll < 0.2:
            return {"json": self.value(1)}
        return {"json": {r.choice(ARGUMENT_KEYS): self.value(1) for _ in range(r.randint(0, 4))}}

    def mutate(self, name):
        r = self.random
        choice = r.randint(0, 5)
        if not name:
            return "x"
        index = r.randrange(len(name))
        if choice == 0:
            return name.upper()
        if choice == 1:
            return name + r.choice([" ", "\n", "_", "\u0000"])
        if choice == 2:
            return name[:index] + name[index + 1:]
        if choice == 3:
            return name[:index] + r.choice(string.printable) + name[index:]
        if choice == 4:
            return "plugin:" + name
        return name[:index]

    def name(self):
        r = self.random
        roll = r.random()
        if roll < 0.45:
            return r.choice(OWN_COMMANDS)
        if roll < 0.75:
            return r.choice(self.platform)
        if roll < 0.95:
            return self.mutate(r.choice(OWN_COMMANDS + self.platform))
        return self.text()

    def call(self):
        while True:
            name = self.name()
            if excluded(name):
                continue
            if name in OPENERS:
                bucket = "widget" if name == "open_widget_window" else "other"
                limit = MAX_WIDGET_OPENS if bucket == "widget" else MAX_OTHER_OPENS
                if self.opens[bucket] >= limit:
                    continue
                self.opens[bucket] += 1
            payload = self.payload()
            if name == "plugin:opener|open_url" and "json" in payload:
                payload = {"json": {"url": self.unopenable_url()}}
            if self.random.random() < 0.04:
                return {"name": name, "raw": self.malformed_message(name)}
            return {"name": name, **payload}

    def unopenable_url(self):
        url = self.text()
        return "file:///" + url if url.startswith(OPENER_SCHEMES) else url

    def malformed_message(self, name):
        """A message that a page script posts to the shell without the bridge."""
        r = self.random
        shapes = [
            {"cmd": name, "bytes": [None, "a", -1, 256, 1.5][r.randrange(5)]},
            {"cmd": name, "bytes": [r.randint(0, 300) for _ in range(4)]},
            {"cmd": name, "args": "{not json"},
            {"cmd": name, "args": 42},
            {"cmd": name},
            {"cmd": r.randint(0, 9), "args": "{}"},
            {},
        ]
        return r.choice(shapes)


RUN_BATCH = """
    const calls = %s;
    const bridge = window.__QEV_BRIDGE__;
    const port = window.webkit.messageHandlers.qev;
    const settle = (promise) => new Promise((resolve) => {
      let count = 0;
      const once = (kind) => (value) => {
        count += 1;
        resolve({kind, count, detail: typeof value === 'string' ? value.slice(0, 200) : null});
      };
      promise.then(once('resolved'), once('rejected'));
      setTimeout(() => { if (!count) resolve({kind: 'unsettled', count}); }, %d);
    });
    const started = calls.map((call) => {
      try {
        if (call.raw) return settle(port.postMessage(call.raw));
        const args = call.bytes ? new Uint8Array(call.bytes) : call.json;
        return settle(bridge.invoke(call.name, args));
      } catch (error) {
        return Promise.resolve({kind: 'threw', count: 0, detail: String(error)});
      }
    });
    return await Promise.all(started);"""


class CommandFuzz(unittest.TestCase):
    def test_every_call_settles_once_and_the_program_lives_on(self):
        generator = Generator(SEED, granted_platform_commands())
        calls = [generator.call() for _ in range(CALLS)]
        pick = random.Random(SEED + 1)
        with QevApp() as app:
            app.wait_for_page("main")
            for first in range(0, CALLS, BATCH):
                batch = calls[first:first + BATCH]
                # Calls come from whichever of the program's pages is ready.
                labels = [label for label in app.windows()
                          if app.try_eval(label, "return document.readyState === 'complete' && "
                                                 "!!window.__QEV_BRIDGE__ && location.origin === 'qev://localhost'")]
                label = pick.choice(sorted(labels))
                outcomes = app.eval(label, RUN_BATCH % (json.dumps(batch), SETTLE_TIMEOUT_MS))
                self.assertEqual(len(outcomes), len(batch))
                for call, outcome in zip(batch, outcomes):
                    self.assertIn(outcome["kind"], ("resolved", "rejected"), f"{call} from {label}: {outcome}")
                    self.assertEqual(outcome["count"], 1, call)
                self.assertIsNone(app.process.poll(), f"the program ended during batch {first // BATCH}: "
                                                      f"{app.stderr_text()[-2000:]}")

            time.sleep(0.5)  # late window openings land
            self.assertIsNone(app.process.poll(), app.stderr_text()[-2000:])
            for label in app.windows():
                if app.try_eval(label, "return !!window.__QEV_BRIDGE__ && location.origin === 'qev://localhost'"):
                    self.assertEqual(app.invoke(label, "plugin:app|version"), (True, VERSION), label)
            self.assertLessEqual(len(app.windows()), 1 + MAX_WIDGET_OPENS + 4)
            stderr = app.stderr_text()
            for sign in ("terminate called", "Segmentation", "Assertion", "CRITICAL"):
                self.assertNotIn(sign, stderr)


if __name__ == "__main__":
    unittest.main()
