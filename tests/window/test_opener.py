"""The URL opener starts the desktop's handler with the user's environment, not the shell's."""

import os
import unittest

from harness import QevApp, wait_until

HANDLER = """[Desktop Entry]
Type=Application
Name=Link catcher
Exec=sh -c 'env > "$0.part" && mv "$0.part" "$0"' {out} %u
MimeType=x-scheme-handler/https;
"""


class Opener(unittest.TestCase):
    def test_the_handler_inherits_nothing_the_shell_set_for_its_web_views(self):
        with QevApp(start=False, env={"QEV_USER_SETTING": "kept"}) as app:
            out = os.path.join(app.root, "handler-env.txt")
            applications = os.path.join(app.env["XDG_DATA_HOME"], "applications")
            os.makedirs(applications)
            with open(os.path.join(applications, "qev-link-catcher.desktop"), "w") as file:
                file.write(HANDLER.format(out=out))
            with open(os.path.join(app.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as file:
                file.write("[Default Applications]\nx-scheme-handler/https=qev-link-catcher.desktop\n")
            for name in [name for name in app.env if name.startswith("WEBKIT_")]:
                del app.env[name]
            app.start()
            app.wait_for_page("main")
            self.assertEqual(app.invoke("main", "plugin:opener|open_url", {"url": "https://example.org/"}),
                             (True, None))
            wait_until(lambda: os.path.exists(out), message="the handler's environment")
            with open(out) as file:
                names = {line.split("=", 1)[0] for line in file if "=" in line}
            self.assertIn("QEV_USER_SETTING", names)
            self.assertEqual(sorted(name for name in names if name.startswith("WEBKIT_")), [])


if __name__ == "__main__":
    unittest.main()
