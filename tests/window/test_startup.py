"""Start-up: the main widget window, the page origin, single instance, exit codes."""

import os
import subprocess
import unittest

from harness import BINARY, VERSION, DesktopTestCase, QevApp, start_window_manager, wait_until, x_tool
from page_state import active_window


class MainWindow(unittest.TestCase):
    def test_main_window_is_the_configured_widget(self):
        with QevApp() as app:
            app.wait_for_page("main")
            main = app.window("main")
            self.assertEqual(main["title"], "QEV Dovuzova")
            self.assertEqual((main["width"], main["height"]), (260, 340))
            self.assertFalse(main["decorated"])
            self.assertFalse(main["resizable"])
            self.assertTrue(main["visible"])
            self.assertEqual(list(app.windows()), ["main"])

            xid = hex(main["xid"])
            self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", x_tool("xprop", "-id", xid, "_NET_WM_STATE"))
            geometry = x_tool("xwininfo", "-id", xid)
            self.assertIn("Width: 260", geometry)
            self.assertIn("Height: 340", geometry)
            self.assertIn("Depth: 24", geometry)  # no compositor here: opaque, without black corners

            self.assertEqual(app.eval("main", "return location.href"), "qev://localhost/")
            self.assertEqual(app.eval("main", "return document.documentElement.lang"), "vi")
            self.assertEqual(app.eval("main", "return window.__QEV_BRIDGE__.label"), "main")
            self.assertEqual(app.invoke("main", "plugin:app|version"), (True, VERSION))

    def test_assets_are_served_with_their_types(self):
        with QevApp() as app:
            app.wait_for_page("main")
            answers = app.eval("main", """
                const out = {};
                for (const path of ['/', '/notes', '/notes/', '/index.html?x=1#y', '/%6Eotes.html',
                                    '/INDEX.HTML', '/assets/missing.js']) {
                  const response = await fetch(path);
                  const text = await response.text();
                  out[path] = [response.status, response.headers.get('content-type'),
                               response.headers.get('access-control-allow-origin'),
                               response.headers.get('content-security-policy'),
                               response.headers.get('cache-control'),
                               /<title>([^<]*)/.exec(text)?.[1] ?? null];
                }
                return out;""")
            # The page server's own headers and no others: no cache rule either.
            widget = [200, "text/html", "qev://localhost", None, None, "QEV Dovuzova"]
            notes = [200, "text/html", "qev://localhost", None, None, "Quản lý ghi chú"]
            self.assertEqual(answers["/"], widget)
            self.assertEqual(answers["/notes"], notes)
            self.assertEqual(answers["/notes/"], notes)
            self.assertEqual(answers["/index.html?x=1#y"], widget)
            self.assertEqual(answers["/%6Eotes.html"], notes)
            self.assertEqual(answers["/INDEX.HTML"], widget)
            self.assertEqual(answers["/assets/missing.js"], widget)


class SingleInstance(unittest.TestCase):
    def test_second_start_hands_over_and_ends_with_zero(self):
        with QevApp() as app:
            app.wait_for_page("main")
            code, _ = app.run_second("--ignored", "argument")
            self.assertEqual(code, 0)
            self.assertEqual(list(app.windows()), ["main"])
            self.assertTrue(app.window("main")["visible"])

    def test_second_starts_hand_over_whatever_their_command_line_and_display(self):
        cases = ((("--display=:9999",), {}), (("--gtk-module=none", "--sync", "--class=Other", "--name=x"), {}),
                 (("--help",), {}), (("stray", "-x", "--"), {}), ((), {"DISPLAY": None}),
                 (("--display=:0",), {"DISPLAY": None}))
        with QevApp() as app:
            app.wait_for_page("main")
            for args, env_changes in cases:
                with self.subTest(args=args, env=env_changes):
                    code, stderr = app.run_second(*args, env_changes=env_changes)
                    self.assertEqual(code, 0, stderr)
                    self.assertEqual(list(app.windows()), ["main"])

    def test_second_start_after_main_closed_changes_nothing(self):
        with QevApp() as app:
            app.wait_for_page("main")
            app.eval("main", "window.__QEV_BRIDGE__.invoke('open_widget_window', {}); return true")
            app.wait_for_page("widget-2")
            app.invoke("main", "plugin:window|close")
            wait_until(lambda: "main" not in app.windows(), message="main closed")
            code, _ = app.run_second()
            self.assertEqual(code, 0)
            self.assertEqual(list(app.windows()), ["widget-2"])

    def test_without_a_session_bus_a_lock_file_keeps_one_copy(self):
        with QevApp(env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}) as app:
            app.wait_for_page("main")
            code, stderr = app.run_second()
            self.assertEqual(code, 0)
            self.assertIn("no D-Bus session bus", stderr)
            self.assertIn("no D-Bus session bus", app.stderr_text())


