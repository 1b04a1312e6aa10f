#!/usr/bin/env python3
"""End-to-end pass of the Windows program under Wine against the Linux
service simulator: pair, browse a Z:\\ folder, scan with Windows paths and
ids, preview a byte range, move into the hidden backup folder, undo, and a
second start that ends at once while the first keeps serving.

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
import urllib.error
import urllib.request

EXE, SIM, WORK = sys.argv[1], sys.argv[2].rstrip("/"), os.path.abspath(sys.argv[3])
BASE = "http://127.0.0.1:47322"
HOST = {"Host": "127.0.0.1:47322"}
# A DPAPI blob: version 1, then the provider's id (Windows' own, or the one
# Wine writes), and the description the program gave, in UTF-16.
DPAPI_PROVIDERS = (bytes.fromhex("d08c9ddf0115d1118c7a00c04fc297eb"), b"Wine Crypt32 ok\0")
DPAPI_DESCRIPTION = "Vintor Folder Organizer token".encode("utf-16-le")
DEMO = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "pellaro-sim", "fixtures", "demo-documents")


def win(path):
    """A Linux path as Wine shows it: the Z: drive is /."""
    return "Z:" + path.replace("/", "\\")


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def check(cond, msg):
    if not cond:
        fail(msg)
    print("ok:", msg)


def request(method, path, key=None, body=None, headers=None, want=200):
    h = dict(HOST)
    if key:
        h["X-Key"] = key
    if headers:
        h.update(headers)
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        h["Content-Type"] = "application/json"
        h["Origin"] = BASE
    req = urllib.request.Request(BASE + path, data=data, headers=h, method=method)
    try:
        with urllib.request.urlopen(req, timeout=60) as r:
            status, payload, head = r.status, r.read(), r.headers
    except urllib.error.HTTPError as e:
        status, payload, head = e.code, e.read(), e.headers
    if want is not None and status != want:
        fail(f"{method} {path}: status {status}, wanted {want}: {payload[:300]!r}")
    return status, payload, head


def api(method, path, key, body=None, want=200):
    return json.loads(request(method, path, key, body, want=want)[1])


def sim(method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(SIM + path, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read())


def wait_idle(key, what, limit=120):
    until = time.time() + limit
    while time.time() < until:
        s = api("GET", "/api/state", key)
        if s["busy"] == "":
            return s
        time.sleep(0.2)
    fail(f"{what} did not end within {limit} s")


def env(home):
    e = dict(os.environ)
    e.update({"VINTOR_ORGANIZER_HOME": win(home), "VINTOR_ORGANIZER_NO_WINDOW": "1", "PELLARO_SERVER": SIM})
    return e


def start(home):
    proc = subprocess.Popen(["wine", EXE], env=env(home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    until = time.time() + 60
    while time.time() < until:
        try:
            status, page, _ = request("GET", "/", want=None)
            if status == 200:
                key = page.decode().split('name="k" content="')[1].split('"')[0]
                return proc, key
        except (urllib.error.URLError, ConnectionError, IndexError):
            pass
        if proc.poll() is not None:
            fail(f"the program ended with status {proc.returncode} before it served")
        time.sleep(0.1)
    fail("the program did not serve within 60 s")


def stop(proc):
    proc.kill()
    proc.wait()
    # The Windows process goes with its Wine loader; wait until the port is free.
    until = time.time() + 20
    while time.time() < until:
        try:
            request("GET", "/", want=None)
        except (urllib.error.URLError, ConnectionError):
            return
        time.sleep(0.1)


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

    proc, key = start(home)
    try:
        # Pairing: the token at rest is a DPAPI blob, never the token.
        s = api("POST", "/api/pair", key, {"code": "482913"})
        check(s["paired"], "paired")
        with open(os.path.join(home, "config.json"), encoding="utf-8") as f:
            stored = json.load(f)["token"]
        blob = base64.b64decode(stored, validate=True)
        check(blob[:4] == b"\1\0\0\0" and blob[4:20] in DPAPI_PROVIDERS and DPAPI_DESCRIPTION in blob,
              "the stored token is a DPAPI blob")
        tokens = [t["token"] for t in sim("GET", "/_sim/state")["tokens"]]
        check(all(t not in stored and t.encode() not in blob for t in tokens), "the plain token is not in config.json")

        # The folder browser: a Z:\ path with forward slashes and a trailing one.
        fwd = "Z:" + docs + "/"
        d = api("GET", "/api/dirs?path=" + urllib.request.quote(fwd), key)
        check(d["path"] == win(docs), f"the path comes back cleaned: {d['path']}")
        check(d["parent"] == win(os.path.dirname(docs)), f"the parent: {d['parent']}")
        check([x["name"] for x in d["dirs"]] == ["Sub folder"], "the sub-folder is listed")
        check(d["files"] == len(names), "the documents are counted")
        top = api("GET", "/api/dirs", key)
        check(any(x["path"] == "C:\\" for x in top["dirs"]) and any(x["path"] == "Z:\\" for x in top["dirs"]),
              "the drive roots hold C:\\ and Z:\\")

        # A scan with Windows paths and ids.
        api("POST", "/api/scan", key, {"folder": win(docs)})
        s = wait_idle(key, "the scan")
        items = {it["name"]: it for it in s["items"]}
        check(sorted(items) == sorted(names), "every document is an item, names intact")
        for n, it in items.items():
            path = win(docs) + "\\" + n
            want = hashlib.sha1(path.lower().encode()).hexdigest()[:16]
            if it["path"] != path or it["id"] != want:
                fail(f"{n}: path {it['path']} id {it['id']}, wanted {path} {want}")
        check(True, "item paths are Windows paths and ids come from the lower-cased path")

        # A preview with a byte range.
        first = items["ANK invoice 2024-05-12.pdf"]
        with open(os.path.join(docs, first["name"]), "rb") as f:
            whole = f.read()
        status, part, head = request("GET", f"/file?id={first['id']}&k={key}", headers={"Range": "bytes=2-9"}, want=206)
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
                fail(f"{it['name']} is not in the backup folder")
            if os.path.exists(os.path.join(docs, it["name"])):
                fail(f"{it['name']} is still in place")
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
        second_env = dict(env(home), VINTOR_STANDIN_LOG=win(edge_log))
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
        with open(edge_log, encoding="utf-8") as f:
            opened = json.loads(f.readline())
        check(opened == ["C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                         "--app=http://127.0.0.1:47322/", "--window-size=1400,880"], f"it opened Edge: {opened}")
        check(request("GET", "/", want=None)[0] == 200, "the first instance still serves")
        state = api("GET", "/api/state", key)
        check(state["paired"], "and still knows it is paired")
    finally:
        stop(proc)

    # A new start reads the protected token back.
    proc, key = start(home)
    try:
        check(api("GET", "/api/state", key)["paired"], "a restart reads the protected token back")
    finally:
        stop(proc)
    print("end-to-end pass: all checks held")


if __name__ == "__main__":
    main()
