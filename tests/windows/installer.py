#!/usr/bin/env python3
"""The Windows installer under Wine, in a fresh prefix: a silent install
leaves the program, its Start-menu shortcut and its uninstall entry; the
installed program starts, reads the user's settings and serves the page; a
second install while it runs ends it, replaces the file and, being silent,
starts the program again; a silent uninstall, with the program running, ends it
and removes the program, the shortcut and the entry, and leaves the user's
settings and backups as they were.

Usage: installer.py VintorFolderOrganizer-Setup-<version>.exe VintorFolderOrganizer.exe WORK_FOLDER
Needs WINEPREFIX (a fresh prefix, a running wineserver) from
scripts/wine-installer-test, and 127.0.0.1:47322 free: run it in a network
namespace of its own."""
import hashlib
import json
import lzma
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from organizer import Failed, Organizer, api, check, request, run_checks, serving

SETUP, BUILT, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
VERSION = re.search(r"Setup-([0-9.]+)\.exe$", SETUP).group(1)
PRODUCT = "Vintor Folder Organizer"
EXE = "VintorFolderOrganizer.exe"
PUBLISHER = "Vintor"
KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VintorFolderOrganizer"


def wine(*args, timeout=120):
    """A Wine command's status and output. The output goes through a file:
    the first command starts Wine's own services, which would hold a pipe
    open for good."""
    with tempfile.TemporaryFile("w+") as out:
        rc = subprocess.run(["wine", *args], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                            timeout=timeout).returncode
        out.seek(0)
        return rc, out.read()


def windows_env(var):
    out = wine("cmd", "/c", "echo %" + var + "%")[1].strip()
    if not out or "%" in out:
        raise Failed(f"Wine gives no {var}")
    return out


def unix(path):
    return subprocess.run(["winepath", "-u", path], capture_output=True, text=True, check=True).stdout.strip()


def registry(key):
    """The values of a key as `reg query` prints them, or None without the key."""
    rc, out = wine("reg", "query", key)
    if rc != 0:
        return None
    values = {}
    for line in out.splitlines():
        m = re.match(r"\s+(\S+)\s+(REG_\w+)\s+(.*)$", line)
        if m:
            values[m.group(1)] = m.group(3).strip()
    return values


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tree(root):
    """Every file below root with its digest."""
    found = {}
    for folder, _, files in os.walk(root):
        for n in files:
            p = os.path.join(folder, n)
            found[os.path.relpath(p, root)] = digest(p)
    return found


def install(what, env=None):
    t0 = time.time()
    r = subprocess.run(["wine", SETUP, "/S"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=180)
    check(r.returncode == 0, f"{what}: the silent install ends with status {r.returncode} (in {time.time() - t0:.1f} s)")


def waited(cond, limit=30):
    end = time.time() + limit
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.1)
    return False


def page_key():
    """The access key of the organizer that serves now."""
    return request("GET", "/", want=None)[1].decode().split('name="k" content="')[1].split('"')[0]


def program_env():
    # The program as the shortcut starts it: its own application folder in
    # %AppData%; no window (Wine has no Edge), no service within reach.
    e = {k: v for k, v in os.environ.items() if not k.startswith(("VINTOR_", "PELLARO_"))}
    e.update({"VINTOR_ORGANIZER_NO_WINDOW": "1", "PELLARO_SERVER": "http://127.0.0.1:9"})
    return e


def resources(path, kind, name=None):
    """The raw resources of one type (and name) in a Windows program."""
    which = ["--name=" + str(name)] if name is not None else []
    return subprocess.run(["wrestool", "-x", "--raw", "--type=" + kind, *which, path], capture_output=True,
                          check=True).stdout


def icon_images(path):
    """The digests of the images in an .ico file, or of the icon images
    (RT_ICON) of a Windows program."""
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".ico"):
        count = struct.unpack_from("<H", data, 4)[0]
        entries = [struct.unpack_from("<II", data, 6 + 16 * i + 8) for i in range(count)]
        images = [data[offset:offset + size] for size, offset in entries]
    else:
        names = re.findall(r"--type=3 --name=(\d+)", subprocess.run(["wrestool", "-l", path], capture_output=True,
                                                                   text=True, check=True).stdout)
        images = [resources(path, "3", n) for n in names]
    return sorted(hashlib.sha256(i).hexdigest() for i in images)


