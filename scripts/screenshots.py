"""The work of scripts/screenshots, on the display and session bus it has started: one run of the program
per picture, each with its own settings.json, cropped from the composited screen to the widget window."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "window"))
from harness import QevApp, start_compositor, wait_until, x_tool  # noqa: E402

LAYOUTS = {"day": (260, 340), "month": (420, 340), "compact": (380, 50)}
THEMES = ("light", "dark")
# A quiet desktop behind the window: the cards are translucent, and over the bare black screen the light
# theme would look grey.
BACKDROP = "gradient:#8ea5bf-#c9b9a9"

SETTLED = """
    await document.fonts.ready;
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    return innerWidth === %d && innerHeight === %d && !!document.querySelector('#app > *')"""


def set_backdrop():
    width, height = (int(value) for value in x_tool("xdpyinfo").split("dimensions:")[1].split()[0].split("x"))
    # display answers 1 even when it has set the root's picture; the picture's property tells.
    subprocess.run(["/usr/bin/display", "-window", "root", "-size", f"{width}x{height}", BACKDROP],
                   stderr=subprocess.DEVNULL, timeout=30)
    if "pixmap id" not in x_tool("xprop", "-root", "_XSETROOT_ID"):
        print("warning: no backdrop; the pictures show the cards over black", file=sys.stderr)


def window_box(xid):
    info = x_tool("xwininfo", "-id", hex(xid))
    field = lambda name: int(info.split(name)[1].split()[0])
    return field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:")


def stop(process):
    process.terminate()
    process.wait(timeout=10)


def capture(app, width, height, path):
    """Crops the composited screen, so that the translucent card shows over the backdrop as on a desktop."""
    x, y, shown_width, shown_height = window_box(app.window("main")["xid"])
    if (shown_width, shown_height) != (width, height):
        raise SystemExit(f"the window is {shown_width} x {shown_height}, not {width} x {height}")
    subprocess.run(["/usr/bin/import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage", path],
                   check=True, timeout=30)


def shoot(layout, theme, path):
    width, height = LAYOUTS[layout]
    # The program picks a window with an alpha channel only while a compositor runs.
    compositor = start_compositor()
    try:
        with QevApp(data={"settings.json": json.dumps({"settings": {"layout": layout, "theme": theme}})}) as app:
            app.wait_for_page("main")
            wait_until(lambda: app.try_eval("main", SETTLED % (width, height)), timeout=20,
                       message=f"the {layout} layout drawn at {width} x {height}")
            # xcompmgr keeps what a window showed before it grew, under the translucent card; a new
            # one composes the screen afresh.
            stop(compositor)
            compositor = start_compositor()
            time.sleep(0.5)
            capture(app, width, height, path)
    finally:
        stop(compositor)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    set_backdrop()
    for layout in LAYOUTS:
        for theme in THEMES:
            path = os.path.join(folder, f"{layout}-{theme}.png")
            shoot(layout, theme, path)
            print(path)


if __name__ == "__main__":
    main()
