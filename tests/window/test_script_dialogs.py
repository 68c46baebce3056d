"""A page's alert, confirmation and prompt boxes come up as the desktop's own modal dialogs over the
page's window, hold the page's script until answered, and give the page the answer."""

import json
import unittest

from harness import DesktopTestCase, QevApp, start_window_manager, wait_until, x_tool
from page_state import DRAWN, wait_drawn


class ScriptDialogs(DesktopTestCase):
    desktop = (start_window_manager,)

    def test_each_box_is_a_modal_dialog_over_its_window_and_answers_the_page(self):
        app = QevApp()
        self.addCleanup(app.close)
        wait_drawn(app, "main", DRAWN["widget"])
        main = app.window("main")["xid"]
        # kind, message, accept, the prompt's text, what the page gets
        cases = (
            ("alert", "Đã lưu <b>ghi chú</b>.", True, None, None),
            ("confirm", "Xoá ghi chú này?", True, None, True),
            ("confirm", "Xoá ghi chú này?", False, None, False),
            ("prompt", "Tên?", True, "Giỗ ông", "Giỗ ông"),
            ("prompt", "Tên?", False, "bỏ", None),
        )
        for kind, message, accept, text, expected in cases:
            with self.subTest(kind=kind, accept=accept):
                # The box stops the page's script, so it comes up after this request has answered; WebKit
                # hands the shell a box before an answer the page sent just ahead of it, hence the pause.
                app.eval("main", f"""window.__qevAnswer = 'waiting';
                    setTimeout(() => {{ window.__qevAnswer = {kind}({json.dumps(message)}); }}, 300); return true""")
                dialog = wait_until(lambda: app.request(op="dialog", label="main")["result"], message="the box")
                self.assertEqual(dialog, {"kind": kind, "message": message, "title": "QEV Dovuzova",
                                          "modal": True, "visible": True, "transientFor": main})
                # The window manager has it as a window of its own, standing for the widget.
                # Mapped by the window manager a moment after the program shows it.
                dialogs = wait_until(lambda: [line for line in x_tool("xdotool", "search", "--onlyvisible", "--name",
                                                                      "^QEV Dovuzova$").split() if int(line) != main],
                                     message="the box on screen")
                self.assertEqual(len(dialogs), 1)
                self.assertIn(hex(main)[2:], x_tool("xprop", "-id", dialogs[0], "WM_TRANSIENT_FOR").lower())
                self.assertEqual(app.request(op="windows")["ok"], True)

                answer = {"op": "dialog_answer", "label": "main", "accept": accept}
                if text is not None:
                    answer["text"] = text
                self.assertEqual(app.request(**answer), {"ok": True, "result": None})
                wait_until(lambda: app.eval("main", "return window.__qevAnswer") != "waiting", message="the answer")
                self.assertEqual(app.eval("main", "return window.__qevAnswer ?? null"), expected)
                self.assertIsNone(app.request(op="dialog", label="main")["result"])


if __name__ == "__main__":
    unittest.main()
