"""What the windows show, read in their pixels: a widget started on a day with a reminder due is the
same picture as without it but for the bell, which is a round button; the about window that the
window manager fits to a 1280 x 800 screen is painted whole, and so are the notes and settings windows,
each in a web process of its own, at their size, fitted to a work area that a panel makes smaller and
resized by the window manager once shown; an animation in them moves on screen from their first frames."""

import contextlib
import ctypes
import datetime
import json
import math
import time
import unittest

from harness import (DesktopTestCase, QevApp, settings_data, start_compositor, start_window_manager, wait_until,
                     x_tool)
from page_state import SETTLED, WindowPixels, active_window, now_ms, steady_pixels, wait_drawn
from test_widget_notes import key_of, note, remind, start

# Every element of the card by a name that stays when the bell is put in, with its box.
BOXES = """
    const seen = {};
    return [...document.querySelectorAll('#app *')].map((element) => {
      const kind = element.tagName + '.' + (element.className.baseVal ?? element.className);
      seen[kind] = (seen[kind] ?? 0) + 1;
      const box = element.getBoundingClientRect();
      return [kind + '#' + seen[kind], [box.left, box.top, box.right, box.bottom].map(Math.round)];
    });"""

BELL = "#app .day-reminder-bell, #app .cc-reminder-bell"
BELL_BOX = f"""const box = document.querySelector({json.dumps(BELL)}).getBoundingClientRect();
               return [box.left, box.top, box.width];"""
BELL_SHADOW = 24  # 0 6px 16px: how far the day and month bells' shadow reaches past their circle
FRAMES = 3  # pictures taken while the bell swings, at different points of its swing

# Each layout in both themes, and each theme with and without a compositor.
CASES = (("day", "light", False), ("day", "dark", True), ("month", "dark", False), ("month", "light", True),
         ("compact", "light", False), ("compact", "dark", True))


@contextlib.contextmanager
def compositing(composited):
    """A compositing manager on the display for the block, or none."""
    compositor = start_compositor() if composited else None
    try:
        yield
    finally:
        if compositor:
            compositor.terminate()
            compositor.wait(timeout=10)


def started(layout, theme, bell):
    today = datetime.date.today()
    # Marked as raised so that no notification is sent; a due reminder swings the bell either way.
    due = remind(0, notified={key_of(today): True}, enabled=bell)
    app = start({"layout": layout, "theme": theme}, [note("n1", today, title="Họp lớp", remind=due)])
    wait_drawn(app, "main", "#app > *")
    app.eval("main", SETTLED)
    return app


class Ink:
    """Which pixels of a picture are not the card's plain colour, summed for any box in constant time."""

    def __init__(self, pixels, plain):
        self.width = pixels.width
        self.sums = [[0] * (pixels.width + 1)]
        for y in range(pixels.height):
            row, running = [0], 0
            for x in range(pixels.width):
                running += max(abs(a - b) for a, b in zip(pixels.at(x, y), plain)) > 24
                row.append(self.sums[y][x + 1] + running)
            self.sums.append(row)

    def share(self, box):
        left, top, right, bottom = (max(0, min(value, limit)) for value, limit in
                                    zip(box, (self.width, len(self.sums) - 1) * 2))
        area = (right - left) * (bottom - top)
        if area <= 0:
            return None
        s = self.sums
        return (s[bottom][right] - s[top][right] - s[bottom][left] + s[top][left]) / area


def overlaps(box, other):
    return box[0] < other[2] and other[0] < box[2] and box[1] < other[3] and other[1] < box[3]


