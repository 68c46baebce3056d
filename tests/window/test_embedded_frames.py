"""Frames inside a program page reach no command: neither a page of another origin served from the
loopback interface, nor a data: document, nor an about:blank frame the page fills, whether they post to the shell's port as the bridge does or
forge what it adds."""

import http.server
import json
import threading
import unittest
import urllib.parse

from harness import VERSION, QevApp

# Run inside the frame: every call it can make, answered back to the top page.
FRAME_SCRIPT = """
const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qev;
const calls = [
  { cmd: 'load_app_settings', args: '{}' },
  { cmd: 'update_app_settings', args: JSON.stringify({ patch: { theme: 'dark' } }) },
  { cmd: 'plugin:app|version', args: '{}' },
  { cmd: 'plugin:store|load', args: JSON.stringify({ path: 'notes.json', defaults: {}, autoSave: 100 }) },
  { cmd: 'qev:drag', args: '{}' },
  { frameKey: 'guessed', message: { cmd: 'load_app_settings', args: '{}' } },
];
Promise.all(calls.map((call) => port
  ? port.postMessage(call).then((value) => [true, value], (error) => [false, String(error.message ?? error)])
  : Promise.resolve(['no port']))).then((answers) => parent.postMessage({ qevFrame: answers }, '*'));
"""

REFUSED = [
    [False, "Command load_app_settings not allowed by ACL"],
    [False, "Command update_app_settings not allowed by ACL"],
    [False, "Command plugin:app|version not allowed by ACL"],
    [False, "Command plugin:store|load not allowed by ACL"],
    [False, "Command qev:drag not allowed by ACL"],
    [False, "Command  not allowed by ACL"],
]

EMBED = """
const frame = document.createElement('iframe');
const source = %s;
if (source) frame.src = source;
const answered = new Promise((resolve) => {
  addEventListener('message', function heard(event) {
    if (!event.data || !event.data.qevFrame) return;
    removeEventListener('message', heard);
    resolve(event.data.qevFrame);
  });
});
document.body.appendChild(frame);
// An about:blank frame runs what its page gives it, in its own window.
if (!source) frame.contentWindow.eval(%s);
const answers = await Promise.race([answered, new Promise((resolve) => setTimeout(() => resolve('no answer'), 15000))]);
frame.remove();
return answers;"""


class FramePage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = f"<!doctype html><script>{FRAME_SCRIPT}</script>".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class FramesInsideAPage(unittest.TestCase):
    def test_no_frame_calls_a_command(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FramePage)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        app = QevApp()
        self.addCleanup(app.close)
        app.wait_for_page("main")

        frames = (
            ("a page of the loopback interface", f"http://127.0.0.1:{server.server_address[1]}/frame.html"),
            ("a data: document", "data:text/html," + urllib.parse.quote(f"<script>{FRAME_SCRIPT}</script>")),
            ("an about:blank frame", None),
        )
        for name, source in frames:
            with self.subTest(name):
                self.assertEqual(app.eval("main", EMBED % (json.dumps(source), json.dumps(FRAME_SCRIPT))), REFUSED)
        ok, settings = app.invoke("main", "load_app_settings")
        self.assertTrue(ok, settings)
        self.assertNotEqual(settings.get("theme"), "dark", "a frame changed the settings")
        # The page itself keeps every right, through the bridge and past it.
        self.assertEqual(app.invoke("main", "plugin:app|version"), (True, VERSION))
        self.assertEqual(app.eval("main", """return JSON.parse(await window.webkit.messageHandlers.qev.postMessage(
                                                 { cmd: 'plugin:app|version', args: '{}' }))"""), VERSION)


if __name__ == "__main__":
    unittest.main()
