"""Command calls from real pages: the window openers, resize, argument errors, the capability set,
events between windows and exit."""

import contextlib
import json
import re
import time
import unittest

from harness import VERSION, DesktopTestCase, QevApp, settings_data, start_window_manager, wait_until, x_tool

FOREIGN_PAGE = "<!doctype html><html><head><title>elsewhere</title></head><body><p>elsewhere</p></body></html>"


def x_geometry(xid):
    """Absolute position and size of a window as the X server has it."""
    info = x_tool("xwininfo", "-id", hex(xid))
    value = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
    return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")


def record_events(app, label, *events):
    """Makes the page of `label` keep every delivery of `events` in window.__received."""
    names = json.dumps(list(events))
    app.eval(label, f"""
        window.__received = [];
        window.__unlisten = {{}};
        for (const name of {names})
          window.__unlisten[name] = await window.__QEV_BRIDGE__.listen(name, (d) => window.__received.push(d));
        return true""")


def received(app, label):
    return app.eval(label, "return window.__received")


def open_from_page(app, label, command, args=None):
    """Calls an opener and answers what the page got; the window comes later."""
    return app.invoke(label, command, {} if args is None else args)


@contextlib.contextmanager
def two_widgets():
    """The program with a second widget window opened from the first one's page, both pages up."""
    with QevApp() as app:
        app.wait_for_page("main")
        open_from_page(app, "main", "open_widget_window")
        app.wait_for_page("widget-2")
        yield app


class WindowOpening(unittest.TestCase):
    def setUp(self):
        self.app = QevApp()
        self.addCleanup(self.app.close)
        self.app.wait_for_page("main")

    def test_two_quick_notes_calls_build_one_window_then_a_third_refreshes_it(self):
        answers = self.app.eval("main", """
            const bridge = window.__QEV_BRIDGE__;
            return await Promise.all([bridge.invoke('open_notes_window'), bridge.invoke('open_notes_window')])""")
        self.assertEqual(answers, [None, None])

        self.app.wait_for_page("notes")
        notes = self.app.window("notes")
        self.assertEqual(notes["title"], "Quản lý ghi chú")
        self.assertEqual(notes["uri"], "qev://localhost/notes.html")
        time.sleep(0.5)
        self.assertEqual(sorted(self.app.windows()), ["main", "notes"])
        # The second task found the first one's window: it focused it and sent the refresh, so
        # nothing tried to build it twice.
        self.assertNotIn("failed to open", self.app.stderr_text())

        record_events(self.app, "notes", "notes-refresh")
        record_events(self.app, "main", "main-refresh")
        self.assertEqual(open_from_page(self.app, "main", "open_notes_window"), (True, None))
        wait_until(lambda: received(self.app, "notes"), message="notes-refresh in the notes page")
        time.sleep(0.3)
        self.assertEqual(received(self.app, "notes"), [{"event": "notes-refresh", "payload": None}])
        self.assertEqual(sorted(self.app.windows()), ["main", "notes"])
        self.assertEqual(received(self.app, "main"), [])

    def test_widget_labels_fill_the_first_gap_and_refuse_foreign_labels(self):
        self.assertEqual(open_from_page(self.app, "main", "open_widget_window"), (True, None))
        self.app.wait_for_window("widget-2")
        self.assertEqual(open_from_page(self.app, "main", "open_widget_window", {"label": "widget-4"}), (True, None))
        self.app.wait_for_window("widget-4")
        self.assertEqual(open_from_page(self.app, "main", "open_widget_window", {"label": None}), (True, None))
        self.app.wait_for_window("widget-3")
        self.assertEqual(open_from_page(self.app, "main", "open_widget_window", {"label": "widget-"}), (True, None))
        self.app.wait_for_window("widget-")

        self.app.wait_for_page("widget-4")
        record_events(self.app, "widget-4", "widget-4-refresh")
        for label in ("main", "Widget-2", "", "widget", "widget-4"):
            self.assertEqual(open_from_page(self.app, "main", "open_widget_window", {"label": label}), (True, None))
        wait_until(lambda: self.app.stderr_text().count("invalid widget label") >= 4, message="four refusals")
        time.sleep(0.5)

        self.assertEqual(sorted(self.app.windows()), ["main", "widget-", "widget-2", "widget-3", "widget-4"])
        lines = [line for line in self.app.stderr_text().splitlines() if "failed to open" in line]
        self.assertEqual(lines, ["[QEV] failed to open widget window: invalid widget label"] * 4)
        self.assertEqual(received(self.app, "widget-4"), [], "an existing widget is focused, not refreshed")
        widget = self.app.window("widget-3")
        self.assertEqual((widget["width"], widget["height"], widget["decorated"]), (260, 340, False))
        self.assertEqual(widget["uri"], "qev://localhost/")
        self.assertEqual(self.app.eval("widget-3", "return window.__QEV_BRIDGE__.label"), "widget-3")


