"""Many page calls and many starts: answers of every size from several windows at once come back
whole and once, and the program stays up."""

import json
import time
import unittest

from harness import QevApp, settings_data, wait_until

WINDOWS = ["main", "widget-2", "widget-3"]
SAVED_WIDGETS = {"widgets": {"widget-2": {"windowPosition": {"x": 300, "y": 40}},
                             "widget-3": {"windowPosition": {"x": 600, "y": 40}}}}
BLOB = 100_000

# Each window runs its share at once. Every tenth call answers the whole settings (over 100 KB),
# some echo a long value back, the rest are short. A wrong or missing answer counts as bad.
CALL_LOOP = """
const share = %d, label = %s, blob = 'b'.repeat(%d), version = await window.__QEV_BRIDGE__.invoke('plugin:app|version');
window.__soak = {settled: 0, bad: [], finished: false};
(async () => {
  const bridge = window.__QEV_BRIDGE__;
  const check = (ok, what) => { if (!ok && window.__soak.bad.length < 5) window.__soak.bad.push(what); };
  for (let i = 0; i < share; i++) {
    try {
      if (i %% 10 === 0) {
        const settings = await bridge.invoke('load_app_settings');
        check(settings.blob === blob, 'load ' + i);
      } else if (i %% 101 === 0) {
        const echo = 'é' + label + 'x'.repeat(1000 * (i %% 100));
        const settings = await bridge.invoke('update_app_settings', {patch: {['echo-' + label]: echo}});
        check(settings['echo-' + label] === echo && settings.blob === blob, 'update ' + i);
      } else {
        check(await bridge.invoke('plugin:app|version') === version, 'version ' + i);
      }
    } catch (error) {
      check(false, i + ': ' + error);
    }
    window.__soak.settled++;
  }
  window.__soak.finished = true;
})();
return version"""


class Soak(unittest.TestCase):
    def test_twenty_thousand_mixed_calls_from_three_windows_at_once(self):
        share = 6_667
        settings = dict(SAVED_WIDGETS, blob="b" * BLOB)
        with QevApp(data=settings_data(settings)) as app:
            for label in WINDOWS:
                app.wait_for_page(label)
            states = {}
            try:
                for label in WINDOWS:
                    self.assertRegex(app.eval(label, CALL_LOOP % (share, json.dumps(label), BLOB)), r"^\d+\.\d+\.\d+")
                deadline = time.monotonic() + 400
                while time.monotonic() < deadline:
                    states = {label: app.eval(label, "return window.__soak") for label in WINDOWS}
                    if all(state["finished"] for state in states.values()):
                        break
                    time.sleep(0.5)
            except (AssertionError, OSError) as error:  # the control channel closes with the program
                settled = sum(state["settled"] for state in states.values())
                self.fail(f"the program ended after about {settled} calls ({app.process.poll()}): {error}")
            for label, state in states.items():
                # Every call settled, each with its own answer unchanged.
                self.assertEqual((state["settled"], state["bad"], state["finished"]), (share, [], True), label)
            self.assertIsNone(app.process.poll())
            self.assertEqual(json.loads(app.read_data("settings.json"))["settings"]["blob"], "b" * BLOB)

    def test_three_windows_starting_together_twenty_times(self):
        for start in range(20):
            with self.subTest(start=start), QevApp(data=settings_data(SAVED_WIDGETS)) as app:
                for label in WINDOWS:
                    app.wait_for_page(label)
                for label in WINDOWS:
                    ok, settings = app.invoke(label, "load_app_settings")
                    self.assertTrue(ok, settings)
                    self.assertLessEqual({"widget-2", "widget-3"}, set(settings["widgets"]))
                self.assertIsNone(app.process.poll(), app.stderr_text())


if __name__ == "__main__":
    unittest.main()
