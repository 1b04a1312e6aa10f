#!/usr/bin/env python3
"""Checks the Debian package that make deb leaves in a build folder.

deb_test.py BUILD_DIR

lintian and desktop-file-validate on the package as users get it; apt's
simulation of `apt install ./file.deb` against this system, so that every
declared dependency resolves; then an install with dpkg into an empty root
of its own (the real system is never touched), the installed program started
from that root in a network namespace of its own, fetching its page, and a
purge after which nothing of the package is left in the root.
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
    # apt resolves the dependencies against this system without changing it.
    r = run(["apt-get", "--simulate", "--no-install-recommends", "install", deb])
    check(r.returncode == 0 and f"Inst {PACKAGE} " in r.stdout,
          "apt install ./file.deb resolves on this system", r.stdout[-2000:] + r.stderr[-2000:])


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


# In a network namespace of its own the program owns 127.0.0.1:47322 without
# meeting any other; curl waits until it answers.
SERVE = r"""
ip link set lo up
"$1" 2>"$3/stderr" &
pid=$!
ok=1
for i in $(seq 100); do
  if curl -sf -o "$3/page.html" http://127.0.0.1:47322/; then ok=0; break; fi
  sleep 0.1
done
kill $pid; wait $pid 2>/dev/null
exit $ok
"""


def install_run_purge(deb, tmp):
    root = os.path.join(tmp, "root")
    empty_root(root)
    dpkg = ["dpkg", f"--root={root}", f"--log={root}/var/log/dpkg.log"]
    # An empty root holds none of the libraries, so their absence is waved
    # through here; apt's simulation above checked them against a system.
    r = run(dpkg + ["--force-depends", "--install", deb])
    if not check(r.returncode == 0, "dpkg installs into an empty root", r.stdout + r.stderr):
        return
    listed = run(dpkg + ["--listfiles", PACKAGE]).stdout.split()
    check(sorted(p.lstrip("/") for p in listed if os.path.isfile(os.path.join(root, p.lstrip("/"))))
          == EXPECTED_FILES, "dpkg -L lists the package's files")
    installed = snapshot(root)

    home = os.path.join(tmp, "home")
    out = os.path.join(tmp, "run")
    os.makedirs(home)
    os.makedirs(out)
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "VINTOR_ORGANIZER_NO_WINDOW": "1",
           "PELLARO_SERVER": "http://127.0.0.1:9"}
    r = run(["unshare", "-n", "sh", "-c", SERVE, "serve", os.path.join(root, PROGRAM), home, out], env=env)
    page = open(os.path.join(out, "page.html"), errors="replace").read() if r.returncode == 0 else ""
    check("<title>Vintor Folder Organizer</title>" in page,
          "the installed program serves its page on 127.0.0.1:47322",
          open(os.path.join(out, "stderr"), errors="replace").read())
    made = sorted(os.path.relpath(os.path.join(d, f), home) for d, _, fs in os.walk(home) for f in fs)
    check(made and all(m.startswith(".config/VintorFolderOrganizer/") for m in made),
          "the program wrote only its own folder in the home", " ".join(made))
    check(snapshot(root) == installed, "the program wrote nothing into the installed tree")

    r = run(dpkg + ["--purge", PACKAGE])
    check(r.returncode == 0, "dpkg --purge", r.stdout + r.stderr)
    left = sorted(snapshot(root))
    check(left == [], "nothing of the package is left after the purge", " ".join(left))
    r = run(dpkg + ["--status", PACKAGE])
    check(r.returncode != 0 or "not-installed" in r.stdout, "dpkg knows the package no more")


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
        install_run_purge(deb, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"deb_test: {len(failures)} failed")
        sys.exit(1)
    print("deb_test: all passed")


if __name__ == "__main__":
    main()
