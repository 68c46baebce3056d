#!/usr/bin/env python3
"""How the notes actions grow with the number of notes, in the real program: each action timed with 1,
1 000 and 10 000 notes (half of them lunar, repeats mixed) and printed as a ratio to the same action
with one note, min / median / max over interleaved rounds.

    python3 bench/notes_scale.py [--build build-test] [--rounds 3] [--counts 1,1000,10000]
                                 [--merge-rounds 1] [--bulk-merge 50000] [--refused-merge 100000]
                                 [--shell-memory 1,10000,50000]

Needs a build with the test control channel (-DQEV_TEST_CONTROL=ON); without a display the script
runs itself under xvfb-run and dbus-run-session, with openbox for the widget's context menu. Each
round starts the program once per count, with fresh temporary HOME and XDG folders (but one Mesa
shader cache for all runs, as a user's cache folder keeps it, filled by a first run that is not
counted), and the counts take turns in a different order every round, so a machine that grows busier
weighs on all of them.

The actions:
- start-up: from exec to the widget's page drawn and free to answer (its start-up task done); and to
  the widget drawn with its notes' marks, which with many notes come after its first drawing;
- notes window: "Quản lý ghi chú" chosen in the widget's context menu, to the list drawn with the
  notes loaded (the page no longer busy, their count shown);
- search keystroke: a letter typed into the search box that every note matches, to the next frame
  (the median of five, after one not counted: a window just opened draws its first frames late),
  once the window shows its notes and their count; and the same again
  once the window has been open for a while, after its web process has checked its memory (every
  10 s) and done what its memory limit asks, which the first keystrokes may come before;
- form save: "Sửa", a new title, "Lưu", to the saved note's view drawn;
- updateNote alone: the store client's call, awaited;
- durable write: notes.json's bytes as they stand written to a new file beside it, synced, renamed over
  a copy of it and the folder synced (the median of five), the disk's part of any change; a change is
  then printed as a ratio to one note's change plus this write of the larger file;
- month step: the widget's "›" in the month layout, to the next frame;
- widget reload: a save through the form, from the change stored in the notes window to the widget
  holding it and having drawn it (the `notes-changed` that the page sends, and the widget's answer);
- merge: a backup of 30 notes of 900 kB each merged into the notes (the last action of a round: it
  leaves 27 MB in the store, which with 10 000 notes stays under the store's 32 MiB). Only the first
  `--merge-rounds` rounds take it: it is slow.

`--bulk-merge N` (0: none) then times, once, a backup of N notes like the ones above merged through
"Phục hồi" into an empty store, to the alert that tells the count, and prints it in seconds: what a
user's first restore of a large backup costs.

`--refused-merge N` (0: none) times, once, a backup of N small notes (no body, no reminder; the
first thousand of them newer copies of notes held) merged through "Phục hồi" into 10 000 notes
(`--refused-merge-into`), whose result would pass the store's 32 MiB limit: from "Merge" to the
alert that refuses it, and the program's peak resident memory on the way (the sum over its
processes of each one's peak), beside what the backup takes parsed in a notes window's web process
(the program's rise as the page parses the file's text, in a program started for that alone: in
the measured one, the heap that the restore left free would take it in part).

`--shell-memory COUNTS` (none by default) starts the program with each count of notes and, once
the widget is drawn and the store has settled, reads the shell's own resident and private memory
and the PSS of the whole program, with the shell's growth over the first count per byte of
notes.json.
"""

import argparse
import json
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))

from process_memory import group_memory_kib, group_status_kib, process_memory_kib, reset_peaks  # noqa: E402
from virtual_display import rerun_without_display  # noqa: E402

