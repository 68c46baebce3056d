#!/usr/bin/env python3
"""What a widget that runs for weeks costs: memory after many redraws and many openings of the notes
and settings windows, three widget windows against one, and the idle CPU with a swinging bell.

    python3 bench/longrun.py [--build build-test] [--redraws 4000] [--cycles 200] [--idle 60]
                             [--only redraws,cycles,widgets,idle] [--json out.json]

Needs a build with the test control channel (-DQEV_TEST_CONTROL=ON). Without a display the script
runs itself under xvfb-run and dbus-run-session. Every run gets fresh temporary HOME and XDG folders.

- redraws: the widget page goes through a cycle of eight redraws, the way a user's day brings them:
  to the month layout (a window resize), a month step, another, a theme switch (through the page's
  own context menu), to the compact layout, a window focus, to the day layout, a theme switch. PSS
  of the program and its WebKit processes is read after 0, 1 000, 2 000, 3 000 and 4 000 redraws.
  MiniBrowser shows the same page (as bench/startup.py does) and does the same redraws, driven
  from inside the page, its context menu answered by the bridge's stand-in; there the layout
  switches do not resize a window.
- cycles: the notes window and the settings window are opened from the widget and closed again,
  one after the other; the shell process and the web process are read after 10, 25, 50, 100 and
  200 cycles.
- widgets: one widget window, then three; and in a start of its own one widget with the notes window
  open beside it.
- idle: CPU seconds of the whole process group over a minute with one note today whose reminder is
  due and already raised (the bell swings), and with the same note without a reminder; beside it
  MiniBrowser showing the same page with the same note (its store answered by the bridge's
  stand-in), its window made as small as it goes: the view nearest the widget's that it allows,
  with the card in a frame of the widget's size, as in bench/startup.py.
Memory is read a few seconds after each phase, once the pages have settled.
"""

import argparse
import datetime
import json
import os
import re
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))

from virtual_display import rerun_without_display  # noqa: E402
from process_memory import group_memory_kib, group_pids  # noqa: E402
from startup import MINIBROWSER, SCREEN, WIDGET, MiniBrowser, minibrowser_page, wait_for  # noqa: E402
from harness import x_tool  # noqa: E402

SETTLE_S = 12.0  # longer than the web process's memory check, every 10 s
REDRAW_MARKS = (0, 1000, 2000, 3000, 4000)
CYCLE_MARKS = (10, 25, 50, 100, 200)
SHELL_NAME = "qev-calendar"
WEB_NAME = "WebKitWebProces"  # /proc/<pid>/comm keeps 15 characters
LAYOUT_TEXT = {"day": "Lịch ngày", "month": "Lịch tháng", "compact": "Thanh nhỏ gọn"}
LAYOUT_WIDTH = {"day": 260, "month": 420, "compact": 380}


def redraw_step(number):
    """The redraw of this number: ("menu", entry text, layout or None), ("click", selector) or ("focus",)."""
    cycle, place = divmod(number, 8)
    month_step = "[data-month-next]" if cycle % 2 == 0 else "[data-month-prev]"
    return (("menu", LAYOUT_TEXT["month"], "month"), ("click", month_step), ("click", month_step),
            ("menu", "Theme:", None), ("menu", LAYOUT_TEXT["compact"], "compact"), ("focus",),
            ("menu", LAYOUT_TEXT["day"], "day"), ("menu", "Theme:", None))[place]


# Both programs run the page side of a step with the same script.
PAGE_STEP = """
const app = document.getElementById('app');
const step = %s;
if (step[0] === 'menu') {
  app.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 20, clientY: 20 }));
} else if (step[0] === 'click') {
  document.querySelector(step[1]).click();
} else {
  window.dispatchEvent(new Event('focus'));
}
"""

PAGE_SETTLED = """
const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
const width = %s;
for (let i = 0; i < 400 && width && innerWidth !== width; i++) await frame();
await frame();
return innerWidth;"""

MINIBROWSER_DRIVER = """
(() => {
  const steps = %s, marks = %s, settle = %d;
  const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  addEventListener('load', async () => {
    while (!document.querySelector('#app > *')) await frame();
    await pause(settle);
    for (let i = 0; i <= steps.length; i++) {
      if (marks.includes(i)) {
        console.log('QEV-BENCH-MARK ' + i);
        await pause(settle);
      }
      if (i === steps.length) break;
      const step = steps[i];
      window.__benchChoice = step[0] === 'menu' ? step[1] : null;
      %s
      await frame();
      await frame();
    }
  });
})();
"""

