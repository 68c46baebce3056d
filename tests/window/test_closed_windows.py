"""A window that closes gives back what its page held in the shell: its web view, its content
manager and the script contexts of the messages it sent, answered or not."""

import unittest

from harness import QevApp, settings_data, wait_until

# Each closes its window in its own way, with a call still waiting where it can have one; a moment after
# the request has answered, since a page in a web process of its own can answer nothing once it is
# closed, and the answer may still be on its way.
PLAIN_CLOSE = ("a plain close",
               "setTimeout(() => void window.__QEV_BRIDGE__.invoke('plugin:window|close'), 100); return true")
CLOSE_DURING_RESIZE = (
    "a close during a resize it waits for",
    "setTimeout(() => { void window.__QEV_BRIDGE__.invoke('resize_widget', {layout: 'compact'}).catch(() => {});"
    "void window.__QEV_BRIDGE__.invoke('plugin:window|close'); }, 100); return true")
# (label, opening command, its arguments, closings): the resize only for a widget, the one kind granted it.
WINDOWS = (
    ("notes", "open_notes_window", None, (PLAIN_CLOSE,)),
    ("settings", "open_settings_window", None, (PLAIN_CLOSE,)),
    ("widget-2", "open_widget_window", {"label": "widget-2"}, (PLAIN_CLOSE, CLOSE_DURING_RESIZE)),
)

class ClosedWindowsGiveBack(unittest.TestCase):
    def test_opened_and_closed_windows_leave_only_the_widget_alive(self):
        with QevApp(data=settings_data({"layout": "day"})) as app:
            app.wait_for_widget("main")
            only_widget = {"views": 1, "contentManagers": 1, "pendingAnswers": 0}
            wait_until(lambda: app.request(op="live")["result"] == only_widget, message="the widget alone")
            for _ in range(3):
                for label, command, args, closings in WINDOWS:
                    for how, close in closings:
                        with self.subTest(window=label, closing=how):
                            app.invoke("main", command, args)
                            app.wait_for_page(label)
                            self.assertEqual(app.request(op="live")["result"]["views"], 2)
                            app.eval(label, close)
                            wait_until(lambda: app.window(label) is None, message=f"{label} closed")
                            wait_until(lambda: app.request(op="live")["result"] == only_widget,
                                       message=f"what {label} held given back")


if __name__ == "__main__":
    unittest.main()