class ReminderBell(unittest.TestCase):
    def test_a_reminder_due_at_start_adds_a_round_bell_and_changes_nothing_else(self):
        for layout, theme, composited in CASES:
            with self.subTest(layout=layout, theme=theme, composited=composited), compositing(composited):
                self.check_bell(layout, theme)

    def check_bell(self, layout, theme):
        with started(layout, theme, False) as app:
            plain, plain_boxes = steady_pixels(app.window("main")["xid"]), dict(app.eval("main", BOXES))
        plain_colour = plain.at(6, plain.height // 2)
        plain_ink = Ink(plain, plain_colour)
        self.assertGreater(plain_ink.share([0, 0, plain.width, plain.height]), 0.04, "the card has its text")
        with started(layout, theme, True) as app:
            self.assertTrue(app.eval("main", "return !!document.querySelector('[class*=reminder-bell-alert]')"))
            left, top, size = app.eval("main", BELL_BOX)
            reach = BELL_SHADOW if layout != "compact" else 2
            near_bell = [left - reach, top - reach, left + size + reach, top + size + reach]
            # Each element away from the bell by its own box: the bell moves some of them a few pixels.
            boxes = {name: (box, plain_boxes[name]) for name, box in app.eval("main", BOXES) if name in plain_boxes
                     and not overlaps(box, near_bell) and not overlaps(plain_boxes[name], near_bell)}
            self.assertGreaterEqual(len(boxes), 6, "elements away from the bell")
            for frame in range(FRAMES):
                swinging = WindowPixels(app.window("main")["xid"])
                ink = Ink(swinging, plain_colour)
                for name, (box, plain_box) in boxes.items():
                    drawn, expected = ink.share(box), plain_ink.share(plain_box)
                    if expected is not None:
                        self.assertAlmostEqual(drawn, expected, delta=0.08, msg=f"{name} at {box}, frame {frame}")
                self.assert_round(swinging, plain_colour, (left, top, size), shadow=layout != "compact")
                time.sleep(0.37)

    def assert_round(self, pixels, card, box, shadow):
        """Outside its circle the bell's box shows the card (shaded by the bell's shadow, never lit);
        the top of a ring just inside the border is one colour, the button's own."""
        left, top, size = box
        radius = size / 2
        centre = (left + radius, top + radius)
        ring = []
        for y in range(math.floor(top), math.ceil(top + size)):
            for x in range(math.floor(left), math.ceil(left + size)):
                distance = math.dist((x + 0.5, y + 0.5), centre)
                here = pixels.at(x, y)
                if distance > radius + 1:
                    lighter = max(a - b for a, b in zip(here[:3], card[:3]))
                    darker = max(b - a for a, b in zip(here[:3], card[:3]))
                    self.assertLessEqual(lighter, 6, f"lit outside the bell's circle at {x},{y}: {here} over {card}")
                    self.assertLessEqual(darker, 40 if shadow else 6, f"outside the bell's circle at {x},{y}: {here}")
                    self.assertLessEqual(abs(here[3] - card[3]), 6, f"outside the bell's circle at {x},{y}: {here}")
                elif radius - 3.5 < distance < radius - 1.5 and y + 0.5 < centre[1] - radius / 2:
                    ring.append(here)
        for here in ring:
            self.assertLessEqual(max(abs(a - b) for a, b in zip(here, ring[0])), 8, f"the bell's ring: {ring}")


# The boxes of a page's texts and pictures inside the element that matches %s, as far as the window
# shows them whole.
TEXT_BOXES = """
    const shown = (box) => box.width > 0 && box.top >= 0 && box.bottom <= innerHeight && box.right <= innerWidth;
    return [...document.querySelectorAll(%s)]
      .filter((element) => element.tagName === 'IMG' || (!element.children.length && element.textContent.trim()))
      .map((element) => [element.textContent.trim() || element.alt, element.getBoundingClientRect()])
      .filter(([, box]) => shown(box))
      .map(([text, box]) => [text, [box.left, box.top, box.right, box.bottom].map(Math.round)]);"""


def contrast(pixels, box):
    """The span of lightness over a box of the picture: text or a picture on its ground has some."""
    left, top, right, bottom = box
    levels = [sum(pixels.at(x, y)[:3]) // 3 for y in range(top, bottom) for x in range(left, right)]
    return max(levels) - min(levels)


class AboutWindow(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_fitted_to_the_screen_by_the_window_manager_it_is_painted_whole(self):
        for theme, composited in (("light", False), ("dark", True)):
            with self.subTest(theme=theme, composited=composited), compositing(composited):
                with QevApp(data=settings_data({"theme": theme})) as app:
                    self.check_about(app, composited)

    def check_about(self, app, composited):
        wait_drawn(app, "main", "#app > *")
        app.invoke("main", "open_about_window")
        wait_drawn(app, "about", "#app .about-window")
        wait_until(lambda: app.window("about")["height"] < 800, message="the window fitted to the screen")
        # The page lays its boxes out in the fitted size only once it has been told of it.
        wait_until(lambda: app.eval("about", "return innerHeight") == app.window("about")["height"],
                   message="the page laid out in the fitted window")
        wait_until(lambda: active_window() == app.window("about")["xid"], message="the about window active")
        wait_until(lambda: app.eval("about", "return document.querySelector('.about-logo').complete"),
                   message="the picture loaded")
        app.eval("about", SETTLED)
        assert_painted_whole(self, app, "about", ".about-window *", composited)


def assert_painted_whole(test, app, label, texts, composited):
    """Every text and picture of the page that the window has room for shows in the window's pixels, in
    the window's whole size, frame after frame; with a compositor, its ground is nowhere see-through."""
    boxes = app.eval(label, TEXT_BOXES % json.dumps(texts))
    test.assertGreater(len(boxes), 10, "texts in the window")
    # The window stays painted: the page's later frames, each a few pixels, are drawn whole too.
    steady_pixels(app.window(label)["xid"])
    for frame in range(FRAMES + 2):
        window = app.window(label)
        pixels = WindowPixels(window["xid"])
        test.assertEqual((pixels.width, pixels.height), (window["width"], window["height"]))
        for text, box in boxes:
            test.assertGreater(contrast(pixels, box), 60, f"{text!r} at {box}, frame {frame}")
        if composited:
            alphas = {pixels.at(x, y)[3] for y in range(0, pixels.height, 4) for x in range(0, pixels.width, 4)}
            test.assertGreater(min(alphas), 128, f"the window's ground, nowhere see-through, frame {frame}")
        time.sleep(0.4)


@contextlib.contextmanager
def bottom_panel(height):
    """A dock along the screen's bottom edge that keeps `height` pixels for itself, as a desktop's panel
    does: the window manager takes them off the work area."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    x11.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    width, screen_height = 1280, 800
    panel = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), 0, screen_height - height, width,
                                    height, 0, 0, 0x808080)

    def atom(name):
        return x11.XInternAtom(display, name.encode(), 0)

    def set_longs(name, kind, values):
        data = (ctypes.c_long * len(values))(*values)
        x11.XChangeProperty(display, panel, atom(name), atom(kind), 32, 0, data, len(values))  # PropModeReplace

    set_longs("_NET_WM_WINDOW_TYPE", "ATOM", [atom("_NET_WM_WINDOW_TYPE_DOCK")])
    # left, right, top, bottom, then the start and end of each edge's part.
    set_longs("_NET_WM_STRUT_PARTIAL", "CARDINAL", [0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1])
    set_longs("_NET_WM_STRUT", "CARDINAL", [0, 0, 0, height])
    x11.XMapWindow(display, panel)
    x11.XFlush(display)

    def work_area_height():
        line = x_tool("xprop", "-root", "_NET_WORKAREA")
        return int(line.split("=")[1].split(",")[3]) if "=" in line else None

    def at_the_bottom():
        # The window manager places it as it places any window; a panel moves itself to its edge.
        x_tool("xdotool", "windowmove", str(panel), "0", str(screen_height - height))
        return f"Absolute upper-left Y:  {screen_height - height}\n" in x_tool("xwininfo", "-id", str(panel))

    try:
        wait_until(at_the_bottom, message="the panel at the bottom of the screen")
        wait_until(lambda: work_area_height() == screen_height - height, message="the work area above the panel")
        yield
    finally:
        x11.XCloseDisplay(display)  # takes the panel with it
        wait_until(lambda: work_area_height() == screen_height, message="the whole screen as the work area")


# The windows with a web process of their own: the page, its texts, and the window's size as it opens.
OWN_PROCESS_WINDOWS = {"notes": ("open_notes_window", "#app .notes-window", (780, 750)),
                       "settings": ("open_settings_window", "#app .settings-window", (620, 520))}
PANEL = 320  # leaves a work area of 480 pixels, less than either window's height

# A stripe above the whole page that crosses the window at a steady pace from the moment it is put
# in; answers that moment on the wall clock.
STRIPE = """
    const style = document.createElement('style');
    style.textContent = `
      @keyframes qev-crossing { from { %(start)s } to { %(end)s } }
      #qev-stripe { position: fixed; top: 0; left: 0; width: %(width)dpx; height: 100vh; z-index: 2147483647;
                    background: #ff00ff; animation: qev-crossing %(ms)dms linear forwards; }`;
    document.head.append(style);
    const stripe = document.createElement('div');
    stripe.id = 'qev-stripe';
    document.body.append(stripe);
    return Date.now();"""
STRIPE_WIDTH = 40
STRIPE_MS = 8000
STRIPE_LAG_MS = 1000  # how far behind the animation's time a busy machine may show a frame
# Where the stripe starts and ends, by the property that moves it: a transform or the layout.
STRIPE_MOVES = {"transform": ("transform: translateX(0)", "transform: translateX(%dpx)"),
                "left": ("left: 0", "left: %dpx")}


def stripe_place(pixels):
    """The left edge of the stripe across the window's middle row, or None where it is not drawn."""
    y = pixels.height // 2
    for x in range(pixels.width):
        if max(abs(a - b) for a, b in zip(pixels.at(x, y)[:3], (255, 0, 255))) <= 40:
            return x
    return None


def open_own_process_window(app, label):
    """Opens the window from the widget as its menu does and waits for its page; answers the page's
    selector."""
    command, page, _ = OWN_PROCESS_WINDOWS[label]
    wait_drawn(app, "main", "#app > *")
    app.invoke("main", command)
    wait_drawn(app, label, page)
    return page


class NotesAndSettingsWindows(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_are_painted_whole_at_their_size_and_fitted_to_a_smaller_work_area(self):
        # window, theme, compositor, a panel at the bottom of the screen
        cases = (("notes", "light", False, False), ("notes", "dark", True, True),
                 ("settings", "dark", False, True), ("settings", "light", True, False))
        for label, theme, composited, panel in cases:
            with (self.subTest(label, theme=theme, composited=composited, panel=panel), compositing(composited),
                  bottom_panel(PANEL) if panel else contextlib.nullcontext(),
                  QevApp(data=settings_data({"theme": theme})) as app):
                self.check_window(app, label, composited, panel)

    def test_resized_by_the_window_manager_once_shown_are_painted_whole_at_each_size(self):
        # window, theme, compositor, the sizes the window manager gives it in turn
        cases = (("notes", "light", False, ((600, 480), (900, 740))),
                 ("notes", "dark", True, ((900, 740), (600, 480))),
                 ("settings", "dark", False, ((480, 400), (760, 640))),
                 ("settings", "light", True, ((760, 640), (480, 400))))
        for label, theme, composited, sizes in cases:
            with (self.subTest(label, theme=theme, composited=composited, sizes=sizes), compositing(composited),
                  QevApp(data=settings_data({"theme": theme})) as app):
                page = open_own_process_window(app, label)
                xid = app.window(label)["xid"]
                # A tiling window manager sizes windows by its own layout, whatever size they ask for;
                # openbox does so once the window's size hints are gone.
                x_tool("xprop", "-id", str(xid), "-remove", "WM_NORMAL_HINTS")
                for width, height in sizes:
                    x_tool("xdotool", "windowsize", str(xid), str(width), str(height))
                    wait_until(lambda: (app.window(label)["width"], app.window(label)["height"]) == (width, height),
                               message=f"the window at {width} x {height}")
                    wait_until(lambda: app.eval(label, "return [innerWidth, innerHeight]") == [width, height],
                               message=f"the page laid out at {width} x {height}")
                    app.eval(label, SETTLED)
                    assert_painted_whole(self, app, label, page + " *", composited)
                    self.assert_as_painted_afresh(app, label, xid)

    def assert_as_painted_afresh(self, app, label, xid):
        """The picture left by the resize is the one the window paints when mapped again: no strip of
        an earlier size, nothing left unpainted."""
        # Away from the page: mapped again, the window may come up under the pointer, which lights what
        # it hovers.
        x_tool("xdotool", "mousemove", "0", "0")
        resized = steady_pixels(xid)
        x_tool("xdotool", "windowunmap", "--sync", str(xid))
        x_tool("xdotool", "windowmap", "--sync", str(xid))
        x_tool("xdotool", "windowactivate", "--sync", str(xid))
        wait_until(lambda: active_window() == xid, message=f"the {label} window active again")
        # Mapped again, the page's overlay scrollbar shows for a moment, then fades as it does at
        # rest; a text caret may blink meanwhile.
        wait_until(lambda: WindowPixels(xid).differing(resized) <= 60, timeout=15,
                   message=f"the {label} window at {resized.width} x {resized.height} as painted afresh")

    def test_an_animation_from_their_first_frames_on_screen_moves_frame_after_frame(self):
        # window, compositor, the property the animation moves
        cases = (("notes", False, "transform"), ("notes", True, "left"),
                 ("settings", False, "left"), ("settings", True, "transform"))
        for label, composited, moved in cases:
            with (self.subTest(label, composited=composited, moved=moved), compositing(composited),
                  QevApp() as app):
                wait_drawn(app, "main", "#app > *")
                app.invoke("main", OWN_PROCESS_WINDOWS[label][0])
                app.wait_for_page(label)
                width = app.window(label)["width"]
                distance = width - 2 * STRIPE_WIDTH
                start, end = STRIPE_MOVES[moved]
                began = app.eval(label, STRIPE % {"start": start, "end": end % distance, "width": STRIPE_WIDTH,
                                                  "ms": STRIPE_MS})
                self.check_stripe_runs(app.window(label)["xid"], began, distance / STRIPE_MS)

    def check_stripe_runs(self, xid, began, speed):
        """The stripe is on screen from the first picture on and moves in each one, as far as the time
        since it began takes it (a frame or so behind, never ahead)."""
        places = []
        for frame in range(FRAMES + 3):
            before = now_ms()
            pixels = WindowPixels(xid)
            after = now_ms()
            place = stripe_place(pixels)
            self.assertIsNotNone(place, f"the stripe in frame {frame}")
            self.assertLessEqual(place, (after - began) * speed + 2, f"frame {frame} ahead of the animation")
            self.assertGreaterEqual(place, (before - began - STRIPE_LAG_MS) * speed, f"frame {frame} held back")
            places.append(place)
            time.sleep(0.25)
        self.assertEqual(places, sorted(set(places)), "the stripe moved in every frame")

    def check_window(self, app, label, composited, panel):
        page, size = open_own_process_window(app, label), OWN_PROCESS_WINDOWS[label][2]
        if panel:
            wait_until(lambda: app.window(label)["height"] < 800 - PANEL, message="the window fitted to the work area")
        else:
            self.assertEqual((app.window(label)["width"], app.window(label)["height"]), size)
        wait_until(lambda: app.eval(label, "return [innerWidth, innerHeight]") ==
                   [app.window(label)["width"], app.window(label)["height"]], message="the page laid out in the window")
        wait_until(lambda: active_window() == app.window(label)["xid"], message=f"the {label} window active")
        app.eval(label, SETTLED)
        assert_painted_whole(self, app, label, page + " *", composited)


if __name__ == "__main__":
    unittest.main()
