"""The work of scripts/screenshots, on the display and session bus it has started: one run of the program
per picture, each with its own settings.json, and the widget window's own pixels saved with their
transparency, so that a picture shows the window exactly as a desktop gets it to compose."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "window"))
from harness import QevApp, start_compositor, wait_until  # noqa: E402

LAYOUTS = {"day": (260, 340), "month": (420, 340), "compact": (380, 50)}
THEMES = ("light", "dark")

SETTLED = """
    await document.fonts.ready;
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    return innerWidth === %d && innerHeight === %d && !!document.querySelector('#app > *')"""


def save_window_pixels(xid, width, height, path):
    """Runs in a process of its own: GDK keeps the first size it saw of a window id, and ids come again."""
    import gi

    gi.require_version("Gdk", "3.0")
    gi.require_version("GdkX11", "3.0")
    from gi.repository import Gdk, GdkX11

    # The window's own pixels with their alpha. The composed screen is no good: xcompmgr keeps showing,
    # under the translucent card, what the window showed before it grew to its layout's size.
    window = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), xid)
    if (window.get_width(), window.get_height()) != (width, height):
        raise SystemExit(f"the window is {window.get_width()} x {window.get_height()}, not {width} x {height}")
    pixels = Gdk.pixbuf_get_from_window(window, 0, 0, width, height)
    if pixels is None or not pixels.get_has_alpha():
        raise SystemExit("the window has no alpha channel: is the compositor running?")
    pixels.savev(path, "png", [], [])


def shoot(layout, theme, path):
    width, height = LAYOUTS[layout]
    settings = {"settings.json": json.dumps({"settings": {"layout": layout, "theme": theme}})}
    with QevApp(data=settings) as app:
        app.wait_for_page("main")
        wait_until(lambda: app.try_eval("main", SETTLED % (width, height)), timeout=20,
                   message=f"the {layout} layout drawn at {width} x {height}")
        time.sleep(0.5)  # the last frame reaches the window
        subprocess.run([sys.executable, __file__, "--grab", str(app.window("main")["xid"]), str(width), str(height),
                        path], check=True, timeout=60)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    # Only a composited window keeps pixels of its own, alpha included; otherwise they go to the screen.
    compositor = start_compositor()
    try:
        for layout in LAYOUTS:
            for theme in THEMES:
                path = os.path.join(folder, f"{layout}-{theme}.png")
                shoot(layout, theme, path)
                print(path)
    finally:
        compositor.terminate()
        compositor.wait(timeout=10)


if __name__ == "__main__":
    if sys.argv[1] == "--grab":
        save_window_pixels(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    else:
        main()
