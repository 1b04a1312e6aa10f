#!/usr/bin/env python3
"""Checks the Debian package that make deb leaves in a build folder.

deb_test.py BUILD_DIR

lintian and desktop-file-validate on the package as users get it, its
control fields and files; an install with dpkg into an empty root and a
purge that leaves it empty; then `apt install ./file.deb` on a copy-on-write
view of this system (the system itself is never written), the program
started by its name in a network namespace of its own and fetching its page,
and `apt purge`, after which the system holds nothing new.
"""
import glob
import gzip
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import textwrap

PACKAGE = "vintor-folder-organizer"
PROGRAM = "usr/bin/vintor-organizer"
DESKTOP = f"usr/share/applications/{PACKAGE}.desktop"
DOC = f"usr/share/doc/{PACKAGE}"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]

# Every file the package holds; a file more or less is a fault in the
# install rules.
EXPECTED_FILES = sorted(
    [
        PROGRAM,
        DESKTOP,
        f"{DOC}/copyright",
        f"{DOC}/changelog.gz",
        "usr/share/man/man1/vintor-organizer.1.gz",
        f"usr/share/icons/hicolor/scalable/apps/{PACKAGE}.svg",
    ]
    + [f"usr/share/icons/hicolor/{n}x{n}/apps/{PACKAGE}.png" for n in ICON_SIZES]
)

failures = []


def check(ok, what, detail=""):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        if detail:
            print(textwrap.indent(detail.rstrip(), "      | "))
        failures.append(what)
    return ok


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def find_deb(build):
    debs = glob.glob(os.path.join(build, f"{PACKAGE}_*.deb"))
    if len(debs) != 1:
        sys.exit(f"deb_test: expected one {PACKAGE}_*.deb in {build}, found {debs}")
    return os.path.abspath(debs[0])


def field(deb, name):
    return run(["dpkg-deb", "-f", deb, name]).stdout.strip()


def lintian(deb):
    r = run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", deb])
    said = [line for line in (r.stdout + r.stderr).splitlines() if "root privileges" not in line]
    if said:
        print(textwrap.indent("\n".join(said), "      | "))
    check(r.returncode == 0, "lintian reports no errors or warnings")


def control(deb):
    check(field(deb, "Package") == PACKAGE, "Package is " + PACKAGE)
    depends = field(deb, "Depends")
    # From dpkg-shlibdeps: the libraries the program links, with versions.
    names = [d.strip().split()[0] for d in depends.split(",") if d.strip()]
    for lib in ("libc6", "libcurl4", "libssl3", "libstdc++6"):
        check(lib in names, f"Depends names {lib}", depends)
    for name in ("Maintainer", "Section", "Description"):
        check(field(deb, name) != "", f"{name} is set")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def contents(deb, version, tmp):
    tree = os.path.join(tmp, "extracted")
    subprocess.run(["dpkg-deb", "-x", deb, tree], check=True)
    files = sorted(
        os.path.relpath(os.path.join(d, f), tree) for d, _, fs in os.walk(tree) for f in fs
    )
    check(files == EXPECTED_FILES, "the package holds exactly the expected files",
          "more or less: " + " ".join(sorted(set(files) ^ set(EXPECTED_FILES))))

    listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
    check(all(" root/root " in line for line in listing), "every entry is owned by root/root")
    wrong = []
    for rel in files:
        mode = stat.S_IMODE(os.lstat(os.path.join(tree, rel)).st_mode)
        if mode != (0o755 if rel == PROGRAM else 0o644):
            wrong.append(f"{rel} {mode:o}")
    check(not wrong, "the program is mode 755, every other file 644", "\n".join(wrong))

    desktop = os.path.join(tree, DESKTOP)
    r = run(["desktop-file-validate", desktop])
    check(r.returncode == 0 and r.stdout.strip() == "", "desktop-file-validate finds nothing", r.stdout + r.stderr)
    entry = dict(line.split("=", 1) for line in open(desktop) if "=" in line)
    check(entry.get("Name", "").strip() == "Vintor Folder Organizer", "the entry's Name")
    check(entry.get("Terminal", "").strip() == "false", "the entry needs no terminal")
    exec_cmd = entry.get("Exec", "").split()[0]
    check(os.path.join("usr/bin", exec_cmd) in files, f"Exec={exec_cmd} is the packaged program")
    check(entry.get("Icon", "").strip() == PACKAGE, "Icon names the packaged icon")

    wrong = []
    for n in ICON_SIZES:
        rel = f"usr/share/icons/hicolor/{n}x{n}/apps/{PACKAGE}.png"
        if rel in files and png_size(os.path.join(tree, rel)) != (n, n):
            wrong.append(f"{rel}: {png_size(os.path.join(tree, rel))}")
    check(not wrong, "each hicolor PNG is as large as its folder says", "\n".join(wrong))

    sections = run(["readelf", "-S", "-W", os.path.join(tree, PROGRAM)]).stdout
    check(".symtab" not in sections and ".debug" not in sections, "the program is stripped")

    with gzip.open(os.path.join(tree, DOC, "changelog.gz"), "rt") as f:
        top = f.readline()
    check(top.startswith(f"{PACKAGE} ({version}) "),
          f"the changelog's latest entry is for {version}", top)
    return tree