MENU_STAND_IN = """
(() => {
  const bridge = window.__QEV_BRIDGE__;
  let settings = {};
  const invoke = async (command, args) => {
    if (command === 'plugin:menu|popup') {
      const index = args.items.findIndex((item) => item.text && window.__benchChoice &&
                                                   item.text.includes(window.__benchChoice));
      return index < 0 ? null : index;
    }
    if (command === 'update_app_settings') { settings = { ...settings, ...args.patch }; return structuredClone(settings); }
    if (command === 'load_app_settings') return structuredClone(settings);
    return bridge.invoke(command, args);
  };
  delete window.__QEV_BRIDGE__;
  window.__QEV_BRIDGE__ = { ...bridge, invoke };
})();
"""


def marks_up_to(marks, count):
    return sorted({mark for mark in marks if mark <= count} | {count})


def mib(kib):
    return kib / 1024


def memory(group):
    """PSS of the whole process group, and PSS and USS (private pages) of the shell and of its web process.

    A page shared with a process outside the group counts in part in PSS, which therefore moves when
    other WebKit programs on the machine start or end; USS does not."""
    reading = group_memory_kib(group)
    return {"pss": mib(reading["pss"]), "shell": mib(reading["by_name"].get(SHELL_NAME, 0)),
            "web": mib(reading["by_name"].get(WEB_NAME, 0)),
            "shell_uss": mib(reading["uss_by_name"].get(SHELL_NAME, 0)),
            "web_uss": mib(reading["uss_by_name"].get(WEB_NAME, 0))}


def group_cpu_seconds(group):
    ticks = 0
    for pid in group_pids(group):
        try:
            with open(f"/proc/{pid}/stat") as file:
                fields = file.read().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            continue
    return ticks / os.sysconf("SC_CLK_TCK")


def qev_app(binary, settings=None, notes=None):
    import harness
    harness.BINARY = binary
    data = {"settings.json": json.dumps({"settings": settings or {"layout": "day"}})}
    if notes is not None:
        data["notes.json"] = json.dumps({"notes": notes})
    app = harness.QevApp(data=data)
    try:
        app.wait_for_widget("main", timeout=60)
    except BaseException:
        app.close()
        raise
    return app


# --- redraws -----------------------------------------------------------------------------------

def qev_redraws(binary, count):
    app = qev_app(binary)
    try:
        readings = {}
        time.sleep(SETTLE_S)
        for number in range(count + 1):
            if number in marks_up_to(REDRAW_MARKS, count):
                time.sleep(SETTLE_S)
                readings[number] = memory(app.process.pid)
                print(f"  qev-calendar, {number} redraws: {readings[number]['pss']:.0f} MiB (shell "
                      f"{readings[number]['shell']:.0f}, web {readings[number]['web']:.0f})", flush=True)
            if number == count:
                break
            step = redraw_step(number)
            app.eval("main", PAGE_STEP % json.dumps(step))
            if step[0] == "menu":
                shown = wait_for(lambda: (lambda m: m if m and m.get("shown") else None)(app.menu("main")), 30,
                                 "the context menu")
                index = next(i for i, item in enumerate(shown["items"]) if item and step[1] in item)
                app.choose_menu_entry("main", index)
            layout = step[2] if step[0] == "menu" else None
            app.eval("main", PAGE_SETTLED % json.dumps(LAYOUT_WIDTH.get(layout, 0)))
        return readings
    finally:
        app.close()


def with_page_scripts(dist, folder, *scripts):
    """MiniBrowser's copy of the widget page (bench/startup.py's, in its frame of the widget's size),
    with `scripts` run after the bridge's stand-in; answers the frame's URL."""
    url = minibrowser_page(dist, folder)
    index = os.path.join(folder, "page", "index.html")
    with open(index, encoding="utf-8") as file:
        html = file.read()
    html = html.replace("</script>", "</script>\n<script>" + "\n".join(scripts) + "</script>", 1)
    with open(index, "w", encoding="utf-8") as file:
        file.write(html)
    return url


