#!/usr/bin/env python3
"""End-to-end pass of the Windows program under Wine against the Linux
service simulator, with its application folder and the documents on a
network share (\\\\fileserver\\work, through Wine's UNC device folder): pair,
browse a Z:\\ folder and the share, scan with Windows paths and ids, preview a
byte range, move into the hidden backup folder, undo, and a second start that
ends at once while the first keeps serving.

Usage: e2e.py VintorFolderOrganizer.exe SIM_URL WORK_FOLDER
Needs WINEPREFIX (and a running wineserver) from scripts/wine-tests, and
127.0.0.1:47322 free: run it in a network namespace of its own."""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.request

from organizer import Failed, Organizer, api, check, request, run_checks, serving, sim, wait_idle, wine_env, win

EXE, SIM, WORK = sys.argv[1], sys.argv[2].rstrip("/"), os.path.abspath(sys.argv[3])
# A DPAPI blob: version 1, then the provider's id (Windows' own, or the one
# Wine writes), and the description the program gave, in UTF-16.
DPAPI_PROVIDERS = (bytes.fromhex("d08c9ddf0115d1118c7a00c04fc297eb"), b"Wine Crypt32 ok\0")
DPAPI_DESCRIPTION = "Vintor Folder Organizer token".encode("utf-16-le")
DEMO = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "pellaro-sim", "fixtures", "demo-documents")


# Wine reaches \\<server>\<share> through dosdevices/unc/<server>/<share>.
SHARE = "\\\\fileserver\\work"


def on_share(path):
    """A path below WORK as the share names it."""
    return SHARE + path[len(WORK):].replace("/", "\\")


def map_share():
    unc = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "unc", "fileserver")
    os.makedirs(unc, exist_ok=True)
    link = os.path.join(unc, "work")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(WORK, link)


def share_env(home):
    """The application folder on the share, as with a redirected AppData."""
    return dict(wine_env(home, SIM), VINTOR_ORGANIZER_HOME=on_share(home))


