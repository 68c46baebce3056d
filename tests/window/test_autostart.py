"""Start with the session: the autostart commands as pages reach them."""

import os
import unittest

from harness import BINARY, QevApp


class Autostart(unittest.TestCase):
    def test_enable_writes_an_entry_for_this_program_and_disable_removes_it(self):
        with QevApp() as app:
            app.wait_for_page("main")
            entry = os.path.join(app.env["XDG_CONFIG_HOME"], "autostart", "com.qev.dovuzova.desktop")
            self.assertEqual(app.invoke("main", "plugin:autostart|is_enabled"), (True, False))

            self.assertEqual(app.invoke("main", "plugin:autostart|enable"), (True, None))
            with open(entry, encoding="utf-8") as file:
                lines = file.read().splitlines()
            self.assertIn("Name=QEV Dovuzova", lines)
            self.assertIn(f'Exec="{os.path.realpath(BINARY)}"', lines)
            self.assertEqual(app.invoke("main", "plugin:autostart|is_enabled"), (True, True))

            with open(entry, "a", encoding="utf-8") as file:
                file.write("Hidden=true\n")  # as a desktop's start-up settings switch it off
            self.assertEqual(app.invoke("main", "plugin:autostart|is_enabled"), (True, False))

            self.assertEqual(app.invoke("main", "plugin:autostart|disable"), (True, None))
            self.assertFalse(os.path.exists(entry))
            self.assertEqual(app.invoke("main", "plugin:autostart|is_enabled"), (True, False))


if __name__ == "__main__":
    unittest.main()
