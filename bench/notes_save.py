#!/usr/bin/env python3
"""Saving 10 000 notes in the real program: the time a page waits for replaceAllNotes of 10 000 notes
and for one addNote beside 10 000 others (the add sends the one note; each answers once the store's
thread has written the file atomically), and the size of notes.json.

    python3 bench/notes_save.py [--build build-test] [--runs 5] [--count 10000]

Needs a build with the test control channel (-DQEV_TEST_CONTROL=ON); without a display the script
runs itself under xvfb-run and dbus-run-session. Temporary HOME and XDG folders, as the tests use.
"""

import argparse
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))

from virtual_display import rerun_without_display  # noqa: E402

PAGE_RUN = """
const link = [...document.querySelectorAll('link[rel=modulepreload], script[type=module]')]
  .map((node) => node.href || node.src).find((url) => url.includes('note-occurrences'));
const notes = await import(link);
await notes.loadNotes();
const repeats = ['none', 'yearly', 'monthly', 'weekly'];
const list = Array.from({ length: COUNT }, (_, i) => ({
  id: crypto.randomUUID(), title: `Ghi chú số ${i}`, anchor: i % 2 ? 'lunar' : 'solar',
  date: { day: 1 + (i % 28), month: 1 + (i % 12), year: 2020 + (i % 10) }, repeat: repeats[i % 4],
  category: 'personal', icon: '📝', color: '#2196F3', body: 'Nội dung '.repeat(i % 5),
  remind: { enabled: i % 3 === 0, daysBefore: i % 4, timeOfDay: '08:00', notified: { '2025-03-10': true } },
}));
const log = console.log;
console.log = () => {};
try {
  let start = performance.now();
  await notes.replaceAllNotes(list);
  const replaceMs = performance.now() - start;
  start = performance.now();
  await notes.addNote({ id: 'one-more', title: 'Một ghi chú nữa' });
  const addMs = performance.now() - start;
  return { replaceMs, addMs, count: notes.getNotes().length };
} finally { console.log = log; }
"""


def run_once(count):
    from harness import QevApp

    with QevApp() as app:
        app.wait_for_page("main")
        ok, answer = app.invoke("main", "open_notes_window")
        assert ok, answer
        app.wait_for_page("notes")
        result = app.eval("notes", PAGE_RUN.replace("COUNT", str(count)))
        result["bytes"] = len(app.read_data("notes.json"))
        return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build-test"), help="the CMake build folder")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--count", type=int, default=10_000)
    options = parser.parse_args()

    rerun_without_display(__file__)

    os.environ["QEV_BINARY"] = os.path.abspath(os.path.join(options.build, "qev-calendar"))
    runs = [run_once(options.count) for _ in range(options.runs)]
    for key, label in (("replaceMs", f"replaceAllNotes of {options.count:,} notes"),
                       ("addMs", f"addNote beside {options.count:,} notes")):
        values = [run[key] for run in runs]
        print(f"{label}: median {statistics.median(values):.0f} ms, best {min(values):.0f} ms "
              f"over {len(values)} runs")
    print(f"notes.json: {runs[0]['bytes']:,} bytes for {runs[0]['count']:,} notes")
    print(json.dumps(runs) if os.environ.get("QEV_BENCH_ROUNDS") else "", end="")


if __name__ == "__main__":
    main()