def check_resources():
    """The program and the installer carry the logo as their icon and say
    what they are in their version information."""
    logo = icon_images(os.path.join(os.path.dirname(BUILT), "icons", "logo.ico"))
    check(len(logo) >= 5, f"logo.ico holds the logo at {len(logo)} sizes")
    for path in (BUILT, SETUP):
        name = os.path.basename(path)
        check(icon_images(path) == logo, f"{name}: its icon images are those of logo.ico")
        info = resources(path, "16")
        for text in (PRODUCT, VERSION, PUBLISHER):
            if ("\0" + text + "\0").encode("utf-16-le") not in info:
                raise Failed(f"{name}: the version information lacks {text!r}")
        check(True, f"{name}: the version information names the product, {VERSION} and the company")


def installer_payload(path):
    """What the Setup carries, uncompressed: its data block follows a first
    header (flags, 0xDEADBEEF, "NullsoftInst", two lengths) and is one solid
    LZMA stream (five bytes of properties, then the stream)."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(struct.pack("<I", 0xDEADBEEF) + b"NullsoftInst")
    if at < 4:
        raise Failed(f"{os.path.basename(path)}: no installer data in it")
    start = at - 4 + 28
    props, dict_size = data[start], struct.unpack_from("<I", data, start + 1)[0]
    lc, lp, pb = props % 9, props // 9 % 5, props // 45
    dec = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": lc, "lp": lp, "pb": pb}])
    # The stream may run on into what follows it (a signature): what came
    # out before the decoder stopped is the payload.
    out, at = [], start + 5
    try:
        while at < len(data) and not dec.eof:
            out.append(dec.decompress(data[at:at + 65536]))
            at += 65536
    except lzma.LZMAError:
        pass
    if not out:
        raise Failed(f"{os.path.basename(path)}: its data is not the solid LZMA stream it was built with")
    return b"".join(out)


def check_picture():
    """The welcome and finish pages show the product's own picture: the
    bitmap the build drew from the logo (164x314, 24-bit, the logo on white)
    is the one the Setup carries, not the installer tool's."""
    path = os.path.join(os.path.dirname(BUILT), "icons", "installer-side.bmp")
    with open(path, "rb") as f:
        bmp = f.read()
    magic, offset = struct.unpack_from("<2s8xI", bmp, 0)
    width, height, _, bits, compression = struct.unpack_from("<iiHHI", bmp, 18)
    check(magic == b"BM" and (width, height, bits, compression) == (164, 314, 24, 0),
          f"installer-side.bmp is a 164x314 24-bit bitmap ({width}x{height}, {bits} bits)")
    drawn = sum(1 for i in range(offset, len(bmp) - 2, 3) if bmp[i:i + 3] != b"\xff\xff\xff")
    check(drawn > 1000, f"installer-side.bmp holds the logo ({drawn} pixels not white)")
    check(bmp in installer_payload(SETUP), f"{os.path.basename(SETUP)} carries installer-side.bmp for its pages")


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    t_all = time.time()
    check_resources()
    check_picture()
    local, roaming = unix(windows_env("LOCALAPPDATA")), unix(windows_env("APPDATA"))
    folder = os.path.join(local, "Programs", PRODUCT)
    exe, uninstaller = os.path.join(folder, EXE), os.path.join(folder, "Uninstall.exe")
    shortcut = os.path.join(roaming, "Microsoft", "Windows", "Start Menu", "Programs", PRODUCT + ".lnk")
    win_folder = windows_env("LOCALAPPDATA") + "\\Programs\\" + PRODUCT

    # The user's own things from before: settings (a view the program then
    # shows) and a backup folder beside sorted files.
    app = os.path.join(roaming, "VintorFolderOrganizer")
    os.makedirs(app)
    with open(os.path.join(app, "config.json"), "w") as f:
        json.dump({"server": "http://127.0.0.1:9", "view": "large"}, f)
    backup = os.path.join(WORK, "Documents", ".pellaro-moved", "run-1")
    os.makedirs(backup)
    with open(os.path.join(backup, "invoice.pdf"), "wb") as f:
        f.write(b"%PDF-1.4 a backup copy\n")
    backups_before = tree(os.path.join(WORK, "Documents"))

    install("first install")
    check(os.path.isfile(exe) and digest(exe) == digest(BUILT), f"the program is in {folder}")
    check(os.path.isfile(uninstaller), "and its uninstaller beside it")
    check(os.path.isfile(shortcut), "the Start-menu shortcut exists")
    with open(shortcut, "rb") as f:
        link = f.read()
    target = (win_folder + "\\" + EXE).encode("utf-16-le")
    check(target in link or target.decode("utf-16-le").encode() in link, "and points at the installed program")

    values = registry(KEY)
    check(values is not None, "the uninstall key exists")
    quoted = f'"{win_folder}\\Uninstall.exe"'
    want = {
        "DisplayName": PRODUCT,
        "DisplayVersion": VERSION,
        "Publisher": PUBLISHER,
        "DisplayIcon": f"{win_folder}\\{EXE},0",
        "InstallLocation": win_folder,
        "UninstallString": quoted,
        "QuietUninstallString": quoted + " /S",
        "NoModify": "0x1",
        "NoRepair": "0x1",
    }
    wrong = {k: values.get(k) for k, v in want.items() if values.get(k) != v}
    check(not wrong, f"the uninstall key holds {sorted(want)} (wrong: {wrong})")

    # An older program in place: the same one with bytes after its end, which
    # Windows does not read, so that the replacement shows.
    with open(exe, "ab") as f:
        f.write(b"\0older build\0")
    first = Organizer(["wine", exe], program_env())
    key = first.start()
    check(serving(), f"the installed program serves the page (first answer in {first.first_answer:.1f} s)")
    check(api("GET", "/api/state", key)["view"] == "large", "with the user's settings from %AppData%")

    # The silent upgrade, as pushed to an office's computers: the organizer
    # that was running runs again afterwards (in the installer's environment).
    install("install over the running program", program_env())
    check(waited(lambda: first.proc.poll() is not None), "the running organizer was ended")
    # Ended by force, it would have the status taskkill gives it (1).
    check(first.proc.returncode == 0,
          f"it ended by itself when the installer asked, not by force (status {first.proc.returncode})")
    check(digest(exe) == digest(BUILT), "and its file replaced")
    check(registry(KEY) is not None and os.path.isfile(shortcut), "the shortcut and the key are still there")
    check(waited(serving, 60), "the silent upgrade started the organizer again")
    key = page_key()
    check(api("GET", "/api/state", key)["view"] == "large", "the program started again reads the user's settings")

    # The uninstaller copies itself away and returns at once; the copy does
    # the work.
    # The log is the program's own, and gets its last lines as it ends.
    def settings():
        return {k: v for k, v in tree(app).items() if k != "organizer.log"}
    settings_before = settings()
    t0 = time.time()
    r = subprocess.run(["wine", uninstaller, "/S"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    check(r.returncode == 0, "the silent uninstall starts")
    until = time.time() + 60
    while time.time() < until and (os.path.exists(exe) or registry(KEY) is not None):
        time.sleep(0.2)
    check(waited(lambda: not serving()), "the uninstall ended the running organizer")
    check(not os.path.exists(exe) and not os.path.exists(uninstaller),
          f"the program and the uninstaller are gone (in {time.time() - t0:.1f} s)")
    check(not os.path.exists(folder), "and so is the program's folder")
    check(not os.path.exists(shortcut), "the shortcut is gone")
    check(registry(KEY) is None, "the uninstall key is gone")
    check(settings() == settings_before and "config.json" in settings_before,
          f"the settings and run records in %AppData% stay: {sorted(settings_before)}")
    check(tree(os.path.join(WORK, "Documents")) == backups_before, "the backup folder stays")
    print(f"installer test: all checks held in {time.time() - t_all:.1f} s")


if __name__ == "__main__":
    run_checks(main)