# Another program of the user's that owns the application's name on the session bus, and answers the
# program's call with an error of its own, a traceback.
NAME_OWNER = """
from gi.repository import Gio, GLib
NODE = Gio.DBusNodeInfo.new_for_xml(
    "<node><interface name='org.gtk.Actions'><method name='DescribeAll'>"
    "<arg type='a{s(bgav)}' direction='out'/></method></interface></node>")
def answer(connection, sender, path, interface, method, parameters, invocation):
    invocation.return_dbus_error("org.example.Squatter.Error", "Traceback (most recent call last):\\n"
                                 "  File \\"squatter.py\\", line 7, in answer\\nSquatterError: squatter-4711")
def acquired(connection, name):
    connection.register_object("/com/qev/dovuzova", NODE.interfaces[0], answer, None, None)
    print("owned", flush=True)
Gio.bus_own_name(Gio.BusType.SESSION, "com.qev.dovuzova", Gio.BusNameOwnerFlags.DO_NOT_QUEUE, None,
                 acquired, lambda *_: print("lost", flush=True))
GLib.MainLoop().run()
"""


class NameHeldElsewhere(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_a_bus_name_held_by_another_process_is_told_in_a_dialog_and_the_start_ends_with_101(self):
        owner = subprocess.Popen(["/usr/bin/python3", "-c", NAME_OWNER], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (owner.terminate(), owner.communicate(timeout=10)))
        self.assertEqual(owner.stdout.readline().strip(), "owned")
        app = QevApp(start=False)
        self.addCleanup(app.close)
        told = os.path.join(app.root, "dialog.txt")
        env = dict(app.env, GTK_MODULES=os.environ["QEV_DIALOG_TEXT_MODULE"], QEV_DIALOG_TEXT=told)
        program = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: program.poll() is None and (program.kill(), program.communicate()))

        def dialog():
            if program.poll() is not None:
                return ["ended"]
            return x_tool("xdotool", "search", "--all", "--onlyvisible", "--pid", str(program.pid), "--name",
                          "^QEV Dovuzova$").split()
        found = wait_until(dialog, message="the dialog")
        self.assertIsNone(program.poll(), "the start waits for the user to read why it ends")
        self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", x_tool("xprop", "-id", found[0], "_NET_WM_WINDOW_TYPE"))
        with open(told, encoding="utf-8") as file:
            shown = file.read()
        x_tool("xdotool", "windowactivate", "--sync", found[0], "key", "Return")
        _, stderr = program.communicate(timeout=30)
        self.assertEqual(program.returncode, 101)
        # The program's own words, the owner's command and process; the owner's answer is for the log.
        self.assertEqual(shown, "QEV Dovuzova không khởi động được\n"
                                "Tên com.qev.dovuzova trên D-Bus của phiên làm việc đang do một tiến trình khác giữ: "
                                f"python3 (PID {owner.pid}). Hãy đóng tiến trình đó rồi mở lại QEV Dovuzova.\n")
        self.assertIn(f"held by another process, python3 (PID {owner.pid})", stderr)
        self.assertIn("[QEV] cannot register the application: GDBus.Error:org.example.Squatter.Error: Traceback",
                      stderr)
        self.assertIn("SquatterError: squatter-4711", stderr)


class ConfigurationThread(unittest.TestCase):
    def test_the_context_is_built_on_a_thread_with_an_8_mib_stack(self):
        with QevApp(start=False) as app:
            log = os.path.join(app.root, "threads.txt")
            app.env.update(LD_PRELOAD=os.environ["QEV_FAILING_THREADS"], QEV_THREAD_LOG=log)
            app.start()
            app.wait_for_page("main")
            with open(log) as file:
                named = [line.split() for line in file]
            self.assertIn(["make-context", str(8 * 1024 * 1024)], named)


class HandOverFocus(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_a_second_start_gives_main_the_focus(self):
        with QevApp() as app:
            app.wait_for_page("main")
            app.eval("main", "window.__QEV_BRIDGE__.invoke('open_widget_window', {}); return true")
            app.wait_for_page("widget-2")
            wait_until(lambda: active_window() == app.window("widget-2")["xid"], message="widget-2 focused")
            self.assertEqual(app.run_second()[0], 0)
            wait_until(lambda: active_window() == app.window("main")["xid"], message="main focused")
            self.assertTrue(app.window("main")["focused"])


class ExitCodes(unittest.TestCase):
    def test_process_exit_ends_with_zero_and_closes_every_window(self):
        with QevApp() as app:
            app.wait_for_page("main")
            app.fire("main", "await window.__QEV_BRIDGE__.invoke('exit_app'); return true")
            self.assertEqual(app.wait_exit(), 0)

    def test_restart_replaces_the_process_with_a_fresh_start(self):
        with QevApp() as app:
            app.wait_for_page("main")
            app.eval("main", "window.__beforeRestart = true; return true")
            # The fresh start opens its own control socket at the same path.
            os.unlink(app.socket_path)
            app.fire("main", "await window.__QEV_BRIDGE__.invoke('plugin:process|restart'); return true")
            app.reconnect()
            app.wait_for_page("main")
            self.assertIsNone(app.eval("main", "return window.__beforeRestart ?? null"))
            self.assertIsNone(app.process.poll())  # the same process, started afresh
            self.assertEqual(list(app.windows()), ["main"])
            code, _ = app.run_second()
            self.assertEqual(code, 0)  # the fresh start owns the single instance again

    def test_fatal_start_up_error_ends_with_101(self):
        env = dict(os.environ, DISPLAY=":9999")
        done = subprocess.run([BINARY], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 101)
        self.assertIn("X11 display", done.stderr)


if __name__ == "__main__":
    unittest.main()
