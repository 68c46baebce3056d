"""Benchmarks drive real windows: without a display a script runs itself again under Xvfb and a
private D-Bus session bus, as the window tests do."""

import os
import subprocess
import sys


def rerun_without_display(script, screen=(1280, 800)):
    """Returns when a display is there; otherwise runs `script` again on a virtual one and exits."""
    if os.environ.get("DISPLAY"):
        return
    command = ["xvfb-run", "-a", "-s", f"-screen 0 {screen[0]}x{screen[1]}x24 -noreset", "dbus-run-session", "--",
               sys.executable, os.path.abspath(script), *sys.argv[1:]]
    sys.exit(subprocess.call(command))