REPEATS = ["none", "none", "yearly", "yearly", "yearly", "monthly", "weekly"]
ACTIONS = [
    ("startup", "program start-up, to the widget drawn"),
    ("startup_notes", "program start-up, to the widget drawn with its notes"),
    ("open", "notes window from the widget's menu, to the list drawn"),
    ("keystroke", "search keystroke keeping every row, to the next frame"),
    ("keystroke_later", "the same keystroke 25 s after the window opened"),
    ("save", "save through the note form (Sửa, title, Lưu)"),
    ("update", "updateNote alone"),
    ("durable", "a durable write of notes.json as it stands (new file, fsync, rename over, fsync folder)"),
    ("month", "month step on the widget, to the next frame"),
    ("reload", "widget's reload after notes-changed"),
    ("merge", "merge of a backup of 30 notes of 900 kB each"),
]

# Finds a page's module by the start of its file name ("notes-" and not "notes-form-").
MODULE = """
const moduleOf = (name) => import([...document.querySelectorAll('link[rel=modulepreload], script[type=module]')]
  .map((node) => node.href || node.src)
  .find((url) => new RegExp(`/${name}-[A-Za-z0-9_-]{8}\\\\.js$`).test(url)));
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
"""


def seeded_notes(count, seed=7):
    draw = random.Random(seed + count)
    now = int(time.time() * 1000)
    notes = []
    for i in range(count):
        lunar = i % 2 == 1
        notes.append({
            "id": f"note-{i}", "title": f"Ghi chú số {i}", "anchor": "lunar" if lunar else "solar",
            "date": {"day": 1 + draw.randrange(30 if lunar else 28), "month": 1 + draw.randrange(12),
                     "year": 2020 + draw.randrange(10), "isLeap": False},
            "repeat": draw.choice(REPEATS), "category": "personal", "icon": "📝", "color": "#2196F3",
            # The first note, pinned and the newest, heads the list: the form's save opens it.
            "pinned": i == 0 or draw.randrange(10) == 0, "archived": False, "createdAt": now - i, "updatedAt": now - i,
            "body": "Nội dung ghi chú " * draw.randrange(6),
            # At 23:59 no reminder is due while the benchmark runs: a raising is a notification and a
            # mark written to the store, which would weigh on whichever action it fell beside.
            "remind": {"enabled": draw.randrange(3) == 0, "daysBefore": draw.randrange(4), "timeOfDay": "23:59",
                       "notified": {}},
        })
    return notes


def poll(predicate, timeout=120.0, interval=0.005):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError("the benchmark timed out")


def measure_startup(app, with_notes=None):
    """Seconds from exec until the widget's page answers with its layout drawn; `with_notes`, a list,
    gets the seconds until it answers with the notes drawn too (its `#app` no longer busy)."""
    start = time.monotonic()
    app.start(timeout=120)
    poll(lambda: app.try_eval("main", "return !!window.__QEV_BRIDGE__ && !!document.querySelector('#app .month-card')"))
    drawn = time.monotonic() - start
    if with_notes is not None:
        poll(lambda: app.try_eval("main", "return !document.querySelector('#app[aria-busy]')"))
        with_notes.append(time.monotonic() - start)
    return drawn


# The notes window with its notes loaded and drawn, their count shown: a page drawn before they came (as
# the window's focus may ask) would be timed as the window open, and the first keystrokes timed would
# land on the list's load.
NOTES_DRAWN = """
return !document.querySelector('#app[aria-busy]')
  && document.querySelector('[data-notes-count]')?.textContent.trim() === `${ACTIVE} ghi chú đang hoạt động`
  && !!document.querySelector('[data-notes-list] .note-card, [data-notes-list] .notes-empty')"""


def measure_open(app, active):
    """Seconds from the menu's entry chosen to the notes window drawn with its `active` notes counted."""
    from page_state import right_click

    main = app.window("main")
    right_click(main["x"] + 130, main["y"] + 40)
    menu = poll(lambda: app.menu("main"), timeout=20)
    index = menu["items"].index("Quản lý ghi chú")
    start = time.monotonic()
    app.choose_menu_entry("main", index)
    drawn = NOTES_DRAWN.replace("ACTIVE", str(active))
    poll(lambda: app.window("notes") and app.try_eval("notes", drawn))
    return time.monotonic() - start


# Past two of the web process's memory checks (every 10 s) since the notes window opened.
KEYSTROKE_LATER_S = 25.0


