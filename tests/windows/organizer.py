"""Drives a running organizer over its local HTTP API and the service
simulator over its admin routes; used by the end-to-end pass and the Wine
benchmark. The organizer may be the Linux program or the .exe under Wine."""
import json
import os
import subprocess
import sys
import time
import urllib.error
import urllib.request

BASE = "http://127.0.0.1:47322"


class Failed(Exception):
    pass


def check(cond, msg):
    if not cond:
        raise Failed(msg)
    print("ok:", msg)


def run_checks(main):
    """Runs a test's main: status 1 and the failed check's text when one fails."""
    try:
        main()
    except Failed as e:
        print("FAIL:", e)
        sys.exit(1)


def win(path):
    """A Linux path as Wine shows it: the Z: drive is /."""
    return "Z:" + path.replace("/", "\\")


def sim(url, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url + path, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read())


def request(method, path, key=None, body=None, headers=None, want=200):
    h = {"Host": "127.0.0.1:47322"}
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
        with urllib.request.urlopen(req, timeout=120) as r:
            status, payload, head = r.status, r.read(), r.headers
    except urllib.error.HTTPError as e:
        status, payload, head = e.code, e.read(), e.headers
    if want is not None and status != want:
        raise Failed(f"{method} {path}: status {status}, wanted {want}: {payload[:300]!r}")
    return status, payload, head


def api(method, path, key, body=None, want=200):
    return json.loads(request(method, path, key, body, want=want)[1])


def wait_idle(key, what, limit=600):
    until = time.time() + limit
    while time.time() < until:
        s = api("GET", "/api/state", key)
        if s["busy"] == "":
            return s
        time.sleep(0.05)
    raise Failed(f"{what} did not end within {limit} s")


def serving():
    try:
        return request("GET", "/", want=None)[0] == 200
    except (urllib.error.URLError, ConnectionError):
        return False


class Organizer:
    """One start of the program: `command` with `env`; start() waits for
    its first answer and gives the access key."""

    def __init__(self, command, env):
        self.command, self.env, self.proc, self.key = command, env, None, None

    def start(self, limit=60):
        t0 = time.time()
        self.proc = subprocess.Popen(self.command, env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        until = t0 + limit
        while time.time() < until:
            try:
                status, page, _ = request("GET", "/", want=None)
                if status == 200:
                    self.key = page.decode().split('name="k" content="')[1].split('"')[0]
                    self.first_answer = time.time() - t0
                    return self.key
            except (urllib.error.URLError, ConnectionError, IndexError):
                pass
            if self.proc.poll() is not None:
                raise Failed(f"the program ended with status {self.proc.returncode} before it served")
            time.sleep(0.01)
        raise Failed(f"the program did not serve within {limit} s")

    def stop(self):
        if self.proc is None:
            return
        self.proc.kill()
        self.proc.wait()
        self.proc = None
        # Under Wine the Windows process goes shortly after its loader.
        until = time.time() + 20
        while time.time() < until and serving():
            time.sleep(0.05)


def wine_env(home, sim_url):
    e = dict(os.environ)
    e.update({"VINTOR_ORGANIZER_HOME": win(home), "VINTOR_ORGANIZER_NO_WINDOW": "1", "PELLARO_SERVER": sim_url})
    return e


def linux_env(home, sim_url):
    e = {k: v for k, v in os.environ.items() if not k.startswith(("VINTOR_", "PELLARO_"))}
    e.update({"VINTOR_ORGANIZER_HOME": home, "VINTOR_ORGANIZER_NO_WINDOW": "1", "PELLARO_SERVER": sim_url,
              "VINTOR_ORGANIZER_KEYFILE": os.path.join(home, "token.key")})
    return e