def minibrowser_redraws(dist, work, count):
    steps = [redraw_step(number) for number in range(count)]
    act = PAGE_STEP.split("const step = %s;", 1)[1]
    driver = MINIBROWSER_DRIVER % (json.dumps(steps), json.dumps(marks_up_to(REDRAW_MARKS, count)), SETTLE_S * 1000,
                                   "const app = document.getElementById('app');" + act)
    browser = MiniBrowser(with_page_scripts(dist, work, MENU_STAND_IN, driver), os.path.join(work, "browser"))
    readings, seen = {}, 0
    try:
        for mark in marks_up_to(REDRAW_MARKS, count):
            _, seen = browser.wait(rf"QEV-BENCH-MARK {mark}\b", 1800, seen)
            time.sleep(SETTLE_S / 2)
            readings[mark] = memory(browser.process.pid)
            print(f"  MiniBrowser, {mark} redraws: {readings[mark]['pss']:.0f} MiB", flush=True)
        return readings
    finally:
        browser.close()


# --- windows opened and closed -------------------------------------------------------------------

def cycles(binary, count):
    app = qev_app(binary)
    try:
        readings = {}
        for number in range(1, count + 1):
            for label, command in (("notes", "open_notes_window"), ("settings", "open_settings_window")):
                app.invoke("main", command)
                app.wait_for_page(label, timeout=60)
                # Closed a moment after the request has answered: a page in a web process of its own
                # answers nothing once it is closed.
                app.eval(label, "setTimeout(() => void window.__QEV_BRIDGE__.invoke('plugin:window|close'), 100); "
                                "return true")
                wait_for(lambda: app.window(label) is None, 30, f"the {label} window to close")
            if number in marks_up_to(CYCLE_MARKS, count):
                time.sleep(SETTLE_S)
                readings[number] = memory(app.process.pid)
                print(f"  {number} cycles: shell {readings[number]['shell']:.1f} MiB "
                      f"(USS {readings[number]['shell_uss']:.1f}), web {readings[number]['web']:.1f} MiB "
                      f"(USS {readings[number]['web_uss']:.1f})", flush=True)
        return readings
    finally:
        app.close()


def widgets(binary):
    app = qev_app(binary)
    try:
        time.sleep(SETTLE_S)
        one = memory(app.process.pid)
        for label in ("widget-2", "widget-3"):
            app.invoke("main", "open_widget_window")
            app.wait_for_widget(label, timeout=60)
        time.sleep(SETTLE_S)
        three = memory(app.process.pid)
    finally:
        app.close()
    # A start of its own: windows closed before would leave in the web processes what they cost.
    app = qev_app(binary)
    try:
        app.invoke("main", "open_notes_window")
        app.wait_for_page("notes", timeout=60)
        wait_for(lambda: app.try_eval("notes", "return !!document.querySelector('#app .notes-window')"), 60,
                 "the notes window drawn")
        time.sleep(SETTLE_S)
        return {"one": one, "three": three, "notes": memory(app.process.pid)}
    finally:
        app.close()


# --- idle CPU ------------------------------------------------------------------------------------

def today_note(bell):
    """One note today; with `bell`, its reminder is due and already raised, so the bell swings and
    no notification is sent."""
    today = datetime.date.today()
    key = f"{today.year}-{today.month:02d}-{today.day:02d}"
    remind = {"enabled": bell, "daysBefore": 0, "timeOfDay": "00:00", "notified": {key: True} if bell else {}}
    return {"id": "n1", "title": "Họp lớp", "anchor": "solar", "repeat": "none", "category": "personal",
            "date": {"day": today.day, "month": today.month, "year": today.year}, "pinned": False,
            "archived": False, "createdAt": 1, "updatedAt": 1, "remind": remind}


def cpu_a_minute(group, seconds):
    time.sleep(SETTLE_S)
    start = group_cpu_seconds(group)
    began = time.monotonic()
    time.sleep(seconds)
    return (group_cpu_seconds(group) - start) * 60 / (time.monotonic() - began)


def check_bell(swinging, bell):
    if swinging != bell:
        raise RuntimeError(f"the bell {'does not swing' if bell else 'swings'}")


def idle_cpu(binary, seconds, bell):
    app = qev_app(binary, notes=[today_note(bell)])
    try:
        check_bell(app.eval("main", "return !!document.querySelector('.day-reminder-bell-alert')"), bell)
        return cpu_a_minute(app.process.pid, seconds)
    finally:
        app.close()