def page_ms(app, label, body):
    return app.eval(label, MODULE + body) / 1000.0


# The median of five keystrokes after one that is not counted: the first frames of a window just opened
# come late whatever it shows, and one frame on a shared machine may be late on its own.
KEYSTROKE = """
const box = document.querySelector('[data-notes-search]');
const typed = async (text) => {
  const start = performance.now();
  box.value = text;
  box.dispatchEvent(new Event('input', { bubbles: true }));
  await nextFrame();
  return performance.now() - start;
};
await typed('g');
await typed('');
const times = [];
for (let i = 0; i < 5; i += 1) {
  times.push(await typed('g'));
  await typed('');
}
return times.sort((a, b) => a - b)[2];
"""

SAVE = """
document.querySelector('[data-notes-list] [data-note-id="note-0"]').click();
const title = TITLE;
const start = performance.now();
document.querySelector('[data-note-view] [data-action="edit-note"]').click();
const field = document.querySelector('[data-note-form] [data-field="title"]');
field.value = title;
field.dispatchEvent(new Event('input', { bubbles: true }));
document.querySelector('[data-note-form] [data-action="save-note"]').click();
while (document.querySelector('[data-note-view] .notes-view-title')?.textContent !== title) {
  await new Promise((resolve) => setTimeout(resolve, 1));
}
await nextFrame();
return performance.now() - start;
"""

UPDATE = """
const notes = await moduleOf('note-occurrences');
const start = performance.now();
await notes.updateNote('note-0', { title: `Ghi chú số 0 · ${Math.random()}` });
return performance.now() - start;
"""

MONTH = """
const start = performance.now();
document.querySelector('[data-month-next]').click();
await nextFrame();
return performance.now() - start;
"""

def watch(stamp, after_drawing):
    """A page script that stamps `window[stamp]` once the page's copy holds a note titled TITLE: at
    once, or (after_drawing) after the drawing that the page's own earlier subscriber does."""
    moment = "performance.timeOrigin + performance.now()"
    take = f"window.{stamp} ??= {moment};"
    if after_drawing:
        take = f"setTimeout(() => {{ {take} }}, 0);"
    return f"""
const notes = await moduleOf('note-occurrences');
window.{stamp} = null;
window.__benchTitle = TITLE;
if (!window.__benchWatching) {{
  window.__benchWatching = true;
  notes.subscribeNotes(() => {{
    if (notes.getNotes().some((note) => note.title === window.__benchTitle))
      {take}
  }});
}}
return true;
"""


# The widget's own subscriber draws first; this one, added later, stamps the moment after that drawing
# and after the one that follows the reload.
WATCH = watch("__benchSeen", after_drawing=True)

# The notes page's own subscriber stamps the moment the change is stored.
STORED = watch("__benchStored", after_drawing=False)

def pick_file(app, path):
    """Answers the notes window's open dialog, up now or soon, with `path`."""
    poll(lambda: app.request(op="file_dialog", label="notes")["result"], timeout=30)
    app.request(op="file_dialog_select", label="notes", path=path)
    poll(lambda: app.request(op="file_dialog", label="notes")["result"]["filename"] == path, timeout=30)
    app.request(op="file_dialog_respond", label="notes", accept=True)


def restore_merge(app, backup, expected):
    """Through "Phục hồi": the file chosen in the dialog, "Merge" pressed, to the alert that tells the counts."""
    path = os.path.join(app.root, "backup.json")
    with open(path, "w", encoding="utf-8") as file:
        json.dump(backup, file, ensure_ascii=False)
    app.eval("notes", "setTimeout(() => document.querySelector('[data-action=\"import-notes\"]').click(), 0); return true")
    pick_file(app, path)
    poll(lambda: app.try_eval("notes", "return !!document.querySelector('.notes-modal [data-mode=\"merge\"]')"),
         timeout=120)
    start = time.monotonic()
    app.eval("notes", "setTimeout(() => document.querySelector('.notes-modal [data-mode=\"merge\"]').click(), 0); "
                      "return true")
    box = poll(lambda: app.request(op="dialog", label="notes")["result"], timeout=3600, interval=0.02)
    took = time.monotonic() - start
    if expected not in box["message"]:
        raise AssertionError(f"the merge said {box['message']!r}")
    app.request(op="dialog_answer", label="notes", accept=True)
    return took