class ResizeUnderWindowManager(DesktopTestCase):
    """A window manager applies a resize some time after the program asks for it."""

    desktop = (start_window_manager,)

    def test_the_new_size_is_in_place_when_the_command_answers(self):
        with QevApp() as app:
            app.wait_for_widget("main")
            xid = app.window("main")["xid"]
            for layout, size in (("compact", [380, 50]), ("month", [420, 340]), ("month", [420, 340]),
                                 ("day", [260, 340])):
                seen = app.eval("main", f"""
                    await window.__QEV_BRIDGE__.invoke('resize_widget', {{layout: '{layout}'}});
                    return [window.innerWidth, window.innerHeight]""")
                self.assertEqual(seen, size, layout)
                self.assertEqual(list(x_geometry(xid)[2:]), size, layout)


class ResizeWidget(unittest.TestCase):
    def test_layouts_size_the_calling_window_in_place(self):
        with QevApp() as app:
            app.wait_for_widget("main")
            xid = app.window("main")["xid"]
            x, y, width, height = x_geometry(xid)
            self.assertEqual((width, height), (260, 340))

            for layout, size in (("compact", (380, 50)), ("month", (420, 340)), ("day", (260, 340))):
                self.assertEqual(app.invoke("main", "resize_widget", {"layout": layout}), (True, None))
                wait_until(lambda: x_geometry(xid)[2:] == size, message=f"{layout} size")
                self.assertEqual(x_geometry(xid), (x, y, *size), layout)

            app.invoke("main", "resize_widget", {"layout": "compact"})
            wait_until(lambda: x_geometry(xid)[2:] == (380, 50), message="compact again")
            for layout in ("Day", "", " day", "compact "):
                self.assertEqual(app.invoke("main", "resize_widget", {"layout": layout}),
                                 (False, f"unknown layout: {layout}"))
            time.sleep(0.3)
            self.assertEqual(x_geometry(xid), (x, y, 380, 50))


# One own command per row: the argument kinds and their texts, as a page meets them.
ARGUMENT_ERRORS = [
    ("resize_widget", {}, None,
     "invalid args `layout` for command `resize_widget`: command resize_widget missing required key layout"),
    ("resize_widget", "compact", None,
     "invalid args `layout` for command `resize_widget`: command resize_widget missing required key layout"),
    ("resize_widget", None, b"compact",
     "invalid args `layout` for command `resize_widget`: command resize_widget expected a value for key layout "
     "but the IPC call used a bytes payload"),
    ("set_click_through", {"enabled": "true"}, None,
     'invalid args `enabled` for command `set_click_through`: invalid type: string "true", expected a boolean'),
    ("set_always_on_bottom", {"enabled": None}, None,
     "invalid args `enabled` for command `set_always_on_bottom`: invalid type: null, expected a boolean"),
    ("remove_widget_settings", {"widgetId": 5}, None,
     "invalid args `widgetId` for command `remove_widget_settings`: invalid type: integer `5`, expected a string"),
    ("update_app_settings", {}, None,
     "invalid args `patch` for command `update_app_settings`: command update_app_settings missing required key patch"),
    ("update_app_settings", {"patch": None}, None, "settings patch must be an object"),
    ("show_reminder_notification", {"body": "b"}, None,
     "invalid args `title` for command `show_reminder_notification`: "
     "command show_reminder_notification missing required key title"),
    ("show_reminder_notification", {"title": "t", "body": ["b"]}, None,
     "invalid args `body` for command `show_reminder_notification`: invalid type: sequence, expected a string"),
    ("open_widget_window", {"label": 7}, None,
     "invalid args `label` for command `open_widget_window`: invalid type: integer `7`, expected a string"),
]

NOT_FOUND = ["exit", "Exit_app", "exit_app ", " exit_app", "EXIT_APP", "open_widget", "", "plugin", "ipc:exit_app"]

