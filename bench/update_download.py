#!/usr/bin/env python3
"""The memory of an update download in the real program: a signed release of 2 GiB (the program's own
executable followed by zeros) served from an HTTPS server on the loopback interface, downloaded,
verified and installed over a copy of the executable from the settings window. Prints the program's
resident memory before the check and its peak (VmHWM) until it ends, and the time it took.

    python3 bench/update_download.py [--build build-test] [--size-mib 2048]

Needs a build with the test control channel (-DQEV_TEST_CONTROL=ON), which also lifts the release size
cap for this run; without a display the script runs itself under xvfb-run and dbus-run-session. The
release and the copy it replaces are written under a temporary folder (twice the size on disk).
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))

from virtual_display import rerun_without_display  # noqa: E402
from process_memory import status_kib  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build-test"), help="the CMake build folder")
    parser.add_argument("--size-mib", type=int, default=2048, help="the release's size")
    options = parser.parse_args()

    rerun_without_display(__file__)
    os.environ["QEV_BINARY"] = os.path.abspath(os.path.join(options.build, "qev-calendar"))
    from harness import BINARY, NEWER_VERSION, QevApp
    from page_state import wait_drawn
    from test_settings_window import ReleaseSite

    size = options.size_mib << 20
    folder = tempfile.mkdtemp(prefix="qev-update-bench-")
    site = ReleaseSite()
    try:
        release = os.path.join(folder, "release")
        shutil.copyfile(BINARY, release)
        with open(release, "r+b") as file:
            file.truncate(size)
        executable = os.path.join(folder, "installed", "qev-calendar")
        os.mkdir(os.path.dirname(executable))
        shutil.copy2(BINARY, executable)
        site.publish(NEWER_VERSION, release)

        with QevApp() as app:
            wait_drawn(app, "main", "#app > *")
            answer = app.request(op="updater", endpoints=[site.url("/releases/latest.json")], pubkey=site.pubkey,
                                 caFile=site.ca_file, executable=executable, maxReleaseBytes=size)
            assert answer["ok"], answer
            ok, opened = app.invoke("main", "open_settings_window")
            assert ok, opened
            wait_drawn(app, "settings", "#app .settings-window")
            pid = app.process.pid
            before = status_kib(pid, "VmRSS")
            before_peak = status_kib(pid, "VmHWM")
            start = time.monotonic()
            app.fire("settings", "document.querySelector('[data-action=\"check-update\"]').click()")
            peak = before_peak
            while app.process.poll() is None:
                try:
                    peak = status_kib(pid, "VmHWM")  # the high-water mark only rises
                except (OSError, RuntimeError):
                    break
                time.sleep(0.05)
            code = app.process.wait(timeout=600)
            seconds = time.monotonic() - start
        installed = os.path.getsize(executable)
        print(f"release of {size / (1 << 20):,.0f} MiB: exit code {code}, installed {installed:,} bytes "
              f"({'whole' if installed == size else 'NOT the release'}) in {seconds:.1f} s")
        print(f"program memory: {before / 1024:,.0f} MiB resident before the check (peak so far "
              f"{before_peak / 1024:,.0f} MiB), peak until it ended {peak / 1024:,.0f} MiB "
              f"(+{(peak - before) / 1024:,.0f} MiB over the resident size before the check)")
    finally:
        site.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
