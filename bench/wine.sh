# The Windows program under Wine beside the Linux build (bench/wine_bench.py).
# Usage: bash bench/wine.sh LINUX_BUILD [WINDOWS_BUILD]; skipped without the .exe.
set -euo pipefail
linux=$(realpath "$1")
win=$(realpath "${2:-${WINDOWS_BUILD:-build-windows}}")
if [ ! -f "$win/VintorFolderOrganizer.exe" ] || ! command -v wine >/dev/null; then
  echo "skipped: no $win/VintorFolderOrganizer.exe (make windows) or no wine"
  exit 0
fi
# It binds 127.0.0.1:47322: a network namespace of its own where it can, and
# a mount namespace, where the TLS part's throwaway authority joins the
# system's certificates for this run alone.
if [ -z "${VINTOR_NETNS:-}" ] && [ "$(id -u)" = 0 ] && unshare -n -m true 2>/dev/null; then
  exec env VINTOR_NETNS=1 unshare -n -m sh -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$linux" "$win"
fi
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
. scripts/wine-server.sh
wine_own_server
work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true  # the registry reaches the prefix's files when the server ends
fi
wineserver -p >/dev/null 2>&1
"$linux/pellaro-sim" --port 0 --fixture tools/pellaro-sim/fixtures/sample.json --place "$work/place" >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 1 100); do grep -q listening "$work/sim.out" 2>/dev/null && break; sleep 0.05; done
url=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$work/sim.out" | head -1)
python3 bench/wine_bench.py "$linux" "$win" "$url" "$work/bench"

# The scan's requests behind TLS, kept connections against a fresh one per
# request, in one run (bench/wine_tls_bench.cpp, bench/tls_proxy.py).
tls_bench="$win/tests/wine-tls-bench.exe"
if [ ! -f "$tls_bench" ]; then
  echo "TLS connections: skipped, no $tls_bench (cmake --build $win --target wine-tls-bench)"
  exit 0
fi
# A throwaway authority for the run, and the proxy's certificate from it.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
  -subj "/CN=Vintor benchmark authority" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/tls.key" -out "$work/tls.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/tls.ext"
openssl x509 -req -in "$work/tls.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/tls.ext" -out "$work/tls.pem" 2>/dev/null
if [ -z "${VINTOR_NETNS:-}" ]; then
  echo "TLS connections: skipped, the throwaway authority needs a mount namespace of its own (run as root)"
  exit 0
fi
# Wine's WinHTTP trusts the system's certificates: the authority joins them here only.
cat /etc/ssl/certs/ca-certificates.crt "$work/ca.pem" >"$work/bundle.crt"
mount --bind "$work/bundle.crt" /etc/ssl/certs/ca-certificates.crt
python3 bench/tls_proxy.py "$work/tls.pem" "$work/tls.key" "${url#http://}" >"$work/proxy.out" &
proxy_pid=$!
for _ in $(seq 1 100); do grep -q listening "$work/proxy.out" 2>/dev/null && break; sleep 0.05; done
tls_port=$(sed -n 's/listening on //p' "$work/proxy.out")
curl -s -X POST -H 'Content-Type: application/json' -d '{"token":"bench-token"}' "$url/_sim/token" >/dev/null
set +e
timeout 600 wine "$tls_bench" "https://127.0.0.1:$tls_port" bench-token "${TLS_REQUESTS:-2000}"
rc=$?
set -e
kill "$proxy_pid" 2>/dev/null || true
exit $rc