def backup_of(notes):
    return {"schemaVersion": 1, "exportedAt": 1, "app": "qev-calendar", "notes": notes}


def measure_merge(app):
    body = "x" * 900_000
    return restore_merge(app, backup_of([
        {"id": f"merged-{i}", "title": f"Bản sao {i}", "anchor": "solar", "date": {"day": 1 + i, "month": 5, "year": 2026},
         "repeat": "none", "category": "personal", "createdAt": 1, "updatedAt": 1, "body": body} for i in range(30)]),
        "30 thêm mới")


def measure_bulk_merge(count, shader_cache):
    """A backup of `count` notes merged into an empty store."""
    from harness import QevApp, settings_data

    app = QevApp(data=settings_data({"layout": "month"}), start=False, env={"MESA_SHADER_CACHE_DIR": shader_cache})
    try:
        measure_startup(app)
        measure_open(app, 0)
        return restore_merge(app, backup_of(seeded_notes(count)), f"Merge hoàn tất: {count} thêm mới")
    finally:
        app.close()


REFUSED = "Không phục hồi được ghi chú"


def mib(kib):
    return f"{kib / 1024:.0f} MiB"


def small_backup(count, held):
    """`count` notes without a body or a reminder; the first thousand are newer copies of held notes."""
    later = int(time.time() * 1000) + 60_000
    notes = []
    for i, note in enumerate(seeded_notes(count, seed=11)):
        note = {key: value for key, value in note.items() if key not in ("body", "remind")}
        if i < min(1000, held):
            note.update(id=f"note-{i}", updatedAt=later)
        else:
            note["id"] = f"backup-{i}"
        notes.append(note)
    return backup_of(notes)


def refused_merge_program(held, backup, shader_cache):
    """The program with `held` notes and the notes window open, and the backup's file beside its data."""
    from harness import QevApp, settings_data

    data = settings_data({"layout": "month"})
    data["notes.json"] = json.dumps({"notes": seeded_notes(held)}, ensure_ascii=False)
    app = QevApp(data=data, start=False, env={"MESA_SHADER_CACHE_DIR": shader_cache})
    measure_startup(app)
    measure_open(app, held)
    path = os.path.join(app.root, "backup.json")
    with open(path, "w", encoding="utf-8") as file:
        # Compact, so that the file stays within the 32 MiB a restore reads.
        json.dump(backup, file, ensure_ascii=False, separators=(",", ":"))
    return app, path


def parsed_backup_kib(held, backup, shader_cache):
    """What the backup takes parsed in a notes window's web process: the rise of the program's memory
    as the page parses the file's text, in a program of its own, whose heap no earlier restore left
    room in."""
    app, path = refused_merge_program(held, backup, shader_cache)
    try:
        app.eval("notes", "window.__benchPick = window.__QEV_BRIDGE__.invoke('plugin:dialog|open', {}); return true")
        pick_file(app, path)
        app.eval("notes", f"await window.__benchPick; window.__benchText = await window.__QEV_BRIDGE__.invoke("
                          f"'plugin:fs|read_text_file', {{ path: {json.dumps(path)} }}); return true")
        time.sleep(1)
        unparsed = group_status_kib(app.process.pid, "VmRSS")["total"]
        app.eval("notes", "window.__benchParsed = JSON.parse(window.__benchText); return true")
        time.sleep(1)
        return group_status_kib(app.process.pid, "VmRSS")["total"] - unparsed
    finally:
        app.close()