# Platform calls from the program's own page: (name, arguments, settled, answer).
PLATFORM_ANSWERS = [
    ("plugin:app|version", {}, True, VERSION),
    ("plugin:window|set_size", {"width": 10, "height": 10}, False, "Command plugin:window|set_size not allowed by ACL"),
    ("plugin:window|start_dragging", {}, False, "Command plugin:window|start_dragging not allowed by ACL"),
    ("plugin:window|", {}, False, "Command plugin:window| not allowed by ACL"),
    ("plugin:app|Version", {}, False, "Command plugin:app|Version not allowed by ACL"),
    ("plugin:opener|open_url", {"url": "file:///etc/passwd"}, False, "Not allowed to open url file:///etc/passwd"),
    ("plugin:opener|open_url", {"url": "javascript:alert(1)"}, False, "Not allowed to open url javascript:alert(1)"),
    # Granted but not part of this program: an error text, never silence.
    ("plugin:tray|new", {}, False, "plugin:tray|new is not available in this program"),
]


class CommandAnswers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = QevApp()
        cls.app.wait_for_page("main")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def test_argument_errors_answer_with_their_texts_and_change_nothing(self):
        before = self.app.window("main")
        for command, args, raw, text in ARGUMENT_ERRORS:
            with self.subTest(command=command, args=args, raw=raw):
                self.assertEqual(self.app.invoke("main", command, args, raw=raw), (False, text))
        time.sleep(0.4)
        self.assertEqual(list(self.app.windows()), ["main"])
        after = self.app.window("main")
        self.assertEqual((after["width"], after["height"]), (before["width"], before["height"]))
        self.assertNotIn("failed to open", self.app.stderr_text())

    def test_commands_without_keyed_arguments_run_on_any_payload(self):
        ok, settings = self.app.invoke("main", "load_app_settings", raw=b"\x00\xff")
        self.assertTrue(ok, settings)
        self.assertIsInstance(settings, dict)
        self.assertEqual(self.app.invoke("main", "load_app_settings", "not an object"), (True, settings))

    def test_unknown_names_are_not_found_as_called(self):
        for name in NOT_FOUND:
            with self.subTest(name=name):
                self.assertEqual(self.app.invoke("main", name), (False, f"Command {name} not found"))
        # A name is compared whole: what follows a NUL still counts.
        for name in ("exit_app\u0000", "exit_app\u0000 not really", "plugin:app|version\u0000"):
            with self.subTest(name=name):
                ok, text = self.app.invoke("main", name)
                self.assertFalse(ok, text)
        time.sleep(0.3)
        self.assertIsNone(self.app.process.poll())

    def test_calls_with_arguments_of_megabytes_are_handled_in_the_order_they_were_sent(self):
        # Such arguments are read away from the main loop; the calls sent after them wait their turn.
        answers = self.app.eval("main", """
            const invoke = (command, args) => window.__QEV_BRIDGE__.invoke(command, args).then(
              (value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
            const rid = await window.__QEV_BRIDGE__.invoke('plugin:store|load', { path: 'notes.json' });
            const before = await window.__QEV_BRIDGE__.invoke('plugin:store|revision', { rid });
            let deep = [];
            for (let level = 0; level < 300; level += 1) deep = [deep];
            const sent = [
              invoke('plugin:store|change', { rid, key: 'notes', op: 'append',
                                              note: { id: 'big', title: 'Big', body: 'x'.repeat(3 << 20) } }),
              invoke('plugin:store|revision', { rid }),
              invoke('plugin:store|change', { rid, key: 'notes', op: 'append',
                                              note: { id: 'deep', title: 'D', body: deep, pad: 'p'.repeat(2 << 20) } }),
              invoke('plugin:store|change', { rid, key: 'notes', op: 'append', note: { id: 'small', title: 'S' } }),
            ];
            const [big, revision, deepAnswer, small] = await Promise.all(sent);
            const notes = (await window.__QEV_BRIDGE__.invoke('plugin:store|get', { rid, key: 'notes' })).value;
            return { before, big: big.value?.revision, revision: revision.value, deep: deepAnswer,
                     small: small.value?.revision, ids: notes.map((note) => note.id) };""")
        self.assertEqual(answers["big"], answers["before"] + 1)
        self.assertEqual(answers["revision"], answers["big"])
        self.assertFalse(answers["deep"]["ok"])
        self.assertIn("the command arguments are not readable JSON", answers["deep"]["error"])
        self.assertEqual(answers["small"], answers["big"] + 1)
        self.assertEqual(answers["ids"][-2:], ["big", "small"])

    def test_platform_calls_are_checked_against_the_capability_set(self):
        for name, args, settled, answer in PLATFORM_ANSWERS:
            with self.subTest(name=name, args=args):
                self.assertEqual(self.app.invoke("main", name, args), (settled, answer))
        main = self.app.window("main")
        self.assertEqual((main["width"], main["height"]), (260, 340))


