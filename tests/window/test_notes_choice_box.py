"""The restore's choice box ("Nhập ghi chú") as the real engine lays it out in the notes window, in the
light and the dark theme: every button holds its label on one line inside its pill."""

import json
import os
import unittest

from harness import DesktopTestCase, QevApp, settings_data, start_window_manager, wait_until
from page_state import DRAWN, wait_drawn
from test_notes_backup import choose_file, file_dialog, press

LABELS = ["Merge - Giữ note cũ, thêm/cập nhật note mới", "Replace - Xoá hết, nhập file mới", "Huỷ"]
BACKUP = {"schemaVersion": 1, "exportedAt": 1, "app": "qev-calendar",
          "notes": [{"id": "n1", "title": "Họp", "anchor": "solar", "date": {"day": 2, "month": 1, "year": 2025},
                     "createdAt": 1, "updatedAt": 2}]}

# Each button's label, the lines its text takes, whether the text stays inside the button's box, and
# whether the button scrolls (its content larger than its box); the box itself against the window.
BUTTON_FACTS = """
    const inside = (inner, outer) => inner.left >= outer.left && inner.right <= outer.right &&
                                     inner.top >= outer.top && inner.bottom <= outer.bottom;
    const buttons = [...document.querySelectorAll('.notes-modal-actions > button')].map((button) => {
      const text = document.createRange();
      text.selectNodeContents(button);
      const lines = new Set([...text.getClientRects()].map((rect) => Math.round(rect.top)));
      return {
        label: button.textContent,
        lines: lines.size,
        inside: inside(text.getBoundingClientRect(), button.getBoundingClientRect()),
        scrolls: button.scrollWidth > button.clientWidth || button.scrollHeight > button.clientHeight,
      };
    });
    const box = document.querySelector('.notes-modal').getBoundingClientRect();
    return { buttons, boxInWindow: box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
             window: [innerWidth, innerHeight], theme: document.documentElement.dataset.theme };"""


class RestoreChoiceBox(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_every_button_holds_its_label_on_one_line_in_both_themes(self):
        for theme in ("light", "dark"):
            with self.subTest(theme), QevApp(data=settings_data({"theme": theme})) as app:
                backup = os.path.join(app.root, "backup.json")
                with open(backup, "w", encoding="utf-8") as file:
                    json.dump(BACKUP, file)
                wait_drawn(app, "main", DRAWN["widget"])
                self.assertEqual(app.invoke("main", "open_notes_window"), (True, None))
                wait_drawn(app, "notes", "#app .notes-window")
                press(app, "notes", "import-notes")
                file_dialog(app, "notes")
                choose_file(app, "notes", backup)
                wait_until(lambda: app.try_eval("notes", "await document.fonts.ready; "
                                                         "return !!document.querySelector('.notes-modal')"),
                           message="the choice box")
                facts = app.eval("notes", BUTTON_FACTS)
                self.assertEqual((facts["theme"], facts["window"]), (theme, [780, 750]))
                self.assertEqual(facts["buttons"], [{"label": label, "lines": 1, "inside": True, "scrolls": False}
                                                    for label in LABELS])
                self.assertTrue(facts["boxInWindow"])


if __name__ == "__main__":
    unittest.main()