def measure_refused_merge(count, held, shader_cache):
    """A backup whose merge would pass the store's limit, from "Merge" to the refusal."""
    backup = small_backup(count, held)
    parsed = parsed_backup_kib(held, backup, shader_cache)
    app, path = refused_merge_program(held, backup, shader_cache)
    try:
        stored = app.read_data("notes.json")
        group = app.process.pid
        time.sleep(2)
        before = group_status_kib(group, "VmRSS")
        reset_peaks(group)
        start = time.monotonic()
        app.eval("notes", "setTimeout(() => document.querySelector('[data-action=\"import-notes\"]').click(), 0); "
                          "return true")
        pick_file(app, path)
        poll(lambda: app.try_eval("notes", "return !!document.querySelector('.notes-modal [data-mode=\"merge\"]')"),
             timeout=300, interval=0.02)
        read = time.monotonic() - start
        to_dialog = group_status_kib(group, "VmHWM")
        at_dialog = group_status_kib(group, "VmRSS")
        reset_peaks(group)
        start = time.monotonic()
        app.eval("notes", "setTimeout(() => document.querySelector('.notes-modal [data-mode=\"merge\"]').click(), 0); "
                          "return true")
        box = poll(lambda: app.request(op="dialog", label="notes")["result"], timeout=3600, interval=0.02)
        took = time.monotonic() - start
        after_merge = group_status_kib(group, "VmHWM")
        if REFUSED not in box["message"]:
            raise AssertionError(f"the merge said {box['message']!r}")
        app.request(op="dialog_answer", label="notes", accept=True)
        if app.read_data("notes.json") != stored:
            raise AssertionError("the refused merge changed notes.json")
        names = set(before["by_name"]) | set(to_dialog["by_name"]) | set(after_merge["by_name"])
        peak = {name: max(to_dialog["by_name"].get(name, 0), after_merge["by_name"].get(name, 0)) for name in names}
        return {
            "seconds": took, "read": read, "message": box["message"], "file": os.path.getsize(path), "parsed": parsed,
            "before": before, "to_dialog": to_dialog, "at_dialog": at_dialog, "after_merge": after_merge, "peak": peak,
        }
    finally:
        app.close()


def print_refused_merge(count, held, result):
    before = result["before"]
    peak = sum(result["peak"].values())
    print(f"\nmerge of a backup of {count:,} notes ({result['file'] / 2**20:.1f} MiB) into {held:,}, refused: "
          f"{seconds(result['seconds'])} from \"Merge\" to the alert; {seconds(result['read'])} from \"Phục hồi\" "
          f"to the mode dialog (the file dialog's answer included)")
    print(f"  the alert: {result['message']!r}")
    print(f"  the backup parsed in a notes window's process of its own: {mib(result['parsed'])}; the peak's rise "
          f"over before the restore is {(peak - before['total']) / result['parsed']:.1f} x that")
    print(f"  resident memory of the program before the restore: {mib(before['total'])}, "
          f"with the mode dialog up: {mib(result['at_dialog']['total'])}")
    print(f"  peak (each process's, summed): {mib(peak)}, {mib(peak - before['total'])} over before the restore; "
          f"from \"Merge\" on: {mib(result['after_merge']['total'])}, "
          f"{mib(result['after_merge']['total'] - result['at_dialog']['total'])} over the mode dialog's")
    for name in sorted(result["peak"]):
        print(f"    {name}: {mib(before['by_name'].get(name, 0))} before, peak {mib(result['peak'][name])} "
              f"(to the mode dialog {mib(result['to_dialog']['by_name'].get(name, 0))}, with it up "
              f"{mib(result['at_dialog']['by_name'].get(name, 0))}, "
              f"from \"Merge\" on {mib(result['after_merge']['by_name'].get(name, 0))})")


