"""What the end-to-end tests read off a page: its drawing, its theme tokens, its own modules."""

import json
import subprocess
import sys
import time

from harness import QevApp, settings_data, wait_until, x_tool

# The colour tokens every page takes its colours from, with `color-scheme` beside them.
TOKEN_NAMES = (
    "--qev-bg", "--qev-surface", "--qev-border", "--qev-shadow-hi", "--qev-shadow-lo", "--qev-text",
    "--qev-text-muted", "--qev-text-soft", "--qev-lunar-text", "--qev-primary", "--qev-primary-strong",
    "--qev-primary-text", "--qev-weekday-number", "--qev-saturday", "--qev-row-header", "--qev-grip",
    "--qev-divider",
)

LIGHT_TOKENS = dict(zip(TOKEN_NAMES, (
    "#f4eee8cc", "#ffffffb8", "#ffffff73", "#ffffff80", "#07194714", "#071947", "#071947b8", "#0719477a",
    "#4f2629", "#c95f65e0", "#c95f65f2", "#fff", "#057a03", "#5f86b7", "#262b30b8", "#07194729", "#07194752",
)), **{"color-scheme": "light dark"})

# The dark theme chosen in the settings and the dark desktop preference differ in the bottom shade only.
DARK_TOKENS = dict(zip(TOKEN_NAMES, (
    "#161c2ae0", "#242d3fd1", "#ffffff0d", "#ffffff1f", "#00000005", "#e9eef8", "#e9eef8c2", "#e9eef885",
    "#ffd1d6", "#e06a75e6", "#ff7e8af5", "#fff", "#7ee082", "#8bbcff", "#0b1018d6", "#e9eef838", "#e9eef847",
)), **{"color-scheme": "dark"})
DARK_BY_PREFERENCE_TOKENS = dict(DARK_TOKENS, **{"--qev-shadow-lo": "#00000047"})

DRAWN = {"widget": "#app > *", "converter": "#app .converter-window"}
# A page's fonts loaded, two frames drawn, and a little time for them to reach the window.
SETTLED = """
    await document.fonts.ready;
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    await new Promise((done) => setTimeout(done, 400));
    return true"""


def now_ms():
    return time.time() * 1000  # the wall clock, as the pages' Date.now()


def wait_drawn(app, label, selector, timeout=60):
    """Waits until the page of `label` has finished its start-up drawing (a widget's with its notes, which
    may come after its first drawing: its `#app` is busy until they are drawn)."""
    app.wait_for_page(label, timeout)
    return wait_until(lambda: app.try_eval(label, f"return !!document.querySelector({json.dumps(selector)}) && "
                                                  "!document.querySelector('#app[aria-busy]')"),
                      timeout, message=f"the drawing of {label}")


def start_drawn(test, settings=None, selector=DRAWN["widget"]):
    """The program started with this settings record (none: no settings file) for `test`, which ends it,
    once its widget has drawn `selector`."""
    app = QevApp(data=settings_data(settings))
    test.addCleanup(app.close)
    wait_drawn(app, "main", selector)
    return app


def answer_alert(app, label):
    """The alert box that comes up over the window of `label`, answered with OK once it is there."""
    box = wait_until(lambda: app.request(op="dialog", label=label)["result"], message="the alert box")
    app.request(op="dialog_answer", label=label, accept=True)
    wait_until(lambda: app.request(op="dialog", label=label)["result"] is None, message="the alert box gone")
    return box


def reload_page(app, label, selector):
    """Loads the page of `label` again and waits for its new drawing."""
    app.eval(label, "window.__qevBeforeReload = true; setTimeout(() => location.reload(), 0); return true")
    wait_until(lambda: app.try_eval(label, "return !window.__qevBeforeReload && document.readyState === 'complete'"),
               message=f"the reload of {label}")
    wait_drawn(app, label, selector)


def theme_state(app, label):
    """The root's `data-theme` and the tokens as the page resolves them now."""
    return app.eval(label, f"""
        const style = getComputedStyle(document.documentElement);
        const tokens = Object.fromEntries({json.dumps(TOKEN_NAMES)}.map(
            (name) => [name, style.getPropertyValue(name).trim()]));
        tokens['color-scheme'] = style.colorScheme;
        return {{ theme: document.documentElement.getAttribute('data-theme'), tokens }};""")


