# The Windows program under Wine beside the Linux build (bench/wine_bench.py).
# Usage: bash bench/wine.sh LINUX_BUILD [WINDOWS_BUILD]; skipped without the .exe.
set -euo pipefail
linux=$(realpath "$1")
win=$(realpath "${2:-${WINDOWS_BUILD:-build-windows}}")
if [ ! -f "$win/VintorFolderOrganizer.exe" ] || ! command -v wine >/dev/null; then
  echo "skipped: no $win/VintorFolderOrganizer.exe (make windows) or no wine"
  exit 0
fi
# It binds 127.0.0.1:47322: a network namespace of its own where it can.
if [ -z "${VINTOR_NETNS:-}" ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  exec env VINTOR_NETNS=1 unshare -n sh -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$linux" "$win"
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