def measure_shell_memory(counts, shader_cache):
    """The shell's memory with each count of notes, the widget drawn and the store settled."""
    from harness import QevApp, settings_data

    rows = []
    for count in counts:
        data = settings_data({"layout": "month"})
        data["notes.json"] = json.dumps({"notes": seeded_notes(count)}, ensure_ascii=False)
        app = QevApp(data=data, start=False, env={"MESA_SHADER_CACHE_DIR": shader_cache})
        try:
            measure_startup(app)
            # The store writes its notes' texts ahead on its own thread after the start.
            time.sleep(5)
            group = app.process.pid
            shell = process_memory_kib(group)
            rows.append({"count": count, "bytes": len(data["notes.json"].encode()), "rss": shell["rss"],
                         "uss": shell["uss"], "pss": group_memory_kib(group)["pss"]})
        finally:
            app.close()
    base = rows[0]
    print(f"\n| notes | notes.json | shell resident | shell private | shell private over {base['count']:,} note"
          f"{'s' if base['count'] != 1 else ''}, x the file's bytes | PSS of the program |")
    print("|---|---|---|---|---|---|")
    for row in rows:
        grown = (row["uss"] - base["uss"]) * 1024
        ratio = f"{grown / 2**20:.0f} MiB, {grown / row['bytes']:.1f} x" if row is not base else "–"
        print(f"| {row['count']:,} | {row['bytes'] / 1e6:.2f} MB | {mib(row['rss'])} | {mib(row['uss'])} | {ratio} | "
              f"{mib(row['pss'])} |")


def new_title():
    return json.dumps(f"Ghi chú số 0 · {random.random()}", ensure_ascii=False)


def measure_save(app):
    return page_ms(app, "notes", SAVE.replace("TITLE", new_title()))


def measure_reload(app):
    """A save through the form, from the change stored in the notes window to the widget drawn."""
    title = new_title()
    app.eval("main", MODULE + WATCH.replace("TITLE", title))
    app.eval("notes", MODULE + STORED.replace("TITLE", title))
    page_ms(app, "notes", SAVE.replace("TITLE", title))
    seen = poll(lambda: app.eval("main", "return window.__benchSeen"))
    return (seen - app.eval("notes", "return window.__benchStored")) / 1000.0


def measure_durable_write(app, repeats=5):
    """What replacing notes.json costs the disk alone: its bytes written to a new file beside it, synced,
    renamed over a copy of it and the folder synced, as a careful writer does; the median of a few."""
    source = os.path.join(app.data_dir, "notes.json")
    with open(source, "rb") as file:
        text = file.read()
    target = os.path.join(app.data_dir, "durable-bench.json")
    with open(target, "wb") as file:
        file.write(text)
    folder = os.open(app.data_dir, os.O_RDONLY)
    try:
        times = []
        for _ in range(repeats):
            start = time.perf_counter()
            with open(target + ".new", "wb") as file:
                file.write(text)
                file.flush()
                os.fsync(file.fileno())
            os.rename(target + ".new", target)
            os.fsync(folder)
            times.append(time.perf_counter() - start)
        return statistics.median(times)
    finally:
        os.close(folder)
        os.unlink(target)


def run_count(count, with_merge, shader_cache):
    from harness import QevApp, settings_data

    data = settings_data({"layout": "month"})
    data["notes.json"] = json.dumps({"notes": seeded_notes(count)}, ensure_ascii=False)
    app = QevApp(data=data, start=False, env={"MESA_SHADER_CACHE_DIR": shader_cache})
    try:
        with_notes = []
        times = {"startup": measure_startup(app, with_notes)}
        times["startup_notes"] = with_notes[0]
        times["open"] = measure_open(app, count)
        opened = time.monotonic()
        times["keystroke"] = page_ms(app, "notes", KEYSTROKE)
        times["save"] = measure_save(app)
        times["update"] = page_ms(app, "notes", UPDATE)
        times["durable"] = measure_durable_write(app)
        times["month"] = page_ms(app, "main", MONTH)
        times["reload"] = measure_reload(app)
        time.sleep(max(0.0, KEYSTROKE_LATER_S - (time.monotonic() - opened)))
        times["keystroke_later"] = page_ms(app, "notes", KEYSTROKE)
        if with_merge:
            times["merge"] = measure_merge(app)
        return times
    finally:
        app.close()


