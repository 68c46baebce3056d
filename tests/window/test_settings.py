"""settings.json through the real pages: its exact text, unreadable and deeply nested files and patches, and the
themes a page shows."""

import json
import os
import time
import unittest

from harness import DesktopTestCase, QevApp, start_compositor, wait_until
from page_state import (DARK_BY_PREFERENCE_TOKENS, DARK_TOKENS, DRAWN, LIGHT_TOKENS, reload_page, set_desktop_dark,
                        theme_state, wait_drawn)

EMPTY_DOCUMENT = b'{\n  "settings": {}\n}'

# A page of the program's origin with nothing but the bridge: the widget page saves on its own (its
# position, its start with the session), and the exact-text check must see one write only.
QUIET_PAGE = "<!doctype html><html><head><title>quiet</title></head><body></body></html>"


def load_quiet_page(app, label):
    app.eval(label, "window.__qevWidgetPage = true; return true")
    app.load_html(label, QUIET_PAGE, "qev://localhost/quiet.html")
    wait_until(lambda: app.try_eval(label, "return !window.__qevWidgetPage && document.title === 'quiet' && "
                                           "document.readyState === 'complete' && !!window.__QEV_BRIDGE__"),
               message=f"the quiet page in {label}")


def nested(levels, inner="null"):
    """JSON text of arrays nested `levels` deep (Python's own writer recurses)."""
    return "[" * levels + inner + "]" * levels


def nested_document(levels):
    """A settings file `levels` deep in all: the root, `settings` and arrays under `x`."""
    return ('{"settings": {"x": ' + nested(levels - 2) + "}}").encode()


def post_raw(app, label, command, args_text):
    """Posts a call past the bridge, with argument text no page script could stringify."""
    return app.eval(label, f"""
        try {{ return [true, JSON.parse(await window.webkit.messageHandlers.qev.postMessage(
                 {{cmd: {json.dumps(command)}, args: {json.dumps(args_text)}}}))]; }}
        catch (error) {{ return [false, error.message]; }}""")


class SettingsFileText(unittest.TestCase):
    def test_first_start_writes_the_twenty_byte_document(self):
        with QevApp() as app:
            wait_drawn(app, "main", DRAWN["widget"])
            self.assertEqual(app.read_data("settings.json"), EMPTY_DOCUMENT)
            self.assertEqual(len(EMPTY_DOCUMENT), 20)
            # Every later empty update rewrites the same bytes.
            self.assertEqual(app.invoke("main", "update_app_settings", {"patch": {}}), (True, {}))
            self.assertEqual(app.read_data("settings.json"), EMPTY_DOCUMENT)

    def test_patch_from_main_is_filed_at_the_top_and_under_its_entry_in_the_one_text_form(self):
        hand_edited = '{"zz": [1, 2.50, {}, []],\r\n "settings": {"theme": "light", "zKeep": 5}}'
        with QevApp(data={"settings.json": hand_edited}) as app:
            wait_drawn(app, "main", DRAWN["widget"])
            load_quiet_page(app, "main")
            patch = {"layout": "month", "windowPosition": {"y": -20.5, "x": 10}, "Beta": "é \"q\" \\ \n\u0001 /",
                     "notes": {"notificationEnabled": False, "globalRemindDaysBefore": 0.1}}
            ok, answer = app.invoke("main", "update_app_settings", {"patch": patch})
            self.assertTrue(ok, answer)
            text = app.read_data("settings.json").decode()
            self.assertEqual(text, "\n".join([
                '{',
                '  "settings": {',
                '    "Beta": "é \\"q\\" \\\\ \\n\\u0001 /",',
                '    "layout": "month",',
                '    "notes": {',
                '      "globalRemindDaysBefore": 0.1,',
                '      "notificationEnabled": false',
                '    },',
                '    "theme": "light",',
                '    "widgets": {',
                '      "main": {',
                '        "layout": "month",',
                '        "windowPosition": {',
                '          "x": 10,',
                '          "y": -20.5',
                '        }',
                '      }',
                '    },',
                '    "windowPosition": {',
                '      "x": 10,',
                '      "y": -20.5',
                '    },',
                '    "zKeep": 5',
                '  },',
                '  "zz": [',
                '    1,',
                '    2.5,',
                '    {},',
                '    []',
                '  ]',
                '}',
            ]))
            self.assertEqual(answer, json.loads(text)["settings"])

    def test_patch_from_another_widget_is_filed_under_its_label_only(self):
        # A file of the size a user's grows to: answers of a hundred bytes or more once brought the
        # program down when a second window asked for them.
        stored = {"settings": {"layout": "day", "theme": "light", "autoStart": False,
                               "notes": {"globalRemindDaysBefore": 3, "notificationEnabled": True},
                               "widgets": {"main": {"layout": "day", "windowPosition": {"x": 40, "y": 60}}},
                               "windowPosition": {"x": 40, "y": 60}}}
        with QevApp(data={"settings.json": json.dumps(stored)}) as app:
            wait_drawn(app, "main", DRAWN["widget"])
            app.eval("main", "window.__QEV_BRIDGE__.invoke('open_widget_window', {}); return true")
            wait_drawn(app, "widget-2", DRAWN["widget"])
            ok, answer = app.invoke("widget-2", "update_app_settings", {"patch": {"locked": True, "theme": "dark"}})
            self.assertTrue(ok, answer)
            stored = json.loads(app.read_data("settings.json"))["settings"]
            self.assertEqual(stored, answer)
            self.assertEqual((stored["layout"], stored["theme"]), ("day", "dark"))
            self.assertNotIn("locked", stored)
            self.assertEqual(stored["widgets"]["main"], {"layout": "day", "windowPosition": {"x": 40, "y": 60}})
            self.assertIs(stored["widgets"]["widget-2"]["locked"], True)