def many_notes(count):
    return [{"id": f"note-{i}", "title": f"Ghi chú số {i}", "body": "Nội dung ghi chú " * (i % 6),
             "date": {"day": 1 + i % 28, "month": 1 + i % 12, "year": 2024, "isLeap": False}, "repeat": "none"}
            for i in range(count)]


# The notes store's `get` of everything, as the page's bridge and as a page posting to the port itself.
GET_NOTES = """
    const bridge = window.__QEV_BRIDGE__;
    const rid = await bridge.invoke('plugin:store|load', { path: 'notes.json' });
    const args = JSON.stringify({ rid, key: 'notes' });
    const raw = () => window.webkit.messageHandlers.qev.postMessage({ cmd: 'plugin:store|get', args });
    const fetched = async (marker) => {
      const response = await fetch(`/.answer/${marker.slice(marker.indexOf(':') + 1)}`);
      return response.ok ? JSON.parse(await response.text()) : response.status;
    };
"""


class LargeAnswers(unittest.TestCase):
    """An answer of megabytes goes to its page by a token fetched once, not as the message's reply."""

    @classmethod
    def setUpClass(cls):
        cls.notes = many_notes(10_000)
        data = settings_data({}) or {}
        data["notes.json"] = json.dumps({"notes": cls.notes}, ensure_ascii=False)
        cls.app = QevApp(data=data)
        cls.app.wait_for_page("main")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def test_the_page_gets_it_whole_twice_and_in_the_order_of_the_answers(self):
        answers = self.app.eval("main", GET_NOTES + """
            const settled = [];
            const track = (name, call) => call.then((value) => { settled.push(name); return value; });
            // The store answers these in the order they were sent.
            const [first, revision, second] = await Promise.all([
              track('first', bridge.invoke('plugin:store|get', { rid, key: 'notes' })),
              track('revision', bridge.invoke('plugin:store|revision', { rid })),
              track('second', bridge.invoke('plugin:store|get', { rid, key: 'notes' })),
            ]);
            return { first: first.value, second: second.value, revision, settled };""")
        self.assertEqual(answers["first"], self.notes)
        self.assertEqual(answers["second"], self.notes)
        self.assertIsInstance(answers["revision"], int)
        # An answer after a fetched one waits for it.
        self.assertEqual(answers["settled"], ["first", "revision", "second"])

    def test_a_token_is_answered_once_and_to_its_own_page_alone(self):
        result = self.app.eval("main", GET_NOTES + """
            const marker = await raw();
            const again = await raw();
            return { marker, once: await fetched(marker), twice: await fetched(marker), unknown:
                     await fetched(again.replace(/[0-9a-f]$/, (c) => (c === '0' ? '1' : '0'))), again };""")
        self.assertFalse(result["marker"].startswith("{"), result["marker"][:40])
        self.assertLess(len(result["marker"]), 100)
        self.assertEqual(result["once"]["value"], self.notes)
        self.assertEqual(result["twice"], 404)
        self.assertEqual(result["unknown"], 404)
        # The notes window's page may not take the widget's token, which stays for the widget.
        ok, answer = self.app.invoke("main", "open_notes_window")
        self.assertTrue(ok, answer)
        self.app.wait_for_page("notes")
        taken = self.app.eval("notes", GET_NOTES + f"return await fetched({json.dumps(result['again'])})")
        self.assertEqual(taken, 404)
        mine = self.app.eval("main", GET_NOTES + f"return (await fetched({json.dumps(result['again'])})).value")
        self.assertEqual(mine, self.notes)