def seconds(value):
    return f"{value * 1000:.0f} ms" if value < 1 else f"{value:.2f} s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build-test"), help="the CMake build folder")
    parser.add_argument("--binary", help="the program itself (instead of <build>/qev-calendar)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--merge-rounds", type=int, default=1)
    parser.add_argument("--counts", default="1,1000,10000")
    parser.add_argument("--bulk-merge", type=int, default=0)
    parser.add_argument("--refused-merge", type=int, default=0)
    parser.add_argument("--refused-merge-into", type=int, default=10000)
    parser.add_argument("--shell-memory", default="")
    options = parser.parse_args()

    rerun_without_display(__file__)
    os.environ["QEV_BINARY"] = os.path.abspath(options.binary or os.path.join(options.build, "qev-calendar"))
    from harness import start_window_manager

    counts = [int(value) for value in options.counts.split(",") if value]
    window_manager = start_window_manager()
    samples = {count: {key: [] for key, _ in ACTIONS} for count in counts}
    # WebKit composites through Mesa, which compiles each shader once and keeps it in the user's cache
    # folder: a user meets that compile once, the first time a kind of drawing shows (the first
    # focused field taken away, for one, costs a third of a second). Each run here has a fresh HOME,
    # so the runs share one cache, filled by a first run that is not counted.
    shader_cache = tempfile.mkdtemp(prefix="qev-bench-shaders-")
    try:
        if counts:
            run_count(counts[0], False, shader_cache)
        for round_index in range(options.rounds if counts else 0):
            shift = round_index % len(counts)
            for count in counts[shift:] + counts[:shift]:
                times = run_count(count, round_index < options.merge_rounds, shader_cache)
                for key, value in times.items():
                    samples[count][key].append(value)
                print(f"round {round_index + 1}, {count:,} notes: "
                      + ", ".join(f"{key} {seconds(value)}" for key, value in times.items()), file=sys.stderr,
                      flush=True)
        bulk = measure_bulk_merge(options.bulk_merge, shader_cache) if options.bulk_merge > 0 else None
        refused = (measure_refused_merge(options.refused_merge, options.refused_merge_into, shader_cache)
                   if options.refused_merge > 0 else None)
        if options.shell_memory:
            measure_shell_memory([int(value) for value in options.shell_memory.split(",")], shader_cache)
    finally:
        window_manager.terminate()
        window_manager.wait(timeout=10)
        shutil.rmtree(shader_cache, ignore_errors=True)

    if bulk is not None:
        print(f"\nmerge of a backup of {options.bulk_merge:,} notes into an empty store: {seconds(bulk)}")
    if refused is not None:
        print_refused_merge(options.refused_merge, options.refused_merge_into, refused)
    if not counts:
        return
    base = counts[0]
    print(f"\n| action | {base:,} note{'s' if base != 1 else ''} (min / median / max) | "
          + " | ".join(f"{count:,} notes, x {base:,} (min / median / max)" for count in counts[1:]) + " |")
    print("|---|---|" + "---|" * (len(counts) - 1))
    for key, label in ACTIONS:
        own = samples[base][key]
        if not own:
            continue
        reference = statistics.median(own)
        cells = [f"{seconds(min(own))} / {seconds(reference)} / {seconds(max(own))}"]
        for count in counts[1:]:
            values = sorted(samples[count][key])
            # An action quicker than the clock's step with one note has no ratio to give.
            ratios = (" / ".join(f"{value / reference:.1f}" for value in
                                 (values[0], statistics.median(values), values[-1])) if reference > 0 else "–")
            cells.append(ratios + f" ({seconds(statistics.median(values))})")
        print(f"| {label} | " + " | ".join(cells) + " |")
    # A change costs what the change itself costs plus the file's durable replacement: the anchor is
    # one note's change plus the durable write of the larger file, taken in the same round.
    if samples[base]["update"]:
        cells = []
        for count in counts[1:]:
            ratios = sorted(update / (own + durable) for update, own, durable in
                            zip(samples[count]["update"], samples[base]["update"], samples[count]["durable"]))
            cells.append(" / ".join(f"{value:.2f}" for value in (ratios[0], statistics.median(ratios), ratios[-1])))
        print("| updateNote against one note's and a durable write of the file (target: at most 1.25) | – | "
              + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