def snapshot(root):
    """Every path under root but dpkg's own records."""
    out = set()
    for d, dirs, fs in os.walk(root):
        for name in dirs + fs:
            rel = os.path.relpath(os.path.join(d, name), root)
            if not (rel == "var" or rel.startswith(("var/lib", "var/log"))):
                out.add(rel)
    return out


def empty_root(root):
    for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/log"):
        os.makedirs(os.path.join(root, d))
    for f in ("status", "available"):
        open(os.path.join(root, "var/lib/dpkg", f), "w").close()


def install_purge_empty_root(deb, tmp):
    root = os.path.join(tmp, "root")
    empty_root(root)
    dpkg = ["dpkg", f"--root={root}", f"--log={root}/var/log/dpkg.log"]
    # An empty root holds none of the libraries, so their absence is waved
    # through here; the apt install below meets them for real.
    r = run(dpkg + ["--force-depends", "--install", deb])
    if not check(r.returncode == 0, "dpkg installs into an empty root", r.stdout + r.stderr):
        return
    listed = run(dpkg + ["--listfiles", PACKAGE]).stdout.split()
    check(sorted(p.lstrip("/") for p in listed if os.path.isfile(os.path.join(root, p.lstrip("/"))))
          == EXPECTED_FILES, "dpkg -L lists the package's files")
    r = run(dpkg + ["--purge", PACKAGE])
    check(r.returncode == 0, "dpkg --purge", r.stdout + r.stderr)
    left = sorted(snapshot(root))
    check(left == [], "nothing of the package is left in the empty root after the purge", " ".join(left))


# apt install and purge on a copy-on-write view of this system: an overlay
# over / whose upper layer is a tmpfs, in mount and network namespaces of
# the test's own. The system itself is never written; what the upper layer
# holds afterwards is everything the install, the program and the purge
# changed.
OUTER = r"""
set -e
mount --make-rprivate /
mount -t tmpfs tmpfs "$1"
mkdir "$1/upper" "$1/work" "$1/merged"
M="$1/merged"
mount -t overlay overlay -o lowerdir=/,upperdir="$1/upper",workdir="$1/work" "$M"
mount -t proc proc "$M/proc"
mount --rbind /dev "$M/dev"
mount -t tmpfs tmpfs "$M/tmp"
cp "$2" "$M/tmp/package.deb"
printf '%s' "$3" > "$M/tmp/inner.sh"
chroot "$M" /bin/bash /tmp/inner.sh || echo "inner=failed"
cd "$1/upper" && grep -rlaI vintor usr etc 2>/dev/null | sed 's/^/names=/' || true
find . -mindepth 1 \( -type d -printf 'upper=d %P\n' \) -o -printf 'upper=%y %P\n'
"""

