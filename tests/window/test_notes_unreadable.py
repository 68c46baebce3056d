"""A notes.json the store cannot open, in the notes window: the page drawn behind its alert, the list and
the detail panel naming the file instead of showing an empty list, "+ Thêm" refused at once, and the
file's bytes left as they are."""

import os
import unittest

from harness import DesktopTestCase, QevApp, start_window_manager, wait_until
from page_state import DRAWN, WindowPixels, answer_alert, click, wait_drawn

CONTENT = b'{"notes": {"id": "a", "title": "A"}}'
UNSAVED = "Ghi chú sẽ không được lưu cho đến khi file này được chuyển đi nơi khác hoặc được sửa lại."
# The texts of the count line, the list and the empty detail panel, one per element without children.
SAID = """
    const lines = (element) => element.children.length ? [...element.children].flatMap(lines)
                                                        : [element.textContent.trim()];
    return ['[data-notes-count]', '[data-notes-list]', '[data-notes-empty]']
      .map((selector) => lines(document.querySelector(selector)));"""


def dark_share(pixels):
    """The share of the window's pixels darker than mid grey: the dark theme's page, where a web view
    that has drawn nothing yet is white."""
    dark = sum(1 for y in range(0, pixels.height, 5) for x in range(0, pixels.width, 5)
               if sum(pixels.at(x, y)[:3]) < 3 * 128)
    return dark / (len(range(0, pixels.height, 5)) * len(range(0, pixels.width, 5)))


class UnreadableNotesFile(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_the_window_names_the_file_behind_and_after_its_alert_and_stores_nothing(self):
        app = QevApp(data={"notes.json": CONTENT, "settings.json": '{"settings": {"theme": "dark"}}'})
        self.addCleanup(app.close)
        wait_drawn(app, "main", DRAWN["widget"])
        self.assertEqual(app.invoke("main", "open_notes_window"), (True, None))
        app.wait_for_window("notes")

        # The alert holds the page's script: what the window shows meanwhile is what was drawn before it.
        box = wait_until(lambda: app.request(op="dialog", label="notes")["result"], message="the alert")
        told = box["message"]
        headline, problem, unsaved = told.split("\n")
        self.assertEqual((box["kind"], headline, unsaved), ("alert", "Không mở được file ghi chú.", UNSAVED))
        self.assertTrue(problem.startswith(os.path.join(app.data_dir, "notes.json") + ": "), problem)
        self.assertIn("`notes` does not hold a list", problem)
        xid = app.window("notes")["xid"]
        wait_until(lambda: dark_share(WindowPixels(xid)) > 0.8, message="the page drawn behind the alert")
        answer_alert(app, "notes")

        wait_drawn(app, "notes", "#app .notes-window")
        self.assertEqual(app.eval("notes", SAID), [
            ["Không mở được file ghi chú"],
            ["Không mở được file ghi chú.", problem],
            ["⚠️", "Không mở được file ghi chú.", problem, UNSAVED],
        ])
        click(app, "notes", '[data-action="add-note"]')
        self.assertEqual(answer_alert(app, "notes")["message"], told)
        self.assertFalse(app.eval("notes", "return !!document.querySelector('[data-note-form]')"))
        self.assertEqual(app.read_data("notes.json"), CONTENT)
        app.fire("main", "await window.__QEV_BRIDGE__.invoke('exit_app'); return true")
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.read_data("notes.json"), CONTENT)


if __name__ == "__main__":
    unittest.main()
