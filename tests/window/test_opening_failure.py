"""Window openings: the page's answer comes a moment before the window, and an opening whose
worker cannot start fails its command and ends nothing."""

import os
import time
import unittest

from harness import QevApp

COMMANDS = ("open_widget_window", "open_converter_window", "open_notes_window", "open_settings_window",
            "open_about_window")


class Opening(unittest.TestCase):
    def test_the_window_comes_a_moment_after_the_answer(self):
        with QevApp() as app:
            app.wait_for_page("main")
            for command, label in (("open_converter_window", "converter"), ("open_about_window", "about")):
                with self.subTest(command):
                    # The page's own clock when it sent the call: the answer's way to the page, and from
                    # there to here, may take long on a busy machine, and the window's hold starts before.
                    sent = app.eval("main", f"const sent = Date.now(); await window.__QEV_BRIDGE__.invoke('{command}');"
                                            " return sent")
                    while label not in app.windows():
                        self.assertLess(time.time() * 1000 - sent, 60000, f"no {label} window")
                    # Seen no earlier than it was built, which the worker holds back by 150 ms.
                    self.assertGreaterEqual(time.time() * 1000 - sent, 120)


class FailedOpening(unittest.TestCase):
    def test_each_opener_answers_the_failure_and_every_window_stays(self):
        flag = None
        with QevApp(start=False) as app:
            flag = os.path.join(app.root, "fail-threads")
            app.env.update(LD_PRELOAD=os.environ["QEV_FAILING_THREADS"], QEV_FAIL_THREADS_WHEN=flag)
            app.start()
            app.wait_for_page("main")
            open(flag, "w").close()
            for command in COMMANDS:
                with self.subTest(command):
                    ok, error = app.invoke("main", command)
                    self.assertFalse(ok)
                    self.assertTrue(error.startswith("failed to spawn thread: "), error)
            self.assertIsNone(app.process.poll())
            self.assertEqual(list(app.windows()), ["main"])
            os.unlink(flag)
            self.assertEqual(app.invoke("main", "open_converter_window"), (True, None))
            app.wait_for_page("converter")


if __name__ == "__main__":
    unittest.main()