def set_desktop_dark(app, label, dark):
    """Sets the desktop's colour-scheme preference and waits until the page of `label` sees it."""
    app.prefer_dark(dark)
    wait_until(lambda: app.try_eval(label, "return matchMedia('(prefers-color-scheme: dark)').matches") == dark,
               message=f"the page of {label} seeing the dark preference {dark}")


def screen_point(app, label, selector):
    # Where the X server has the window's content, below the frame that the window manager adds.
    info = x_tool("xwininfo", "-id", hex(app.window(label)["xid"]))
    left = int(info.split("Absolute upper-left X:")[1].split()[0])
    top = int(info.split("Absolute upper-left Y:")[1].split()[0])
    x, y = app.eval(label, f"""const box = document.querySelector({json.dumps(selector)}).getBoundingClientRect();
                               return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)]""")
    return left + x, top + y


def pointer_to(x, y, *then):
    """Moves the pointer to the screen point x, y and runs the xdotool commands `then` there ("click", "1")."""
    # Away first: a synchronous move to where the pointer already is waits for ever, and the move to the
    # target is then a real motion the server reports.
    x_tool("xdotool", "mousemove", "0", "0")
    x_tool("xdotool", "mousemove", "--sync", str(x), str(y), *then)


def right_click(x, y):
    pointer_to(x, y, "click", "3")


def click(app, label, selector):
    pointer_to(*screen_point(app, label, selector), "click", "1")


def active_window():
    line = x_tool("xprop", "-root", "_NET_ACTIVE_WINDOW")
    return int(line.split("#")[1].split(",")[0], 16) if "#" in line else None


GRAB_WINDOW = """
import sys, gi
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11
window = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), int(sys.argv[1]))
pixels = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
if pixels.get_n_channels() != 4:
    pixels = pixels.add_alpha(False, 0, 0, 0)
sys.stdout.buffer.write(b"%d %d %d\\n" % (pixels.get_width(), pixels.get_height(), pixels.get_rowstride()))
sys.stdout.buffer.write(pixels.get_pixels())
"""


class WindowPixels:
    """The pixels a window holds itself (RGBA; with a compositor running, alpha included)."""

    def __init__(self, xid):
        # A process per grab: GDK keeps the first size it saw of a window id, and ids come again.
        out = subprocess.run([sys.executable, "-c", GRAB_WINDOW, str(xid)], capture_output=True, timeout=30,
                             check=True).stdout
        header, self.data = out.split(b"\n", 1)
        self.width, self.height, self.stride = (int(value) for value in header.split())

    def at(self, x, y):
        offset = y * self.stride + x * 4
        return tuple(self.data[offset:offset + 4])

    def differing(self, other, tolerance=6):
        """How many pixels differ from `other`'s by more than `tolerance` in a channel."""
        if (self.width, self.height) != (other.width, other.height):
            return self.width * self.height
        count = 0
        for y in range(self.height):
            row = y * self.stride
            mine, theirs = self.data[row:row + self.width * 4], other.data[row:row + self.width * 4]
            if mine == theirs:
                continue
            count += sum(1 for i in range(0, len(mine), 4)
                         if max(abs(mine[i + c] - theirs[i + c]) for c in range(4)) > tolerance)
        return count


def steady_pixels(xid, timeout=30):
    """The window's picture once two grabs in a row agree: what a busy machine has finished drawing."""
    grabs = [WindowPixels(xid)]

    def agreed():
        grabs.append(WindowPixels(xid))
        return grabs[-1] if grabs[-1].differing(grabs[-2]) == 0 else None

    return wait_until(agreed, timeout, message="a steady picture")


def type_into(app, label, selector, text):
    # Keys go to the focused field, so each step waits for the page to have taken the one before.
    click(app, label, selector)
    wait_until(lambda: app.eval(label, f"return document.activeElement.matches({json.dumps(selector)})"),
               message=f"{selector} focused")
    x_tool("xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace")
    wait_until(lambda: app.eval(label, f"return document.querySelector({json.dumps(selector)}).value === ''"),
               message=f"{selector} emptied")
    x_tool("xdotool", "type", "--delay", "20", text)
    wait_until(lambda: app.eval(label, f"return document.querySelector({json.dumps(selector)}).value") == text,
               message=f"{text} typed into {selector}")
