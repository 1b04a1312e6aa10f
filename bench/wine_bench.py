#!/usr/bin/env python3
"""The Windows program under Wine beside the Linux build, in one run against
one simulator: start to first answer, idle memory, a 2000-file scan, the
move of those 2000 small files and a 512 MiB move; and the size of each
program file.

Usage: wine_bench.py LINUX_BUILD WINDOWS_BUILD SIM_URL WORK_FOLDER
Run by bench/wine.sh (a network namespace of its own, a running wineserver)."""
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "windows"))
from organizer import Organizer, api, linux_env, sim, wait_idle, win, wine_env  # noqa: E402

LINUX, WINDOWS, SIM, WORK = sys.argv[1], sys.argv[2], sys.argv[3].rstrip("/"), os.path.abspath(sys.argv[4])
STARTS = 5
SCAN_FILES = 2000
MOVE_BYTES = 512 * 1024 * 1024


def rss_kib(pid):
    """Resident memory of the process: under Wine the loader that was
    started has become the Windows process itself (wineserver not counted)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Build:
    def __init__(self, name, command, env_of, path_of, program):
        self.name, self.command, self.env_of, self.path_of, self.program = name, command, env_of, path_of, program
        self.figures = {}

    def organizer(self, home):
        return Organizer(self.command, self.env_of(home, SIM))


def pair(key):
    sim(SIM, "POST", "/_sim/account", {"pairing_codes": ["111111"]})
    api("POST", "/api/pair", key, {"code": "111111"})


def measure(b):
    root = os.path.join(WORK, b.name)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    home = os.path.join(root, "home")

    starts = []
    for _ in range(STARTS):
        o = b.organizer(home)
        o.start()
        starts.append(o.first_answer * 1000)
        o.stop()
    b.figures["start to first answer (median of 5)"] = f"{statistics.median(starts):.0f} ms"

    o = b.organizer(home)
    key = o.start()
    try:
        time.sleep(2)
        b.figures["idle memory (resident)"] = f"{rss_kib(o.proc.pid) / 1024:.1f} MiB"
        pair(key)

        scan = os.path.join(root, "scan")
        os.makedirs(scan)
        for i in range(SCAN_FILES):
            with open(os.path.join(scan, f"ANK invoice 2024-05-{i:04d}.pdf"), "wb") as f:
                f.write(b"%PDF-1.4 " + os.urandom(2039))
        t0 = time.time()
        api("POST", "/api/scan", key, {"folder": b.path_of(scan)})
        s = wait_idle(key, "the scan")
        took = time.time() - t0
        assert len(s["items"]) == SCAN_FILES, len(s["items"])
        b.figures[f"scan of {SCAN_FILES} files"] = f"{took:.2f} s"

        # Many small files: the cost per file (open, copy, set aside, one
        # filing each) rather than the copy's speed.
        t0 = time.time()
        api("POST", "/api/move", key, {"ids": [it["id"] for it in s["items"]]})
        s = wait_idle(key, "the move of the small files")
        took = time.time() - t0
        assert s["last"]["moved"] == SCAN_FILES, s["last"]
        b.figures[f"move of those {SCAN_FILES} files"] = f"{took:.2f} s ({SCAN_FILES / took:.0f} files/s)"

        big = os.path.join(root, "move")
        os.makedirs(big)
        with open(os.path.join(big, "ANK invoice 2024-05-12.pdf"), "wb") as f:
            chunk = os.urandom(1024 * 1024)
            for _ in range(MOVE_BYTES // len(chunk)):
                f.write(chunk)
        api("POST", "/api/scan", key, {"folder": b.path_of(big)})
        s = wait_idle(key, "the scan of the big file")
        t0 = time.time()
        api("POST", "/api/move", key, {"ids": [it["id"] for it in s["items"]]})
        s = wait_idle(key, "the move")
        took = time.time() - t0
        assert s["last"]["moved"] == 1, s["last"]
        b.figures["move of one 512 MiB file"] = f"{took:.2f} s ({MOVE_BYTES / 1048576 / took:.0f} MiB/s)"
    finally:
        o.stop()
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(sim(SIM, "GET", "/_sim/state")["place"], ignore_errors=True)
    b.figures["program file"] = f"{os.path.getsize(os.path.join(LINUX if b.name == 'linux' else WINDOWS, b.program)) / 1048576:.2f} MiB"


def main():
    exe = os.path.join(WINDOWS, "VintorFolderOrganizer.exe")
    builds = [
        Build("linux", [os.path.join(LINUX, "vintor-organizer")], linux_env, lambda p: p, "vintor-organizer"),
        Build("wine", ["wine", exe], wine_env, win, "VintorFolderOrganizer.exe"),
    ]
    for b in builds:
        measure(b)
    print(f"| Measure | Windows .exe under Wine | Linux build (baseline, same run) |")
    print("|---|---|---|")
    for name in builds[0].figures:
        print(f"| {name} | {builds[1].figures[name]} | {builds[0].figures[name]} |")


if __name__ == "__main__":
    main()
