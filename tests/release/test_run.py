"""./scripts/run as a new user starts it on a machine without a display: it says so first, builds a
program without the tests' control channel, shows the widget on a virtual display of its own with a
window manager and a compositor, and ends every process it started on Ctrl+C. Then that build
installs with its desktop metadata in place.

The run gets temporary HOME, XDG and TMPDIR folders and no session bus; its processes are told apart
by a marker in their environment, which every process it starts inherits."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from test_packaging import SOURCE, TEST_BUILD, desktop_entry

sys.path.insert(0, os.path.join(SOURCE, "tests", "window"))
from harness import wait_until  # noqa: E402

RELEASE_BUILD = os.environ.get("QEV_RELEASE_BUILD", os.path.join(TEST_BUILD, "release"))
MARK = "QEV_RUN_TEST_MARK"
# The name under which the program's test build opens its control socket.
CHANNEL_VARIABLE = b"QEV_TEST_CONTROL_SOCKET"


def marked_processes(mark):
    """pid -> command name of every live process that carries the marker."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as file:
                environment = file.read().split(b"\0")
            with open(f"/proc/{entry}/comm", encoding="utf-8") as file:
                name = file.read().strip()
        except OSError:
            continue
        if f"{MARK}={mark}".encode() in environment:
            found[int(entry)] = name
    return found


def startup_wm_class():
    return desktop_entry()["StartupWMClass"]


class RunWithoutDisplay(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qev-run-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        # As a user starts it: no display, no bus, and no log of the ./scripts/test run around this one.
        self.env = {name: value for name, value in os.environ.items()
                    if name not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "QEV_LOG")}
        for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR"):
            self.env[name] = os.path.join(self.root, name.lower())
            os.makedirs(self.env[name])
        self.socket_path = os.path.join(self.root, "control.sock")
        self.env.update({MARK: self.root, "QEV_TEST_CONTROL_SOCKET": self.socket_path,
                         "QEV_RUN_BUILD": RELEASE_BUILD, "CMAKE_BUILD_PARALLEL_LEVEL": "3"})
        self.output_path = os.path.join(self.root, "output.txt")
        self.addCleanup(self.end_leftovers)

    def end_leftovers(self):
        for pid in marked_processes(self.root):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    @staticmethod
    def end_run(run):
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()

    def output(self):
        with open(self.output_path, encoding="utf-8", errors="replace") as file:
            return file.read()

    def x(self, *args):
        done = subprocess.run(list(args), capture_output=True, text=True, timeout=20,
                              env=dict(self.env, DISPLAY=self.display))
        return done.stdout

    def test_scripts_run_without_a_display(self):
        with open(self.output_path, "wb") as output:
            run = subprocess.Popen([os.path.join(SOURCE, "scripts", "run")], cwd=self.root, env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        self.addCleanup(self.end_run, run)

        # The first run builds the program: minutes.
        found = wait_until(lambda: re.search(r"runs on the virtual display (:\d+)", self.output())
                           or run.poll() is not None, 1500, message="the virtual display", interval=0.2)
        self.assertIsNot(found, True, f"scripts/run ended with {run.returncode}:\n{self.output()}")
        self.display = found.group(1)
        lines = self.output().splitlines()
        with self.subTest("it says there is no display before the set-up and its steps"):
            self.assertTrue(lines[0].startswith("No display found"), lines[:3])
            steps = [line.split(":")[0] for line in lines if re.match(r"(Packages|Node\.js|Page tools|Build):", line)]
            # A step that takes long says more than one line.
            self.assertEqual([step for i, step in enumerate(steps) if steps[i - 1:i] != [step]],
                             ["Packages", "Node.js", "Page tools", "Build"])

        windows = wait_until(lambda: self.x("xdotool", "search", "--onlyvisible", "--class", startup_wm_class()).split(),
                             60, message="a visible window of the desktop entry's window class")
        program = [pid for pid, name in marked_processes(self.root).items() if name == "qev-calendar"]
        self.assertEqual(len(program), 1, marked_processes(self.root))
        binary = os.readlink(f"/proc/{program[0]}/exe")

        with self.subTest("the program it starts has no control channel"):
            self.assertEqual(binary, os.path.realpath(os.path.join(RELEASE_BUILD, "qev-calendar")))
            with open(binary, "rb") as file:
                self.assertNotIn(CHANNEL_VARIABLE, file.read())
            with open(os.path.join(TEST_BUILD, "qev-calendar"), "rb") as file:
                self.assertIn(CHANNEL_VARIABLE, file.read(), "the test build names the channel's variable")
            time.sleep(2)
            self.assertFalse(os.path.exists(self.socket_path))

        with self.subTest("its screenshots go to a folder of the run's own"):
            shots = re.search(r"saved every 3 s to (\S+\.png)\.", self.output().replace("\n", " "))
            self.assertTrue(shots, self.output())
            folder = os.path.dirname(shots.group(1))
            self.assertEqual(os.path.dirname(folder), self.env["TMPDIR"])
            wait_until(lambda: os.path.getsize(shots.group(1)) if os.path.exists(shots.group(1)) else 0, 30,
                       message="a screenshot")
            with open(shots.group(1), "rb") as file:
                self.assertEqual(file.read(8), b"\x89PNG\r\n\x1a\n")

        with self.subTest("what the display's session bus prints goes to the log, not the console"):
            log = re.search(r"session bus writes to (\S+)", self.output())
            self.assertTrue(log, self.output())
            self.assertEqual(os.path.dirname(log.group(1)), self.env["TMPDIR"])
            self.assertTrue(os.path.isfile(log.group(1)))
            self.assertNotRegex(self.output(), r"dbus-daemon|AccessDenied|SpiRegistry|accessibility bus")

        with self.subTest("a window manager and a compositor run on the display"):
            self.assertIn("window id", self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"))
            self.assertTrue({"Xvfb", "openbox", "xcompmgr"} <= set(marked_processes(self.root).values()),
                            marked_processes(self.root))
            self.assertIn(f'"{startup_wm_class()}"', self.x("xprop", "-id", windows[0], "WM_CLASS"))

        with self.subTest("Ctrl+C ends every process it started"):
            os.killpg(run.pid, signal.SIGINT)  # what a terminal sends to its foreground job
            run.wait(timeout=60)
            try:
                wait_until(lambda: not marked_processes(self.root), 20, message="the processes scripts/run started to end")
            except AssertionError:
                self.fail(f"still running after scripts/run ended: {marked_processes(self.root)}")
            self.assertFalse(os.path.exists(f"/tmp/.X11-unix/X{self.display[1:]}"))

        with self.subTest("the build installs with its desktop metadata"):
            prefix = os.path.join(self.root, "prefix")
            done = subprocess.run(["cmake", "--install", RELEASE_BUILD, "--prefix", prefix], capture_output=True,
                                  text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            share = os.path.join(prefix, "share")
            for path in ("bin/qev-calendar", "share/applications/com.qev.dovuzova.desktop",
                         "share/metainfo/com.qev.dovuzova.metainfo.xml",
                         "share/icons/hicolor/scalable/apps/com.qev.dovuzova.svg", "share/doc/qev-calendar/LICENSE"):
                self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)
            done = subprocess.run(["appstreamcli", "validate-tree", "--no-net", prefix], capture_output=True,
                                  text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            done = subprocess.run(["desktop-file-validate", os.path.join(share, "applications",
                                                                         "com.qev.dovuzova.desktop")],
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