# The notes store as the program answers it with one note; the page says once it is drawn whether
# its bell swings, and the size of MiniBrowser's view whenever that changes.
NOTES_STAND_IN = """
(() => {
  const bridge = window.__QEV_BRIDGE__;
  const store = { 'plugin:store|load': 1, 'plugin:store|revision': 1,
                  'plugin:store|get': { exists: true, value: %s, revision: 1 } };
  delete window.__QEV_BRIDGE__;
  window.__QEV_BRIDGE__ = { ...bridge, invoke: async (command, args) =>
    (command in store ? structuredClone(store[command]) : bridge.invoke(command, args)) };
  const view = () => console.log('QEV-BENCH-VIEW ' + parent.innerWidth + ' ' + parent.innerHeight);
  parent.addEventListener('resize', view);
  addEventListener('load', async () => {
    while (!document.querySelector('#app > *')) await new Promise((done) => requestAnimationFrame(done));
    console.log('QEV-BENCH-BELL ' + !!document.querySelector('.day-reminder-bell-alert'));
    view();
  });
})();
"""


def view_size(browser):
    return [int(value) for value in re.findall(r"QEV-BENCH-VIEW (\d+) (\d+)", "".join(browser.lines))[-1]]


def minibrowser_idle_cpu(dist, work, seconds, bell):
    """MiniBrowser showing the same card, its window made as small as it goes: the view nearest the
    widget's that it allows (its tool bar keeps it wider)."""
    folder = os.path.join(work, f"idle-{bell}")
    browser = MiniBrowser(with_page_scripts(dist, folder, NOTES_STAND_IN % json.dumps([today_note(bell)])),
                          os.path.join(folder, "browser"))
    try:
        swinging, seen = browser.wait(r"QEV-BENCH-BELL (\w+)", 60)
        check_bell(swinging.group(1) == "true", bell)
        window = x_tool("xdotool", "search", "--sync", "--onlyvisible", "--pid", str(browser.process.pid)).split()[-1]
        _, seen = browser.wait(r"QEV-BENCH-VIEW", 30, seen)
        for _ in range(3):  # its tool bar's height is known only once shown
            view = view_size(browser)
            height = int(x_tool("xwininfo", "-id", window).split("Height:")[1].split()[0]) + WIDGET[1] - view[1]
            x_tool("xdotool", "windowsize", window, str(WIDGET[0]), str(height))
            _, seen = browser.wait(r"QEV-BENCH-VIEW", 30, seen)
            time.sleep(1.0)  # GTK may size the window in steps
            size = view_size(browser)
            if size[1] == WIDGET[1]:
                break
        else:
            # A figure for a view of another size would not be the same swing's cost.
            raise RuntimeError(f"MiniBrowser's view stayed {size[0]} x {size[1]}, not {WIDGET[1]} high")
        return {"cpu": cpu_a_minute(browser.process.pid, seconds), "view": size}
    finally:
        browser.close()


# --- the report ------------------------------------------------------------------------------------

def table(title, head, rows):
    print(f"\n{title}")
    widths = [max(len(str(row[i])) for row in [head, *rows]) for i in range(len(head))]
    for row in [head, *rows]:
        print("  " + "  ".join(f"{str(cell):>{widths[i]}}" if i else f"{str(cell):<{widths[i]}}"
                               for i, cell in enumerate(row)))


