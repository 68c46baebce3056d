"""The desktop entry and the AppStream metadata as a distribution checks them, configurations that
are refused, and a test build that refuses to become the installed program.

The metadata is generated when the build is configured: its homepage and screenshots are on the
release site the build's updater uses. That site is the publisher's and out of this machine's reach,
so the validator runs offline (`--no-net`) and the tests check instead that those addresses name the
configured site."""

import base64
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
METAINFO_NAME = "com.qev.dovuzova.metainfo.xml"
METAINFO = os.path.join(TEST_BUILD, "packaging", METAINFO_NAME)
# Any key of the right form: configuring only checks that one is given.
OTHER_KEY = base64.b64encode(b"untrusted comment: minisign public key 0000000000000000\nRWQAAAAAAAAAAA==\n").decode()


def run(*args, **options):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=240, **options)


def said(done):
    """What a command printed, with CMake's line wrapping undone."""
    return " ".join((done.stdout + done.stderr).split())


def configure(folder, *options):
    return run("cmake", "-S", SOURCE, "-B", folder, "-G", "Ninja", *options)


def validate_metainfo(test, path):
    done = run("appstreamcli", "validate", "--no-net", "--pedantic", path)
    test.assertEqual(done.returncode, 0, done.stdout + done.stderr)
    test.assertNotRegex(done.stdout, r"(?m)^[EWI]:", "every remark of the validator counts")


def site_addresses(path):
    root = ElementTree.parse(path).getroot()
    return [root.findtext("url[@type='homepage']")] + [image.text for image in root.iter("image")]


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
        validate_metainfo(self, METAINFO)

    def test_a_publishers_site_gives_the_metainfo_its_homepage_and_screenshots(self):
        with tempfile.TemporaryDirectory(prefix="qev-configure-") as root:
            folder = os.path.join(root, "publisher")
            done = configure(folder, "-DQEV_BUILD_TESTS=OFF",
                             "-DQEV_UPDATER_ENDPOINTS=https://releases.example.org/qev/latest.json;"
                             "https://mirror.example.net/latest.json", f"-DQEV_UPDATER_PUBKEY={OTHER_KEY}")
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            path = os.path.join(folder, "packaging", METAINFO_NAME)
            validate_metainfo(self, path)
            addresses = site_addresses(path)
            self.assertEqual(addresses[0], "https://releases.example.org/")
            self.assertEqual(len(addresses), 7)
            for address in addresses[1:]:
                self.assertRegex(address, r"^https://releases\.example\.org/screenshots/[\w-]+\.png$")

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


class RefusedBuilds(unittest.TestCase):
    def test_the_test_build_refuses_to_install(self):
        with tempfile.TemporaryDirectory(prefix="qev-install-") as prefix:
            done = run("cmake", "--install", TEST_BUILD, "--prefix", prefix)
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("is a test build (QEV_TEST_CONTROL=ON)", said(done))
            installed = [os.path.join(folder, name) for folder, _, names in os.walk(prefix) for name in names]
            self.assertEqual(installed, [])

    def test_configuring_refuses_what_would_mislead_a_user(self):
        cases = [
            ("the control channel in build/", "build", ["-DQEV_TEST_CONTROL=ON"],
             "QEV_TEST_CONTROL=ON is refused"),
            # It would trust the default site's key for another site's releases.
            ("another release site with the default key", "publisher",
             ["-DQEV_UPDATER_ENDPOINTS=https://releases.example.org/releases/latest.json"],
             "QEV_UPDATER_ENDPOINTS names a release site of its own, so QEV_UPDATER_PUBKEY must name that "
             "site's key"),
        ]
        for case, name, options, reason in cases:
            with self.subTest(case), tempfile.TemporaryDirectory(prefix="qev-configure-") as root:
                folder = os.path.join(root, name)
                done = configure(folder, *options)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(reason, said(done))
                self.assertFalse(os.path.exists(os.path.join(folder, "build.ninja")))


if __name__ == "__main__":
    unittest.main()
