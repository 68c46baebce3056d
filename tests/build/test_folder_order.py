"""The check the build runs before it compiles: an include against the folder order of src/ stops the
build, and the tree as it stands passes. Each case puts one include into a copy of src/."""

import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.path.abspath(os.environ.get("QEV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
CHECK = os.path.join(SOURCE, "tools", "check_folder_order.cmake")
# The cmake the build runs the check with.
CMAKE = os.environ.get("QEV_CMAKE", "cmake")


def check(tree):
    done = subprocess.run([CMAKE, f"-DSOURCE_DIR={tree}", "-P", CHECK], capture_output=True, text=True, timeout=60)
    return done.returncode, " ".join((done.stdout + done.stderr).split())


class FolderOrder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qev-folder-order-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.tree = os.path.join(self.folder, "src")
        shutil.copytree(os.path.join(SOURCE, "src"), self.tree)

    def test_the_tree_as_it_stands_passes(self):
        self.assertEqual(check(self.tree), (0, ""))

    def test_an_include_against_the_order_is_refused(self):
        cases = [
            # (file, the include added, what the refusal says)
            ("base/utf8.cpp", '"config/app_configuration.hpp"', "which src/base/ may not include"),
            ("platform_api/app.hpp", '"store/store_service.hpp"', "which src/platform_api/ may not include"),
            ("store/key_value_store.cpp", '"notes/note_changes.hpp"', "which src/store/ may not include"),
            ("windows/window_kinds.cpp", '"widget/widget_window.hpp"', "which src/windows/ may not include"),
            ("settings/settings_file.hpp", '"platform/shell.hpp"', "which src/settings/ may not include"),
            ("platform/menu.gtk.cpp", '"shell/dispatcher.hpp"', "which src/platform/ may not include"),
            ("widget/widget_window.cpp", "<webkit2/webkit2.h>", "only src/platform/ includes those"),
            ("base/image.hpp", "<gdk-pixbuf/gdk-pixbuf.h>", "only src/platform/ includes those"),
            ("windows/window_kinds.cpp", "<X11/Xlib.h>", "only src/platform/ includes those"),
            ("config/version.hpp.in", '"update/release.hpp"', "which src/config/ may not include"),
            ("page_files/file_access.cpp", '"../notes/note_changes.hpp"', "climbs out of the folders"),
            ("store/store_service.cpp", "<notes/note_changes.hpp>", "which src/store/ may not include"),
            ("notes/note_changes.cpp", '"gtk/gtk.h"', "names no folder of src/"),
        ]
        for file, include, refusal in cases:
            with self.subTest(file=file, include=include):
                path = os.path.join(self.tree, file)
                with open(path) as text:
                    kept = text.read()
                with open(path, "a") as text:
                    text.write(f"#include {include}\n")
                try:
                    code, said = check(self.tree)
                finally:
                    with open(path, "w") as text:
                        text.write(kept)
                self.assertNotEqual(code, 0)
                self.assertIn(f"src/{file}: {include}", said)
                self.assertIn(refusal, said)

    def test_a_folder_outside_the_order_is_refused(self):
        os.mkdir(os.path.join(self.tree, "extras"))
        code, said = check(self.tree)
        self.assertNotEqual(code, 0)
        self.assertIn("src/extras/: a folder that has no place in the order", said)


if __name__ == "__main__":
    unittest.main()