def report(results, options):
    if "redraws" in results:
        ours, theirs = results["redraws"]["qev"], results["redraws"].get("minibrowser", {})
        rows = []
        for mark in sorted(ours):
            row = [mark, f"{ours[mark]['pss']:.0f}", f"{ours[mark]['pss'] / ours[0]['pss']:.2f}"]
            if theirs.get(mark):
                row += [f"{theirs[mark]['pss']:.0f}", f"{theirs[mark]['pss'] / theirs[0]['pss']:.2f}"]
            else:
                row += ["—", "—"]
            rows.append(row)
        table("PSS (MiB) of the program and its WebKit processes after redraws, ratio to the start",
              ["redraws", "qev-calendar", "ratio", "MiniBrowser", "ratio"], rows)
        if 1000 in ours and max(ours) > 1000:
            last = max(ours)
            print(f"  {last - 1000} redraws after the first 1 000 add {ours[last]['pss'] - ours[1000]['pss']:+.1f} MiB "
                  f"(target < 5)")
    if "cycles" in results:
        ours = results["cycles"]
        first = min(ours)
        rows = [[mark, f"{ours[mark]['shell']:.1f}", f"{ours[mark]['shell'] / ours[first]['shell']:.3f}",
                 f"{ours[mark]['shell_uss']:.1f}", f"{ours[mark]['web']:.1f}",
                 f"{ours[mark]['web'] / ours[first]['web']:.3f}", f"{ours[mark]['web_uss']:.1f}",
                 f"{ours[mark]['pss']:.0f}"] for mark in sorted(ours)]
        table(f"Notes and settings windows opened and closed: PSS (MiB), ratio to cycle {first}, USS (MiB)",
              ["cycles", "shell", "ratio", "USS", "web process", "ratio", "USS", "all"], rows)
        last = max(ours)
        for name, key in (("PSS", ""), ("USS", "_uss")):
            print(f"  {name}: shell {ours[last]['shell' + key] - ours[first]['shell' + key]:+.2f} MiB (target within 1), "
                  f"web process {(ours[last]['web' + key] / ours[first]['web' + key] - 1) * 100:+.1f} % "
                  "(target within 10 %)")
    if "widgets" in results:
        one, three = results["widgets"]["one"]["pss"], results["widgets"]["three"]["pss"]
        notes = results["widgets"]["notes"]
        print(f"\nWidget windows: one {one:.0f} MiB, three {three:.0f} MiB, three / one = {three / one:.2f} "
              "(target ≤ 1.15)")
        print(f"One widget with the notes window open: {notes['pss']:.0f} MiB, / one = {notes['pss'] / one:.2f} "
              f"(web processes {notes['web']:.0f} MiB, with one widget {results['widgets']['one']['web']:.0f})")
    if "idle" in results:
        idle, theirs = results["idle"], results["idle"].get("minibrowser", {})
        rows = [[name, f"{idle[key]:.2f}", f"{theirs[key]['cpu']:.2f}" if key in theirs else "—"] for name, key in
                (("one note today, no reminder", "still"), ("its reminder due, the bell swings", "bell"))]
        view = " x ".join(map(str, theirs["bell"]["view"])) if "bell" in theirs else "—"
        table(f"Idle CPU of the process group, CPU-s a minute (measured over {options.idle} s); the widget "
              f"{WIDGET[0]} x {WIDGET[1]}, MiniBrowser's view {view} (its smallest) with the card in a "
              f"{WIDGET[0]} x {WIDGET[1]} frame", ["widget", "qev-calendar", "MiniBrowser"], rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build-test"), help="the CMake build folder")
    parser.add_argument("--redraws", type=int, default=4000)
    parser.add_argument("--cycles", type=int, default=200)
    parser.add_argument("--idle", type=float, default=60.0, help="seconds of each idle measurement")
    parser.add_argument("--only", default="redraws,cycles,widgets,idle")
    parser.add_argument("--no-minibrowser", action="store_true")
    parser.add_argument("--json", help="also write every reading to this file")
    options = parser.parse_args()

    rerun_without_display(__file__, SCREEN)

    binary = os.path.abspath(os.path.join(options.build, "qev-calendar"))
    dist = os.path.abspath(os.path.join(options.build, "web-dist"))
    for needed in (binary, dist):
        if not os.path.exists(needed):
            raise SystemExit(f"missing {needed}")
    wanted = set(options.only.split(","))
    results = {}
    work = tempfile.mkdtemp(prefix="qev-longrun-")
    try:
        if "redraws" in wanted:
            print("redraws", flush=True)
            results["redraws"] = {"qev": qev_redraws(binary, options.redraws)}
            if not options.no_minibrowser and os.path.exists(MINIBROWSER):
                results["redraws"]["minibrowser"] = minibrowser_redraws(dist, work, options.redraws)
        if "cycles" in wanted:
            print("cycles", flush=True)
            results["cycles"] = cycles(binary, options.cycles)
        if "widgets" in wanted:
            print("widgets", flush=True)
            results["widgets"] = widgets(binary)
        if "idle" in wanted:
            print("idle", flush=True)
            results["idle"] = {"still": idle_cpu(binary, options.idle, False),
                               "bell": idle_cpu(binary, options.idle, True)}
            if not options.no_minibrowser and os.path.exists(MINIBROWSER):
                results["idle"]["minibrowser"] = {
                    key: minibrowser_idle_cpu(dist, work, options.idle, bell) for key, bell in (("still", False),
                                                                                            ("bell", True))}
    finally:
        shutil.rmtree(work, ignore_errors=True)
    report(results, options)
    if options.json:
        with open(options.json, "w") as file:
            json.dump(results, file, indent=2)


if __name__ == "__main__":
    main()