# Inside: install, start the program by its name as the menu does and fetch
# its page, purge, and see that no file of the package is left.
INNER = r"""
export DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin
ip link set lo up
apt-get install -y --no-install-recommends /tmp/package.deb >/tmp/apt.log 2>&1 \
  && echo install=ok || { echo install=failed; sed 's/^/log=/' /tmp/apt.log; exit 1; }
dpkg -L vintor-folder-organizer >/tmp/files
mkdir /tmp/home
HOME=/tmp/home VINTOR_ORGANIZER_NO_WINDOW=1 vintor-organizer 2>/tmp/stderr &
pid=$!
for i in $(seq 100); do
  curl -sf -o /tmp/page.html http://127.0.0.1:47322/ && break
  sleep 0.1
done
kill $pid; wait $pid 2>/dev/null
grep -q '<title>Vintor Folder Organizer</title>' /tmp/page.html 2>/dev/null && echo serve=ok
(cd /tmp/home && find . -type f -printf 'home=%P\n')
apt-get purge -y vintor-folder-organizer >/tmp/apt.log 2>&1 \
  && echo purge=ok || sed 's/^/log=/' /tmp/apt.log
while read -r f; do [ -e "$f" ] && [ ! -d "$f" ] && echo "left=$f"; done </tmp/files
true
"""

# What apt, dpkg and the other packages' triggers keep for themselves; the
# caches are rebuilt from what is installed, and no file may name us after
# the purge.
BOOKKEEPING = ("var/lib/dpkg/", "var/lib/apt/", "var/cache/", "var/log/")
TRIGGER_CACHES = ("usr/share/icons/hicolor/icon-theme.cache", "usr/share/applications/mimeinfo.cache")


def apt_install_purge(deb, tmp):
    cow = os.path.join(tmp, "cow")
    os.makedirs(cow)
    r = run(["unshare", "-m", "-n", "bash", "-c", OUTER, "outer", cow, deb, INNER])
    said = {}
    for line in r.stdout.splitlines():
        key, _, value = line.partition("=")
        said.setdefault(key, []).append(value)
    log = "\n".join(said.get("log", [])) + r.stderr
    if not check("install=ok" in r.stdout.splitlines(), "sudo apt install ./file.deb installs it", log):
        return
    check(said.get("serve") == ["ok"], "the program started by its name serves its page on 127.0.0.1:47322")
    home = said.get("home", [])
    check(home and all(h.startswith(".config/VintorFolderOrganizer/") for h in home),
          "the program wrote only its own folder in the home", " ".join(home))
    check(said.get("purge") == ["ok"], "apt purge removes it", log)
    check("left" not in said, "no file of the package is left after the purge", " ".join(said.get("left", [])))

    changed = []
    for entry in said.get("upper", []):
        kind, _, rel = entry.partition(" ")
        if rel.startswith(BOOKKEEPING):
            continue
        if kind == "d" and os.path.isdir("/" + rel):
            continue  # an existing folder whose times changed
        if rel in TRIGGER_CACHES:
            continue
        changed.append(f"{kind} {rel}")
    check(not changed, "the system holds nothing new after install, run and purge", "\n".join(changed))
    check("names" not in said, "no file left on the system names the package", " ".join(said.get("names", [])))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    if os.geteuid() != 0:
        sys.exit("deb_test: runs as root (dpkg --root and a network namespace)")
    deb = find_deb(sys.argv[1])
    print("deb_test:", deb)
    version = field(deb, "Version")
    lintian(deb)
    control(deb)
    tmp = tempfile.mkdtemp(prefix="deb-test-")
    try:
        contents(deb, version, tmp)
        install_purge_empty_root(deb, tmp)
        apt_install_purge(deb, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"deb_test: {len(failures)} failed")
        sys.exit(1)
    print("deb_test: all passed")


if __name__ == "__main__":
    main()
