"""Benchmarks drive real windows: without a display a script runs itself again under Xvfb and a
private D-Bus session bus, as the window tests do (with their bus configuration, which starts no
service of the machine's)."""

import os
import subprocess
import sys

SESSION_BUS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window",
                                  "session-bus.conf")


def rerun_without_display(script, screen=(1280, 800)):
    """Returns when a display is there; otherwise runs `script` again on a virtual one and exits."""
    if os.environ.get("DISPLAY"):
        return
    command = ["xvfb-run", "-a", "-s", f"-screen 0 {screen[0]}x{screen[1]}x24 -noreset", "dbus-run-session",
               f"--config-file={SESSION_BUS_CONFIG}", "--",
               sys.executable, os.path.abspath(script), *sys.argv[1:]]
    sys.exit(subprocess.call(command))