class UnreadableSettingsFile(unittest.TestCase):
    CASES = [
        ("cut short", b'{"settings": {"theme": "dark"', "parse error at line 1, column 30: "),
        ("byte-order mark", b'\xef\xbb\xbf{"settings": {"theme": "dark"}}',
         "parse error at line 1, column 1: byte-order mark before the value"),
        ("not UTF-8", b'{\n  "settings": {"theme": "\xff"}\n}', "invalid UTF-8 at line 2, column 26"),
        ("text after the value", b'{"settings": {"theme": "dark"}}\n,', "parse error at line 2, column 1: "),
        # The root and `settings` are two levels, so the 255th bracket of `x` opens level 257.
        ("nested 257 levels", nested_document(257), "parse error at line 1, column 274: nesting deeper than 256 levels"),
        ("nested 25 000 levels", nested_document(25_000),
         "parse error at line 1, column 274: nesting deeper than 256 levels"),
        # Special files, made in the file's place: opening a pipe would wait for a writer, and a device
        # would be read without end.
        ("a named pipe", os.mkfifo, "not a regular file"),
        ("a link to /dev/zero", lambda path: os.symlink("/dev/zero", path), "not a regular file"),
        # Not there to look at is not the same as not there: a first start would write over the link.
        ("a link to itself", lambda path: os.symlink(path, path), "Too many levels of symbolic links"),
        ("over 1 MiB", b'{"settings": {"pad": "' + b"x" * (1 << 20) + b'"}}', "the file is larger than 1 MiB"),
    ]

    def test_every_command_fails_with_the_file_and_the_readers_text_and_the_file_stays(self):
        for name, content, error in self.CASES:
            special = callable(content)
            with self.subTest(name), QevApp(data=None if special else {"settings.json": content},
                                            start=False) as app:
                path = os.path.join(app.data_dir, "settings.json")
                if special:
                    os.makedirs(app.data_dir, exist_ok=True)
                    content(path)
                before = os.lstat(path)
                app.start()
                # The page still comes up, on the defaults: no theme of the broken file.
                wait_drawn(app, "main", DRAWN["widget"])
                self.assertIsNone(theme_state(app, "main")["theme"])
                for command, args in (("load_app_settings", {}), ("update_app_settings", {"patch": {"theme": "light"}}),
                                      ("update_app_settings", {"patch": 5}),
                                      ("remove_widget_settings", {"widgetId": "widget-2"})):
                    ok, text = app.invoke("main", command, args)
                    self.assertFalse(ok, command)
                    self.assertTrue(text.startswith(f"{path}: {error}"), f"{command}: {text[:300]!r}")
                after = os.lstat(path)
                self.assertEqual((after.st_ino, after.st_mode, after.st_mtime_ns),
                                 (before.st_ino, before.st_mode, before.st_mtime_ns))
                if not special:
                    self.assertEqual(app.read_data("settings.json"), content)


