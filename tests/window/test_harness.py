"""The harness itself: a program that never opens its control socket is ended, not left on the display."""

import os
import signal
import unittest

from harness import QevApp, wait_until, x_tool


class ProgramThatDoesNotComeUp(unittest.TestCase):
    def test_it_is_ended_before_the_harness_gives_up(self):
        app = QevApp(start=False)
        self.addCleanup(app.close)
        # The program cannot listen where it is told to, so the harness's socket never appears; it
        # still runs, window and all.
        app.env["QEV_TEST_CONTROL_SOCKET"] = os.path.join(app.root, "missing", "control.sock")
        with self.assertRaisesRegex(AssertionError, "the control socket"):
            app.start(timeout=20)
        self.assertIn("[QEV] test control:", app.stderr_text())
        with self.assertRaises(ProcessLookupError):
            os.killpg(app.process.pid, 0)
        self.assertEqual(x_tool("xdotool", "search", "--onlyvisible", "--name", "QEV Dovuzova"), "")

    def test_a_failed_start_in_the_constructor_leaves_nothing(self):
        with self.assertRaises(AssertionError):
            QevApp(env={"QEV_TEST_CONTROL_SOCKET": "/nonexistent/control.sock"})
        wait_until(lambda: x_tool("xdotool", "search", "--onlyvisible", "--name", "QEV Dovuzova") == "",
                   message="no window left")


if __name__ == "__main__":
    unittest.main()
