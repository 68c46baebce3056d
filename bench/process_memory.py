"""What /proc says of a program's memory: the PSS and USS of its process group, by process name too,
and a field of one process's status (VmRSS, VmHWM). Every benchmark that reports memory reads it here."""

import os
import re
import time


def group_pids(group):
    """The processes of a process group now (some may be gone by the time they are read)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.getpgid(int(entry)) == group:
                yield int(entry)
        except OSError:
            continue


def group_memory_kib(group):
    """Over the process group: Pss summed, USS (private pages) summed, and Pss and USS by process name.

    Pss counts a page shared with a process outside the group in part, so it moves when other
    WebKit programs start or end on the machine; USS does not.
    """
    for _ in range(5):
        pss_total, uss_total, by_name, uss_by_name, seen_leader = 0, 0, {}, {}, False
        for pid in group_pids(group):
            try:
                with open(f"/proc/{pid}/smaps_rollup") as file:
                    rollup = dict(re.findall(r"^(\w+):\s+(\d+) kB", file.read(), re.M))
                with open(f"/proc/{pid}/comm") as file:
                    name = file.read().strip()
                pss = int(rollup["Pss"])
                uss = int(rollup["Private_Clean"]) + int(rollup["Private_Dirty"])
            except (OSError, KeyError):
                continue  # gone meanwhile, or a read that raced with the process
            pss_total += pss
            uss_total += uss
            by_name[name] = by_name.get(name, 0) + pss
            uss_by_name[name] = uss_by_name.get(name, 0) + uss
            seen_leader = seen_leader or pid == group
        if seen_leader:
            return {"pss": pss_total, "uss": uss_total, "by_name": by_name, "uss_by_name": uss_by_name}
        time.sleep(0.2)
    raise RuntimeError(f"could not read the memory of process {group}")


def process_memory_kib(pid):
    """One process's Rss, Pss and USS (its private pages), from /proc/<pid>/smaps_rollup."""
    with open(f"/proc/{pid}/smaps_rollup") as file:
        rollup = dict(re.findall(r"^(\w+):\s+(\d+) kB", file.read(), re.M))
    return {"rss": int(rollup["Rss"]), "pss": int(rollup["Pss"]),
            "uss": int(rollup["Private_Clean"]) + int(rollup["Private_Dirty"])}


def status_kib(pid, field):
    """A memory field of /proc/<pid>/status, such as VmRSS or VmHWM."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for {pid}")


def group_status_kib(group, field):
    """A field of /proc/<pid>/status (VmRSS, VmHWM) summed over the process group, and by process name."""
    total, by_name = 0, {}
    for pid in group_pids(group):
        try:
            value = status_kib(pid, field)
            with open(f"/proc/{pid}/comm") as file:
                name = file.read().strip()
        except (OSError, RuntimeError):
            continue
        total += value
        by_name[name] = by_name.get(name, 0) + value
    return {"total": total, "by_name": by_name}


def reset_peaks(group):
    """Starts every process of the group's peak resident size (VmHWM) again from what it holds now."""
    for pid in group_pids(group):
        try:
            with open(f"/proc/{pid}/clear_refs", "w") as file:
                file.write("5")
        except OSError:
            continue
