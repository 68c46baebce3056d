"""Widgets on a screen that changes while the program runs: a lowered resolution, or a smaller work area,
brings every widget it left partly off screen back inside, locked or not, and stores the new places; a
widget the smaller screen still holds, a screen that grows again and a held button move nothing. Without
a window manager and under openbox, which moves windows on such a change too, but only part of them
back onto the screen."""

import json
import re
import subprocess
import time
import unittest

from harness import DesktopTestCase, QevApp, settings_data, start_window_manager, wait_until, x_tool

FULL = (1280, 800)  # the test display's size (tests/window/CMakeLists.txt)
SMALL = (800, 600)
# A mode Xvfb does not list by itself: 800x600 at 60 Hz.
SMALL_MODELINE = ["40", "800", "840", "968", "1056", "600", "601", "605", "628"]

# The day card 10 px from the right edge, the compact bar (locked) 10 px from the bottom, and a day card
# that 800x600 still holds.
SETTINGS = {"widgets": {
    "main": {"layout": "day", "windowPosition": {"x": 1010, "y": 200}},
    "widget-2": {"layout": "compact", "windowPosition": {"x": 300, "y": 740}, "locked": True},
    "widget-3": {"layout": "day", "windowPosition": {"x": 40, "y": 40}},
}}
SETTINGS["windowPosition"] = SETTINGS["widgets"]["main"]["windowPosition"]
# Where a start on 800x600 puts them: the day card 260 x 340, the bar 380 x 50.
BROUGHT_BACK = {"main": (540, 200), "widget-2": (300, 550), "widget-3": (40, 40)}
# Longer than the shell's wait for a change to settle and the page's save after a move, together.
QUIET = 1.5
NOTES_SIZE = (780, 750)  # what the notes window asks for


def set_screen(size):
    """Gives the display's one output a mode of `size`, as a lowered resolution or a smaller monitor does."""
    listing = x_tool("xrandr")
    output = re.search(r"^(\S+) connected", listing, re.M).group(1)
    mode = "%dx%d" % size
    if not re.search(rf"^\s+{mode}\s", listing, re.M):
        subprocess.run(["xrandr", "--newmode", mode, *SMALL_MODELINE], check=True, capture_output=True)
        subprocess.run(["xrandr", "--addmode", output, mode], check=True, capture_output=True)
    subprocess.run(["xrandr", "--output", output, "--mode", mode, "--fb", mode], check=True, capture_output=True)
    wait_until(lambda: f"current {size[0]} x {size[1]}" in x_tool("xrandr"), message=f"the screen at {mode}")


class ScreenChanges(DesktopTestCase):
    def setUp(self):
        self.addCleanup(set_screen, FULL)
        self.app = QevApp(data=settings_data(SETTINGS))
        self.addCleanup(self.app.close)
        for label, position in SETTINGS["widgets"].items():
            self.app.wait_for_widget(label)
            self.wait_at(label, tuple(position["windowPosition"].values()))
        time.sleep(QUIET)  # the start-up's own saves are done

    def place(self, label):
        window = self.app.window(label)
        return window["x"], window["y"]

    def wait_at(self, label, position):
        wait_until(lambda: self.place(label) == position, message=f"{label} at {position}")

    def stored_places(self):
        settings = json.loads(self.app.read_data("settings.json"))["settings"]
        places = {label: (entry["windowPosition"]["x"], entry["windowPosition"]["y"])
                  for label, entry in settings["widgets"].items()}
        return places, settings

    def test_a_smaller_screen_brings_widgets_back_and_a_larger_one_leaves_them(self):
        set_screen(SMALL)
        for label, position in BROUGHT_BACK.items():
            self.wait_at(label, position)
        wait_until(lambda: self.stored_places()[0] == BROUGHT_BACK, message="the new places stored")
        places, settings = self.stored_places()
        self.assertEqual(settings["windowPosition"], {"x": 540, "y": 200})
        self.assertTrue(settings["widgets"]["widget-2"]["locked"])
        self.assertEqual(self.place("widget-3"), (40, 40))

        set_screen(FULL)
        time.sleep(QUIET)
        self.assertEqual({label: self.place(label) for label in BROUGHT_BACK}, BROUGHT_BACK)
        self.assertEqual(self.stored_places()[0], BROUGHT_BACK)

    def open_notes(self):
        self.app.invoke("main", "open_notes_window")
        self.app.wait_for_page("notes")
        self.wait_notes_at_own_size()

    def wait_notes_at_own_size(self):
        wait_until(lambda: self.notes_size() == NOTES_SIZE, message="the notes window at its own size")

    def notes_size(self):
        window = self.app.window("notes")
        return window["width"], window["height"]

    def wait_notes_inside(self, width, height):
        def inside():
            window = self.app.window("notes")
            return (window["x"] >= 0 and window["y"] >= 0 and window["x"] + window["width"] <= width
                    and window["y"] + window["height"] <= height)
        wait_until(inside, message=f"the notes window inside {width} x {height}")

    def test_an_open_notes_window_fits_a_smaller_screen_and_grows_back_on_a_larger_one(self):
        self.open_notes()
        set_screen(SMALL)
        self.wait_notes_inside(*SMALL)
        set_screen(FULL)
        self.wait_notes_at_own_size()
        self.wait_notes_inside(*FULL)

    def test_a_widget_is_not_moved_while_the_button_is_held(self):
        x_tool("xdotool", "mousemove", "--sync", "5", "5", "mousedown", "1")
        self.addCleanup(x_tool, "xdotool", "mouseup", "1")
        set_screen(SMALL)
        time.sleep(QUIET)
        # openbox, for one, moves it part way back by itself; the program leaves it there meanwhile.
        self.assertGreater(self.place("main")[0], BROUGHT_BACK["main"][0])
        x_tool("xdotool", "mouseup", "1")
        self.wait_at("main", BROUGHT_BACK["main"])
        wait_until(lambda: self.stored_places()[0]["main"] == BROUGHT_BACK["main"], message="main's place stored")



def set_work_area(width, height):
    """Sets every desktop's work area as a window manager does when a panel takes the rest."""
    desktops = int(re.search(r"= (\d+)", x_tool("xprop", "-root", "_NET_NUMBER_OF_DESKTOPS")).group(1))
    area = ",".join([f"0,0,{width},{height}"] * desktops)
    subprocess.run(["xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", area], check=True)


class ScreenChangesUnderOpenbox(ScreenChanges):
    desktop = (start_window_manager,)

    def test_a_smaller_work_area_brings_the_bar_back_above_it(self):
        self.addCleanup(set_work_area, *FULL)
        set_work_area(1280, 700)
        self.wait_at("widget-2", (300, 650))
        wait_until(lambda: self.stored_places()[0]["widget-2"] == (300, 650), message="the bar's place stored")
        self.assertEqual(self.place("main"), (1010, 200))
        self.assertEqual(self.place("widget-3"), (40, 40))

    def test_an_open_notes_window_fits_a_smaller_work_area_and_grows_back(self):
        self.addCleanup(set_work_area, *FULL)
        self.open_notes()
        set_work_area(1280, 700)
        self.wait_notes_inside(1280, 700)
        set_work_area(*FULL)
        self.wait_notes_at_own_size()


if __name__ == "__main__":
    unittest.main()
