// The local server under a crowd of pollers: 256 kept-alive connections
// polling /api/state (wrk) for 10 s while a scan of 2000 files runs against
// the simulator. Reports wrk's errors and latencies, and the scan's time
// beside the same scan's time without the pollers, measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>

#include "scan_folder.h"
#include "support/app_harness.h"
#include "support/sim.h"

namespace {

using namespace vintor;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2000;
constexpr std::size_t kFileSize = 20 * 1024;
constexpr int kConnections = 256;
constexpr int kSeconds = 10;

// Seconds the scan of the folder took, or a negative number when it failed.
double timedScan(test::AppHarness& h, const std::string& folder) {
  auto start = Clock::now();
  auto r = h.post("/api/scan", nlohmann::json{{"folder", folder}, {"received", false}});
  if (r.status != 200) {
    std::cerr << "load_bench: /api/scan answered " << r.status << " " << r.body << "\n";
    return -1;
  }
  auto s = h.waitNotBusyUnderLock(600000);
  if (s["done"] != kFiles) {
    std::cerr << "load_bench: the scan did " << s["done"] << " of " << kFiles << "\n";
    return -1;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// wrk's summary line, or "" when wrk could not run.
std::string runWrk(std::uint16_t port, const std::string& key) {
  std::string cmd = "VINTOR_KEY='" + key + "' wrk -t2 -c" + std::to_string(kConnections) + " -d" +
                    std::to_string(kSeconds) + "s --timeout 10s -s '" VINTOR_SOURCE_DIR "/bench/load_poll.lua' " +
                    "http://127.0.0.1:" + std::to_string(port) + "/api/state 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out, line;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int rc = ::pclose(p);
  auto at = out.find("LOAD ");
  if (rc != 0 || at == std::string::npos) {
    std::cerr << "load_bench: wrk failed (" << rc << "):\n" << out;
    return {};
  }
  return out.substr(at + 5, out.find('\n', at) - at - 5);
}

long field(const std::string& summary, const std::string& name) {
  auto at = summary.find(name + "=");
  return at == std::string::npos ? -1 : std::atol(summary.c_str() + at + name.size() + 1);
}

}  // namespace

int main() {
  if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
    std::cerr << "load_bench: wrk is not installed (scripts/install-deps installs it)\n";
    return 1;
  }
  test::TempDir dir;
  bench::writeScanFolder(dir.str(), kFiles, kFileSize);

  test::Sim sim(bench::kScanFixture);
  test::AppHarness h(sim.url(), sim.addToken());

  double quiet = timedScan(h, dir.str());
  if (quiet < 0) return 1;

  // The pollers first, so the scan starts into a full crowd; a snapshot then
  // already holds the 2000 items of the first scan.
  auto load = std::async(std::launch::async, [&] { return runWrk(h.port, h.app->key); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double loaded = timedScan(h, dir.str());
  std::string summary = load.get();
  if (loaded < 0 || summary.empty()) return 1;

  long errors = field(summary, "connect") + field(summary, "read") + field(summary, "write") +
                field(summary, "status") + field(summary, "timeout");
  std::printf("load: %d pollers of /api/state for %d s during a scan of %d files: %ld answers, %ld errors\n",
              kConnections, kSeconds, kFiles, field(summary, "requests"), errors);
  std::printf("load: %s\n", summary.c_str());
  std::printf("scan of %d files: %.3f s under the pollers, %.3f s without them, ratio %.2f\n", kFiles, loaded,
              quiet, loaded / quiet);
  return errors == 0 ? 0 : 1;
}