def hidden(path):
    """Whether Wine keeps the hidden attribute on the folder itself (not the
    one it implies for any name that begins with a dot)."""
    try:
        value = os.getxattr(path, "user.DOSATTRIB").decode().strip("\0")
    except OSError:
        return False
    return bool(int(value, 16) & 0x2)


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    home, docs = os.path.join(WORK, "home"), os.path.join(WORK, "Kunden ü", "docs")
    os.makedirs(docs)
    names = ["ANK invoice 2024-05-12.pdf", "Rao Pharma receipt.pdf", "GUP gstr3b 2024-10-20.png"]
    for n in names:
        shutil.copy(os.path.join(DEMO, n), docs)
    shutil.copy(os.path.join(DEMO, "Rao Pharma receipt.pdf"), os.path.join(docs, "Rao Pharma Grüße ✓.pdf"))
    names.append("Rao Pharma Grüße ✓.pdf")
    os.makedirs(os.path.join(docs, "Sub folder"))
    map_share()

    first = Organizer(["wine", EXE], share_env(home))
    key = first.start()
    try:
        # Pairing: the token at rest is a DPAPI blob, never the token.
        s = api("POST", "/api/pair", key, {"code": "482913"})
        check(s["paired"], "paired")
        with open(os.path.join(home, "config.json"), encoding="utf-8") as f:
            stored = json.load(f)["token"]
        blob = base64.b64decode(stored, validate=True)
        check(blob[:4] == b"\1\0\0\0" and blob[4:20] in DPAPI_PROVIDERS and DPAPI_DESCRIPTION in blob,
              "the stored token is a DPAPI blob")
        tokens = [t["token"] for t in sim(SIM, "GET", "/_sim/state")["tokens"]]
        check(all(t not in stored and t.encode() not in blob for t in tokens), "the plain token is not in config.json")

        # The folder browser: a Z:\ path with forward slashes and a trailing one.
        fwd = "Z:" + docs + "/"
        d = api("GET", "/api/dirs?path=" + urllib.request.quote(fwd), key)
        check(d["path"] == win(docs), f"the path comes back cleaned: {d['path']}")
        check(d["parent"] == win(os.path.dirname(docs)), f"the parent: {d['parent']}")
        check([x["name"] for x in d["dirs"]] == ["Sub folder"], "the sub-folder is listed")
        check(d["files"] == len(names), "the documents are counted")
        # The same folder on the share: the share is a root, nothing above it.
        d = api("GET", "/api/dirs?path=" + urllib.request.quote("//fileserver/work/Kunden ü/docs/"), key)
        check(d["path"] == on_share(docs) and d["parent"] == on_share(os.path.dirname(docs)),
              f"a share path comes back cleaned, its leading \\\\ kept: {d['path']}, {d['parent']}")
        check([x["name"] for x in d["dirs"]] == ["Sub folder"] and d["files"] == len(names),
              "the folder on the share is listed and counted")
        d = api("GET", "/api/dirs?path=" + urllib.request.quote(SHARE + "\\"), key)
        check(d["path"] == SHARE and d["parent"] == "", f"the share itself has nothing above it: {d}")
        check("Kunden ü" in [x["name"] for x in d["dirs"]], "the share's folders are listed")
        top = api("GET", "/api/dirs", key)
        check(any(x["path"] == "C:\\" for x in top["dirs"]) and any(x["path"] == "Z:\\" for x in top["dirs"]),
              "the drive roots hold C:\\ and Z:\\")

        # Without PowerShell (Wine has none) the folder dialog gives nothing.
        check(api("POST", "/api/pick", key) == {"path": ""}, "no dialog: an empty path")

        # A scan with Windows paths and ids.
        api("POST", "/api/scan", key, {"folder": on_share(docs)})
        s = wait_idle(key, "the scan")
        items = {it["name"]: it for it in s["items"]}
        check(sorted(items) == sorted(names), "every document is an item, names intact")
        for n, it in items.items():
            path = on_share(docs) + "\\" + n
            want = hashlib.sha1(path.lower().encode()).hexdigest()[:16]
            if it["path"] != path or it["id"] != want:
                raise Failed(f"{n}: path {it['path']} id {it['id']}, wanted {path} {want}")
            st = os.stat(os.path.join(docs, n))
            if it["size"] != st.st_size or it["mod"] != int(st.st_mtime):
                raise Failed(f"{n}: size {it['size']} mod {it['mod']}, wanted {st.st_size} {int(st.st_mtime)}")
        check(True, "item paths are share paths, ids come from the lower-cased path, sizes and times are the files'")

        # A preview with a byte range.
        shown = items["ANK invoice 2024-05-12.pdf"]
        with open(os.path.join(docs, shown["name"]), "rb") as f:
            whole = f.read()
        status, part, head = request("GET", f"/file?id={shown['id']}&k={key}", headers={"Range": "bytes=2-9"}, want=206)
        check(part == whole[2:10] and head["Content-Range"] == f"bytes 2-9/{len(whole)}", "a byte range of the file")

        # The move: each ticked file into the hidden backup folder.
        ticked = [it["id"] for it in s["items"] if it.get("client_id")]
        check(len(ticked) >= 2, "the simulator suggested clients")
        api("POST", "/api/move", key, {"ids": ticked})
        s = wait_idle(key, "the move")
        last = s["last"]
        check(last and last["moved"] == len(ticked), f"moved {len(ticked)} files")
        holder = os.path.join(docs, ".pellaro-moved")
        runs = os.listdir(holder)
        check(len(runs) == 1, "one run folder")
        moved = [it for it in s["items"] if it["id"] in ticked]
        for it in moved:
            if not os.path.exists(os.path.join(holder, runs[0], it["name"])):
                raise Failed(f"{it['name']} is not in the backup folder")
            if os.path.exists(os.path.join(docs, it["name"])):
                raise Failed(f"{it['name']} is still in place")
        check(True, "the moved files are in the backup folder")
        check(hidden(holder), "the backup folder carries the hidden attribute")

        # Undo puts them back.
        api("POST", "/api/undo", key, {"run_id": last["run_id"]})
        until = time.time() + 60
        while time.time() < until and not all(os.path.exists(os.path.join(docs, it["name"])) for it in moved):
            time.sleep(0.2)
        check(all(os.path.exists(os.path.join(docs, it["name"])) for it in moved), "undo put every file back")

        # A second start opens a window on the first and ends with status 0;
        # a stand-in Edge in its first place records how it was started.
        edge_dir = os.path.join(os.environ["WINEPREFIX"], "drive_c", "Program Files (x86)", "Microsoft", "Edge",
                                "Application")
        os.makedirs(edge_dir, exist_ok=True)
        shutil.copy(os.path.join(os.path.dirname(EXE), "tests", "vintor-standin.exe"),
                    os.path.join(edge_dir, "msedge.exe"))
        edge_log = os.path.join(WORK, "edge.log")
        second_env = dict(share_env(home), VINTOR_STANDIN_LOG=win(edge_log))
        log = os.path.join(home, "organizer.log")
        check(os.path.exists(log), "the first start made organizer.log")
        with open(log, "w") as f:
            f.write("a line from before\n")
        try:
            t0 = time.time()
            second = subprocess.run(["wine", EXE], env=second_env, timeout=60)
            took = time.time() - t0
            until = time.time() + 20
            while time.time() < until and not os.path.exists(edge_log):
                time.sleep(0.1)
        finally:
            shutil.rmtree(os.path.join(os.environ["WINEPREFIX"], "drive_c", "Program Files (x86)", "Microsoft"))
        check(second.returncode == 0, f"a second start ends with status 0 (in {took:.2f} s)")
        check(os.path.getsize(log) == 0, "and empties organizer.log on its way")
        with open(edge_log, encoding="utf-8") as f:
            opened = json.loads(f.readline())
        check(opened == ["C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                         "--app=http://127.0.0.1:47322/", "--window-size=1400,880"], f"it opened Edge: {opened}")
        check(serving(), "the first instance still serves")
        state = api("GET", "/api/state", key)
        check(state["paired"], "and still knows it is paired")
    finally:
        first.stop()

    # A new start reads the protected token back.
    again = Organizer(["wine", EXE], share_env(home))
    key = again.start()
    try:
        check(api("GET", "/api/state", key)["paired"], "a restart reads the protected token back")
    finally:
        again.stop()
    print("end-to-end pass: all checks held")


if __name__ == "__main__":
    run_checks(main)
