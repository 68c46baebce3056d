"""The desktop entry and the AppStream metadata as a distribution checks them, and a test build that
refuses to become the installed program."""

import configparser
import os
import re
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

SOURCE = os.path.abspath(os.environ.get("QEV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
TEST_BUILD = os.environ.get("QEV_TEST_BUILD", os.path.join(SOURCE, "build-test"))
DESKTOP = os.path.join(SOURCE, "packaging", "com.qev.dovuzova.desktop")
METAINFO = os.path.join(SOURCE, "packaging", "com.qev.dovuzova.metainfo.xml")


def run(*args, **options):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=240, **options)


def read_text(*parts):
    with open(os.path.join(SOURCE, *parts), encoding="utf-8") as file:
        return file.read()


def desktop_entry(path=DESKTOP):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


class Metadata(unittest.TestCase):
    def test_desktop_entry_passes_without_hints(self):
        done = run("desktop-file-validate", DESKTOP)
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
        entry = desktop_entry()
        self.assertEqual(entry["Categories"], "Office;Calendar;")
        self.assertTrue(entry["Comment"].isascii())  # the English one, beside the Vietnamese one
        self.assertEqual(entry["Comment[vi]"], "Lịch âm dương để bàn")

    def test_metainfo_validates(self):
        done = run("appstreamcli", "validate", "--no-net", "--pedantic", METAINFO)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotRegex(done.stdout, r"(?m)^[EWI]:", "every remark of the validator counts")

    def test_metainfo_names_this_release_and_the_readmes_screenshots(self):
        root = ElementTree.parse(METAINFO).getroot()
        cmake = read_text("CMakeLists.txt")
        version = re.search(r"project\(qev_calendar VERSION (\S+)", cmake).group(1)
        self.assertEqual(root.find("releases/release").get("version"), version)
        self.assertEqual(root.findtext("launchable"), os.path.basename(DESKTOP))

        readme = read_text("README.md")
        in_readme = re.findall(r"\(docs/screenshots/([\w-]+\.png)\)", readme)
        shown = [os.path.basename(image.text) for image in root.iter("image")]
        self.assertEqual(shown, in_readme)
        for name in shown:
            self.assertTrue(os.path.isfile(os.path.join(SOURCE, "docs", "screenshots", name)), name)


class TestBuildStaysOut(unittest.TestCase):
    def test_the_test_build_refuses_to_install(self):
        with tempfile.TemporaryDirectory(prefix="qev-install-") as prefix:
            done = run("cmake", "--install", TEST_BUILD, "--prefix", prefix)
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("is a test build (QEV_TEST_CONTROL=ON)", done.stdout + done.stderr)
            installed = [os.path.join(folder, name) for folder, _, names in os.walk(prefix) for name in names]
            self.assertEqual(installed, [])

    def test_a_build_folder_refuses_the_control_channel(self):
        with tempfile.TemporaryDirectory(prefix="qev-configure-") as root:
            done = run("cmake", "-S", SOURCE, "-B", os.path.join(root, "build"), "-G", "Ninja",
                       "-DQEV_TEST_CONTROL=ON")
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("QEV_TEST_CONTROL=ON is refused", done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
