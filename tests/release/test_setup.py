"""What the set-up prints on a first run: a package made to look missing and a stand-in apt-get that
prints as much as the real one does. The console holds a few lines, the log all of apt-get's; a failing
apt-get stops the run with the step named and the log's last lines shown."""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import textwrap
import unittest

from test_packaging import SOURCE

MISSING = "x11-xserver-utils"
PACKAGES = 300

# Prints what apt-get prints for PACKAGES packages, with a pause between the downloads and the
# unpacking (longer than the set-up waits between two signs of life), and fails midway when asked.
APT_GET = textwrap.dedent(f"""\
    #!/usr/bin/env python3
    import os, sys, time
    with open(os.environ["STANDIN_ARGS"], "a") as file:
        file.write(" ".join(sys.argv[1:]) + "\\n")
    if sys.argv[1] == "update":
        print("Hit:1 http://deb.debian.org/debian bookworm InRelease")
        print("Reading package lists...")
        sys.exit(0)
    print("Reading package lists...")
    print("0 upgraded, {PACKAGES} newly installed, 0 to remove and 0 not upgraded.")
    for i in range({PACKAGES}):
        print(f"Get:{{i + 1}} http://deb.debian.org/debian bookworm/main amd64 fake-{{i}} 1.0 [1000 B]")
    if os.environ.get("STANDIN_FAIL"):
        print("E: Failed to fetch http://deb.debian.org/debian/pool/main/f/fake-7.deb  404  Not Found", flush=True)
        sys.exit(100)
    sys.stdout.flush()
    time.sleep(16)
    for i in range({PACKAGES}):
        print(f"Unpacking fake-{{i}} (1.0) ...")
    for i in range({PACKAGES}):
        print(f"Setting up fake-{{i}} (1.0) ...")
    """)

# Answers for every package as dpkg does, but MISSING.
DPKG_QUERY = textwrap.dedent(f"""\
    #!/bin/sh
    for last; do :; done
    [ "$last" = "{MISSING}" ] && exit 1
    exec /usr/bin/dpkg-query "$@"
    """)

SUDO = '#!/bin/sh\nexec "$@"\n'

STEP = re.compile(r"(No display found|Packages|Node\.js|Page tools|Build)\b")


class FirstSetUp(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qev-setup-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        stand_ins = os.path.join(self.root, "bin")
        os.makedirs(stand_ins)
        for name, text in (("apt-get", APT_GET), ("dpkg-query", DPKG_QUERY), ("sudo", SUDO)):
            path = os.path.join(stand_ins, name)
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
            os.chmod(path, stat.S_IRWXU)
        self.tmp = os.path.join(self.root, "tmp")
        os.makedirs(self.tmp)
        self.args = os.path.join(self.root, "apt-get-args")
        self.env = {name: value for name, value in os.environ.items()
                    if name not in ("QEV_LOG", "DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update({"PATH": stand_ins + os.pathsep + os.environ["PATH"], "TMPDIR": self.tmp,
                         "STANDIN_ARGS": self.args})

    def run_script(self, script, **env):
        done = subprocess.run([os.path.join(SOURCE, "scripts", script)], cwd=self.root, env=dict(self.env, **env),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        return done.returncode, done.stdout + done.stderr

    def log_named_in(self, console):
        found = re.search(r"(\S*/qev-setup\.\w+\.log)", console)
        self.assertTrue(found, console)
        self.assertEqual(os.path.dirname(found.group(1)), self.tmp)
        with open(found.group(1), encoding="utf-8") as file:
            return found.group(1), file.read()

    def test_the_console_holds_a_line_per_step_and_the_log_all_of_apt_get(self):
        status, console = self.run_script("setup")
        self.assertEqual(status, 0, console)
        lines = console.splitlines()
        self.assertLessEqual(len(lines), 10, console)
        _, log = self.log_named_in(console)
        for line in lines:
            self.assertTrue(STEP.match(line) or line.startswith("  (what the tools print goes to"), line)
        self.assertNotRegex(console, r"(?i)warn|error|fail|denied|Get:|Unpacking|Setting up|Reading")
        self.assertEqual(lines[0], "Packages: installing 1 with apt-get (the first time: a few minutes)")
        self.assertIn(f"Packages: {PACKAGES} to install, with what they need", lines)
        # The pause between the downloads and the unpacking brought a sign of life.
        self.assertTrue(any(re.fullmatch(rf"Packages: {PACKAGES} fetched, \d+ unpacked, \d+ set up of {PACKAGES}",
                                         line) for line in lines), console)
        self.assertIn("Packages: installed", lines)
        self.assertEqual([line.split(":")[0] for line in lines if re.match(r"(Node\.js|Page tools):", line)],
                         ["Node.js", "Page tools"])

        self.assertIn("Hit:1 http://deb.debian.org/debian bookworm InRelease", log)
        for i in (0, PACKAGES - 1):
            for line in (f"Get:{i + 1} http://deb.debian.org/debian bookworm/main amd64 fake-{i} 1.0 [1000 B]",
                         f"Unpacking fake-{i} (1.0) ...", f"Setting up fake-{i} (1.0) ..."):
                self.assertIn(line + "\n", log)
        self.assertEqual(len(re.findall(r"^(Get:|Unpacking|Setting up)", log, re.M)), 3 * PACKAGES)
        with open(self.args, encoding="utf-8") as file:
            self.assertEqual(file.read().splitlines(), ["update", f"install -y --no-install-recommends {MISSING}"])

    def test_a_failing_step_stops_the_run_with_its_name_and_the_log_s_last_lines(self):
        status, console = self.run_script("run", STANDIN_FAIL="1")
        self.assertNotEqual(status, 0, console)
        path, log = self.log_named_in(console)
        self.assertIn("Packages: failed (exit status 100). The last lines of its output:", console)
        self.assertIn("  E: Failed to fetch http://deb.debian.org/debian/pool/main/f/fake-7.deb  404  Not Found",
                      console.splitlines())
        self.assertIn(f"  Get:{PACKAGES} http://deb.debian.org/debian bookworm/main amd64 fake-{PACKAGES - 1}",
                      console)
        self.assertIn(f"All of its output is in {path}", console)
        self.assertLessEqual(len(console.splitlines()), 25, console)
        # The run stopped at the failed step.
        self.assertNotRegex(console, r"(?m)^(Node\.js|Page tools|Build):")
        self.assertEqual(len(re.findall(r"^Get:", log, re.M)), PACKAGES)


if __name__ == "__main__":
    unittest.main()