class DeepSettings(unittest.TestCase):
    def test_documents_up_to_256_levels_start_and_answer_whole(self):
        for levels in (255, 256):
            with self.subTest(levels), QevApp(data={"settings.json": nested_document(levels)}) as app:
                wait_drawn(app, "main", DRAWN["widget"])
                ok, answer = app.invoke("main", "load_app_settings")
                self.assertTrue(ok, answer)
                self.assertEqual(json.dumps(answer["x"], separators=(",", ":")), nested(levels - 2))
                # The start-up's own update wrote it back in the file's form, still readable.
                self.assertEqual(json.loads(app.read_data("settings.json"))["settings"]["x"], answer["x"])

    def test_a_patch_past_the_limit_is_refused_and_nothing_is_written(self):
        with QevApp() as app:
            wait_drawn(app, "main", DRAWN["widget"])
            load_quiet_page(app, "main")
            self.assertEqual(post_raw(app, "main", "update_app_settings", '{"patch":{}}'), [True, {}])
            before = app.read_data("settings.json")
            # The argument object and the patch are two levels; the 255th bracket opens level 257.
            refused = "the command arguments are not readable JSON: parse error at line 1, column 269: " \
                      "nesting deeper than 256 levels"
            for name, args, answer in (
                    ("257 levels", '{"patch":{"x":' + nested(255) + "}}", [False, refused]),
                    ("25 000 levels", '{"patch":{"x":' + nested(24_998) + "}}", [False, refused]),
                    # Filed under `widgets` and the label, 256 levels of arguments would make 258.
                    ("256 levels of a window's key", '{"patch":{"layout":' + nested(254) + "}}",
                     [False, "settings nest deeper than 256 levels; nothing was written"])):
                with self.subTest(name):
                    self.assertEqual(post_raw(app, "main", "update_app_settings", args), answer)
                    self.assertEqual(app.read_data("settings.json"), before)

            ok, answer = post_raw(app, "main", "update_app_settings", '{"patch":{"x":' + nested(254) + "}}")
            self.assertTrue(ok, answer)
            self.assertEqual(json.dumps(answer["x"], separators=(",", ":")), nested(254))
            self.assertEqual(app.invoke("main", "load_app_settings"), (True, answer))


class Themes(DesktopTestCase):
    desktop = (start_compositor,)

    def test_stored_theme_against_the_desktop_preference(self):
        # stored theme -> (data-theme, tokens with a light desktop, tokens with a dark desktop)
        cases = {
            "system": (None, LIGHT_TOKENS, DARK_BY_PREFERENCE_TOKENS),
            "light": ("light", LIGHT_TOKENS, LIGHT_TOKENS),
            "dark": ("dark", DARK_TOKENS, DARK_BY_PREFERENCE_TOKENS),
            "sepia": (None, LIGHT_TOKENS, DARK_BY_PREFERENCE_TOKENS),
            None: (None, LIGHT_TOKENS, DARK_BY_PREFERENCE_TOKENS),
        }
        with QevApp() as app:
            wait_drawn(app, "main", DRAWN["widget"])
            for stored, (attribute, light_desktop, dark_desktop) in cases.items():
                with self.subTest(stored=stored):
                    self.assertEqual(app.invoke("main", "update_app_settings", {"patch": {"theme": stored}})[0], True)
                    reload_page(app, "main", DRAWN["widget"])
                    for dark, expected in ((False, light_desktop), (True, dark_desktop)):
                        set_desktop_dark(app, "main", dark)
                        self.assertEqual(theme_state(app, "main"), {"theme": attribute, "tokens": expected},
                                         f"dark desktop: {dark}")

    def test_a_system_page_follows_the_preference_live_and_a_light_one_stays(self):
        labels = ("main", "widget-2")
        with QevApp() as app:
            wait_drawn(app, "main", DRAWN["widget"])
            app.eval("main", "window.__QEV_BRIDGE__.invoke('open_widget_window', {}); return true")
            wait_drawn(app, "widget-2", DRAWN["widget"])
            for label in labels:
                app.eval(label, "window.__qevSamePage = true; return true")

            def desktop_goes(dark, expected):
                for label in labels:
                    set_desktop_dark(app, label, dark)
                for label in labels:
                    self.assertEqual(theme_state(app, label), expected(dark), f"{label}, dark desktop: {dark}")

            # The stored "system" follows the desktop's preference as it changes.
            for dark in (True, False, True):
                desktop_goes(dark, lambda dark: {"theme": None,
                                                 "tokens": DARK_BY_PREFERENCE_TOKENS if dark else LIGHT_TOKENS})
            # "light" saved by a call of widget-2's own, past its settings client: the other widget takes it
            # from the file and keeps it whatever the desktop prefers. The saver is told neither by the
            # save nor, a few looks at the file later, by the look, so it stays on what it showed.
            app.invoke("widget-2", "update_app_settings", {"patch": {"theme": "light"}})
            wait_until(lambda: theme_state(app, "main")["theme"] == "light", 10, message="main light")
            time.sleep(4 * 0.4)
            self.assertIsNone(theme_state(app, "widget-2")["theme"], "the saver was told of its own save")
            system = {True: DARK_BY_PREFERENCE_TOKENS, False: LIGHT_TOKENS}
            for dark in (True, False, True):
                set_desktop_dark(app, "main", dark)
                set_desktop_dark(app, "widget-2", dark)
                self.assertEqual(theme_state(app, "main"), {"theme": "light", "tokens": LIGHT_TOKENS})
                self.assertEqual(theme_state(app, "widget-2"), {"theme": None, "tokens": system[dark]})
            for label in labels:
                self.assertTrue(app.eval(label, "return window.__qevSamePage === true"), f"{label} was reloaded")


if __name__ == "__main__":
    unittest.main()
