"""The settings window under a window manager: opened from the widget's menu, the reminder switch stored
and announced to the widgets, and the update run against a release site on the loopback interface."""

import base64
import http.server
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import threading
import unittest

from harness import (BINARY, NEWER_VERSION, NO_OVERRIDE, VERSION, DesktopTestCase, QevApp, settings_data,
                     start_window_manager, wait_until)
from page_state import answer_alert, click, right_click, start_drawn, wait_drawn

DRAWN = "#app .settings-window"
SETTINGS_ENTRY = 10  # "Cài đặt" in the widget's menu
STATUS_LINE = "return document.querySelector('.settings-row-stacked span').textContent"


def run_tool(*args, cwd):
    subprocess.run(list(args), cwd=cwd, check=True, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


class ReleaseSite:
    """A test certificate authority, a server certificate for localhost, two minisign keys (the release
    key and another) and an HTTPS server on 127.0.0.1 that serves the manifest and the release."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qev-release-site-")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run_tool("openssl", "req", "-x509", *ec, "-days", "2", "-subj", "/CN=QEV test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                 "-keyout", "ca.key", "-out", "ca.pem", cwd=self.dir)
        with open(os.path.join(self.dir, "server.ext"), "w") as ext:
            ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                      "extendedKeyUsage=serverAuth\n")
        run_tool("openssl", "req", *ec, "-subj", "/CN=localhost", "-keyout", "server.key", "-out", "server.csr",
                 cwd=self.dir)
        run_tool("openssl", "x509", "-req", "-days", "2", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-extfile", "server.ext", "-out", "server.pem", cwd=self.dir)
        for name in ("release", "other"):
            run_tool("minisign", "-G", "-W", "-f", "-p", f"{name}.pub", "-s", f"{name}.key", cwd=self.dir)
        self.ca_file = os.path.join(self.dir, "ca.pem")
        self.pubkey = self.base64_of("release.pub")
        self.files = {}
        self.answers = {}  # path: {"status", "headers"}, an answer without a body in place of a file
        self.requests = []

        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.requests.append((self.path, self.headers.get("Accept")))
                answer = site.answers.get(self.path)
                if answer is not None:
                    self.send_response(answer["status"])
                    for name, value in answer["headers"].items():
                        self.send_header(name, value)
                    self.end_headers()
                    return
                body = site.files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                if isinstance(body, bytes):
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                # A file on disk, sent as it is read.
                self.send_header("Content-Length", str(os.path.getsize(body)))
                self.end_headers()
                with open(body, "rb") as file:
                    shutil.copyfileobj(file, self.wfile, 1 << 20)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(self.dir, "server.pem"), os.path.join(self.dir, "server.key"))
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def base64_of(self, name):
        with open(os.path.join(self.dir, name), "rb") as file:
            return base64.b64encode(file.read()).decode()

    def url(self, path):
        return f"https://localhost:{self.server.server_address[1]}{path}"

    def publish(self, version, release, key="release", comment=None):
        """Serves `release` as this build's entry of a manifest for `version`, signed with `key` and the
        trusted comment of a release of `version` (or `comment`; "": minisign's own). `release` is the
        bytes, or the path of a file that is served from disk as it is read."""
        if isinstance(release, bytes):
            with open(os.path.join(self.dir, "release.bin"), "wb") as file:
                file.write(release)
        else:
            os.symlink(os.path.abspath(release), os.path.join(self.dir, "release.bin"))
        comment = f"qev-calendar {version}" if comment is None else comment
        run_tool("minisign", "-S", "-s", f"{key}.key", "-m", "release.bin", "-x", "release.bin.minisig",
                 *(["-t", comment] if comment else []), cwd=self.dir)
        self.files["/qev-calendar"] = release
        self.files["/releases/latest.json"] = json.dumps({
            "version": version, "notes": "Sửa lỗi", "pub_date": "2026-12-01T08:00:00Z",
            "platforms": {"linux-x86_64": {"url": self.url("/qev-calendar"),
                                           "signature": self.base64_of("release.bin.minisig")}},
        }).encode()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.dir, ignore_errors=True)


class SettingsWindow(DesktopTestCase):
    desktop = (start_window_manager,)

    def start(self, settings=None):
        return start_drawn(self, settings)

    def open_settings(self, app):
        self.assertEqual(app.invoke("main", "open_settings_window"), (True, None))
        wait_drawn(app, "settings", DRAWN)
        wait_until(lambda: app.eval("settings", "return document.querySelectorAll('.settings-section-head p')[1]"
                                                ".textContent") == f"Phiên bản hiện tại: {VERSION}",
                   message="the version shown")

    def test_the_widget_menu_opens_the_settings_window_with_its_page(self):
        app = self.start()
        main = app.window("main")
        right_click(main["x"] + 100, main["y"] + 150)
        menu = wait_until(lambda: app.menu("main"), message="the menu")
        self.assertEqual(menu["items"][SETTINGS_ENTRY], "Cài đặt")
        app.choose_menu_entry("main", SETTINGS_ENTRY)
        wait_drawn(app, "settings", DRAWN)

        window = app.window("settings")
        self.assertEqual(window["title"], "Cài đặt")
        self.assertEqual((window["width"], window["height"]), (620, 520))
        self.assertEqual((window["decorated"], window["resizable"], window["skipTaskbar"]), (True, False, False))
        self.assertEqual(window["uri"], "qev://localhost/settings.html")
        self.assertEqual(app.eval("settings", """
            return { title: document.title, lang: document.documentElement.lang,
                     version: document.querySelectorAll('.settings-section-head p')[1].textContent,
                     status: document.querySelector('.settings-row-stacked span').textContent,
                     // The stylesheet's settings rules are in force.
                     switchWidth: getComputedStyle(document.querySelector('.settings-switch span')).width };"""),
            {"title": "Cài đặt", "lang": "vi", "version": f"Phiên bản hiện tại: {VERSION}",
             "status": "Kiểm tra cập nhật từ updates.qev-dovuzova.example.", "switchWidth": "44px"})
        # With this platform's fonts the whole page, "Đóng" included, is in view without scrolling.
        self.assertEqual(app.eval("settings", """
            await document.fonts.ready;
            const page = document.querySelector('.settings-window');
            const close = document.querySelector('[data-action="close-settings"]').getBoundingClientRect();
            return { overflow: page.scrollHeight - page.clientHeight, closeInView: close.top >= 0 && close.bottom <= innerHeight };"""),
            {"overflow": 0, "closeInView": True})

    def test_the_reminder_switch_is_stored_and_every_widget_hears_of_it(self):
        app = self.start({"widgets": {"widget-2": {"windowPosition": {"x": 40, "y": 60}}}})
        app.wait_for_page("widget-2")
        for label in ("main", "widget-2"):
            app.eval(label, "window.__qevHeard = 0; await window.__QEV_BRIDGE__.listen('settings-changed', "
                            "() => { window.__qevHeard += 1; }); return true")
        self.open_settings(app)
        click(app, "settings", ".settings-switch")
        wait_until(lambda: json.loads(app.read_data("settings.json"))["settings"].get("notes") ==
                   {"globalRemindDaysBefore": 1, "notificationEnabled": False}, message="the switch stored")
        wait_until(lambda: app.eval("settings", "return document.querySelector('.settings-row div span')"
                                                ".textContent") == "Đang tắt", message="the stored state shown")
        for label in ("main", "widget-2"):
            wait_until(lambda: app.eval(label, "return window.__qevHeard") == 1, message=f"{label} hearing of it")

    def test_a_change_the_file_cannot_take_is_told_and_the_switch_shows_what_is_stored(self):
        # Stored apart from the defaults, and the folder read-only before the window opens: the page's
        # own start-up write fails too, and must not leave it showing the defaults.
        app = QevApp(data=settings_data({"notes": {"globalRemindDaysBefore": 3, "notificationEnabled": False}}),
                     wrapper=NO_OVERRIDE)
        self.addCleanup(app.close)
        wait_drawn(app, "main", "#app > *")
        app.eval("main", "window.__qevHeard = 0; await window.__QEV_BRIDGE__.listen('settings-changed', "
                         "() => { window.__qevHeard += 1; }); return true")
        os.chmod(app.data_dir, 0o500)
        self.addCleanup(os.chmod, app.data_dir, 0o700)
        self.open_settings(app)
        before = app.read_data("settings.json")
        click(app, "settings", ".settings-switch")
        box = answer_alert(app, "settings")
        path = os.path.join(app.data_dir, "settings.json")
        self.assertEqual((box["kind"], box["message"]), ("alert", f"Không lưu được cài đặt.\n{path}: Permission denied"))
        self.assertEqual(app.eval("settings", """
            return [document.querySelector('[data-field="notification-enabled"]').checked,
                    document.querySelector('.settings-row div span').textContent]"""), [False, "Đang tắt"])
        self.assertEqual(app.read_data("settings.json"), before)
        self.assertEqual(app.eval("main", "return window.__qevHeard"), 0)

    def test_an_unreadable_file_is_told_once_by_the_settings_window_with_its_path_and_reason(self):
        app = QevApp(data={"settings.json": b'{"settings": '})
        self.addCleanup(app.close)
        wait_drawn(app, "main", "#app > *")
        path = os.path.join(app.data_dir, "settings.json")
        self.assertEqual(app.invoke("main", "open_settings_window"), (True, None))
        app.wait_for_window("settings")
        lines = answer_alert(app, "settings")["message"].split("\n")
        self.assertEqual(lines[0], "Không mở được file cài đặt.")
        self.assertTrue(lines[1].startswith(f"{path}: parse error at line 1"), lines[1])
        self.assertEqual(lines[2], "Cài đặt sẽ không được lưu cho đến khi file này được chuyển đi nơi khác hoặc được "
                                   "sửa lại.")
        # Opened again, the window reads the settings again and says nothing more; nor does any other.
        app.eval("settings", "document.querySelector('.settings-window').dataset.old = '1'; return true")
        self.assertEqual(app.invoke("main", "open_settings_window"), (True, None))
        wait_until(lambda: app.try_eval("settings", "return !document.querySelector('.settings-window').dataset.old"),
                   message="the refreshed drawing")
        app.eval("settings", "await new Promise((resolve) => setTimeout(resolve, 100)); return true")
        for label in ("settings", "main"):
            self.assertIsNone(app.request(op="dialog", label=label)["result"], label)

    def test_a_redrawing_keeps_the_page_where_the_user_scrolled_it(self):
        app = self.start()
        self.open_settings(app)
        # A desktop font large enough to make the page taller than its window, which then scrolls.
        offset = app.eval("settings", """
            const style = document.createElement('style');
            style.textContent = '.settings-topbar { margin-bottom: 300px; }';
            document.head.append(style);
            const page = document.querySelector('.settings-window');
            page.scrollTop = page.scrollHeight;
            return page.scrollTop;""")
        self.assertGreater(offset, 250)
        click(app, "settings", "[data-action='check-update']")
        # The default release site never resolves: the check ends on its error line, one redrawing later.
        wait_until(lambda: app.eval("settings", STATUS_LINE).startswith("Không kiểm tra được cập nhật: "),
                   timeout=60, message="the error line")
        self.assertEqual(app.eval("settings", "return document.querySelector('.settings-window').scrollTop"), offset)


class UpdateRun(DesktopTestCase):
    desktop = (start_window_manager,)

    def setUp(self):
        self.site = ReleaseSite()
        self.addCleanup(self.site.close)
        self.folder = tempfile.mkdtemp(prefix="qev-installed-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.executable = os.path.join(self.folder, "qev-calendar")
        shutil.copy2(BINARY, self.executable)
        with open(BINARY, "rb") as file:
            self.release = file.read() + f"\0qev release {NEWER_VERSION}\0".encode()

    def start(self):
        app = QevApp()
        self.addCleanup(app.close)
        wait_drawn(app, "main", "#app > *")
        answer = app.request(op="updater", endpoints=[self.site.url("/releases/latest.json")],
                             pubkey=self.site.pubkey, caFile=self.site.ca_file, executable=self.executable)
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(app.invoke("main", "open_settings_window"), (True, None))
        wait_drawn(app, "settings", DRAWN)
        return app

    def check_is_refused(self, app, error, executable):
        """A check run from the page ends on `error`, ready to run again, with `executable` still in place
        and nothing left beside it."""
        app.eval("settings", "document.querySelector('[data-action=\"check-update\"]').click(); return true")
        wait_until(lambda: app.eval("settings", STATUS_LINE) == "Không kiểm tra được cập nhật: " + error,
                   timeout=60, message="the error line")
        self.assertFalse(app.eval("settings", "return document.querySelector("
                                              "'[data-action=\"check-update\"]').disabled"))
        with open(self.executable, "rb") as file:
            self.assertEqual(file.read(), executable)
        self.assertEqual(os.listdir(self.folder), ["qev-calendar"])

    def test_a_signed_release_replaces_the_executable_and_the_program_ends_with_0(self):
        self.site.publish(NEWER_VERSION, self.release)
        app = self.start()
        app.fire("settings", "document.querySelector('[data-action=\"check-update\"]').click()")
        self.assertEqual(app.wait_exit(timeout=60), 0)
        with open(self.executable, "rb") as file:
            self.assertEqual(file.read(), self.release)
        self.assertTrue(os.access(self.executable, os.X_OK))
        self.assertEqual(os.listdir(self.folder), ["qev-calendar"])
        self.assertEqual(self.site.requests, [("/releases/latest.json", "application/json"),
                                              ("/qev-calendar", "application/octet-stream")])

    def test_a_refused_download_is_shown_and_leaves_the_executable_as_it_was(self):
        self.site.publish(NEWER_VERSION, self.release)
        with open(self.executable, "rb") as file:
            before = file.read()
        app = self.start()
        plain = self.site.url("/qev-calendar").replace("https://", "http://", 1)
        cases = [
            ("a redirect to http", {"status": 302, "headers": {"Location": plain, "Content-Length": "0"}},
             f"Refused a redirect to {plain}: updates are fetched only over https"),
            ("a size above the cap", {"status": 200, "headers": {"Content-Length": str(300 << 20)}},
             "The release is larger than 256 MiB"),
        ]
        for name, answer, error in cases:
            with self.subTest(name):
                self.site.answers["/qev-calendar"] = answer
                self.check_is_refused(app, error, before)
        self.assertIsNone(app.process.poll())

    def test_only_the_release_the_manifest_names_is_installed(self):
        with open(self.executable, "rb") as file:
            before = file.read()
        app = self.start()
        cases = [
            # The running program, signed when it was released, served as the newer version.
            ("an old signed release under a newer manifest", f"qev-calendar {VERSION}",
             f"The signature is of version {VERSION}, not of the {NEWER_VERSION} that the release manifest offers"),
            ("a signature whose trusted comment names no version", "",
             f"The signature's trusted comment names no version: the release manifest offers {NEWER_VERSION}, "
             f"whose signature reads \"qev-calendar {NEWER_VERSION}\""),
        ]
        for name, comment, error in cases:
            with self.subTest(name):
                self.site.publish(NEWER_VERSION, before, comment=comment)
                self.site.requests.clear()
                self.check_is_refused(app, error, before)
                self.assertEqual(self.site.requests, [("/releases/latest.json", "application/json")])
                self.assertIsNone(app.process.poll())

    def test_a_release_signed_with_another_key_is_refused_before_it_is_downloaded(self):
        self.site.publish(NEWER_VERSION, self.release, key="other")
        app = self.start()
        app.eval("settings", """
            window.__qevLines = [];
            const line = () => document.querySelector('.settings-row-stacked span').textContent;
            new MutationObserver(() => {
              if (window.__qevLines.at(-1) !== line()) window.__qevLines.push(line());
            }).observe(document.querySelector('#app'), { childList: true, subtree: true });
            document.querySelector('[data-action="check-update"]').click();
            return true""")
        wait_until(lambda: app.eval("settings", STATUS_LINE).startswith("Không kiểm tra được cập nhật: "),
                   timeout=60, message="the error line")
        lines = app.eval("settings", "return window.__qevLines")
        self.assertEqual(lines[:2], ["Đang kiểm tra bản cập nhật...",
                                     f"Có bản mới {NEWER_VERSION}. Đang tải và cài đặt..."])
        self.assertEqual(len(lines), 3, lines)  # no progress line: not a byte of the release came
        self.assertIn("another key", lines[-1])
        self.assertEqual(self.site.requests, [("/releases/latest.json", "application/json")])
        self.assertFalse(app.eval("settings", "return document.querySelector('[data-action=\"check-update\"]')"
                                              ".disabled"))
        with open(self.executable, "rb") as file:
            self.assertNotEqual(file.read(), self.release)
        self.assertEqual(os.listdir(self.folder), ["qev-calendar"])
        self.assertIsNone(app.process.poll())


if __name__ == "__main__":
    unittest.main()