class ForeignPage(unittest.TestCase):
    def test_a_page_from_another_origin_may_call_nothing(self):
        with two_widgets() as app:
            app.load_html("widget-2", FOREIGN_PAGE, "http://example.invalid/")
            wait_until(lambda: app.try_eval("widget-2", "return location.href === 'http://example.invalid/' && "
                                                        "document.readyState === 'complete'"),
                       message="the foreign page")

            for name, args in (("plugin:app|version", {}), ("plugin:event|emit", {"event": "x"}),
                               ("plugin:window|close", {}), ("resize_widget", {"layout": "compact"}),
                               ("open_notes_window", {}), ("exit_app", {}), ("exit", {}), ("qev:drag", {})):
                with self.subTest(name=name):
                    self.assertEqual(app.invoke("widget-2", name, args), (False, f"Command {name} not allowed by ACL"))
            # The origin decides, not the label: the program's page in `main` keeps every right.
            self.assertEqual(app.invoke("main", "plugin:app|version"), (True, VERSION))
            self.assertEqual(app.invoke("main", "qev:drag"), (True, None))

            # Scripts may post to the shell without the bridge; malformed messages get an answer too.
            for message in ("{cmd: 'exit_app', bytes: [null]}", "{cmd: 'exit_app', bytes: ['a', 1]}",
                            "{cmd: 'exit_app', bytes: [256]}", "{cmd: 'exit_app', bytes: 'abc'}"):
                with self.subTest(message=message):
                    answer = app.eval("widget-2", f"""
                        try {{ return [true, await window.webkit.messageHandlers.qev.postMessage({message})]; }}
                        catch (error) {{ return [false, String(error.message ?? error)]; }}""")
                    self.assertEqual(answer, [False, "the command's byte body is not a list of bytes"])
            time.sleep(0.5)
            self.assertIsNone(app.process.poll())
            self.assertEqual(sorted(app.windows()), ["main", "widget-2"])
            window = app.window("widget-2")
            self.assertEqual((window["width"], window["height"]), (260, 340))


    def test_a_call_is_judged_by_the_page_that_sent_it(self):
        # Arguments this large are read away from the main loop; the page may be gone by then, and the
        # program's own page in its place must not lend the call its rights.
        with two_widgets() as app:
            app.load_html("widget-2", FOREIGN_PAGE, "http://example.invalid/")
            wait_until(lambda: app.try_eval("widget-2", "return location.href === 'http://example.invalid/' && "
                                                        "document.readyState === 'complete'"),
                       message="the foreign page")
            app.eval("widget-2", "window.__closeAnswer = window.webkit.messageHandlers.qev.postMessage({cmd: "
                                 "'plugin:window|close', args: JSON.stringify({filler: 'x'.repeat(64 * 1024 * 1024)})})"
                                 ".then(() => 'closed', (error) => String(error.message ?? error)); return true")
            app.load_html("widget-2", FOREIGN_PAGE, "qev://localhost/index.html")
            wait_until(lambda: app.try_eval("widget-2", "return location.href === 'qev://localhost/index.html'"),
                       message="the program's page in the window")
            time.sleep(3)
            self.assertEqual(sorted(app.windows()), ["main", "widget-2"])


class Events(unittest.TestCase):
    def test_events_reach_every_listener_or_the_one_window_named(self):
        with two_widgets() as app:
            for label in ("main", "widget-2"):
                record_events(app, label, "qev-test-ping")

            payload = {"n": 1.5, "text": "Tết Nguyên Đán \u2603", "list": [1, None, True], "nested": {"a": {}}}
            self.assertEqual(app.invoke("main", "plugin:event|emit", {"event": "qev-test-ping", "payload": payload}),
                             (True, None))
            self.assertEqual(app.invoke("widget-2", "plugin:event|emit_to",
                                        {"target": "main", "event": "qev-test-ping", "payload": [0, "back"]}),
                             (True, None))
            self.assertEqual(app.invoke("main", "plugin:event|emit_to",
                                        {"target": "nobody", "event": "qev-test-ping", "payload": 1}), (True, None))
            self.assertEqual(app.invoke("main", "plugin:event|emit", {"event": "qev-test-other", "payload": 2}),
                             (True, None))
            wait_until(lambda: len(received(app, "main")) == 2, message="both deliveries in main")
            time.sleep(0.3)
            delivery = {"event": "qev-test-ping", "payload": payload}
            self.assertEqual(received(app, "main"), [delivery, {"event": "qev-test-ping", "payload": [0, "back"]}])
            self.assertEqual(received(app, "widget-2"), [delivery])

            # A page that stops listening gets nothing more; the others still do.
            app.eval("widget-2", "await window.__unlisten['qev-test-ping'](); window.__received = []; return true")
            app.eval("main", "window.__received = []; return true")
            app.invoke("widget-2", "plugin:event|emit", {"event": "qev-test-ping"})
            wait_until(lambda: received(app, "main"), message="the payload-less event")
            time.sleep(0.3)
            self.assertEqual(received(app, "main"), [{"event": "qev-test-ping", "payload": None}])
            self.assertEqual(received(app, "widget-2"), [])


class ExitApp(unittest.TestCase):
    def test_exit_app_with_a_byte_body_ends_with_zero_and_closes_every_window(self):
        with two_widgets() as app:
            app.fire("widget-2", "await window.__QEV_BRIDGE__.invoke('exit_app', new Uint8Array([1, 2, 3])); "
                                 "return true")
            self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
