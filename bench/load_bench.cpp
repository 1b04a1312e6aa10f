// The local server under a crowd of pollers: the scan of 2000 files against
// the simulator alone, then with 256 kept-alive connections polling
// /api/state (wrk) as the page does (every 700 ms, with the tag of the last
// snapshot), then with 256 polling at full speed. Reports the scan's time
// beside the scan alone, and the pollers' p50/p99, as medians of interleaved
// rounds.
#include <algorithm>
#include <vector>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>

#include "scan_folder.h"
#include "support/app_harness.h"
#include "support/sim.h"
#include "wrk.h"

namespace {

using namespace vintor;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2000;
constexpr std::size_t kFileSize = 20 * 1024;
constexpr int kConnections = 256;
constexpr int kRounds = 3;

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

// wrk's summary line, or "" when wrk could not run. delayMs: each
// connection's pause between polls (0: full speed).
std::string runWrk(std::uint16_t port, const std::string& key, int delayMs, int seconds) {
  std::string cmd = "VINTOR_KEY='" + key + "' VINTOR_DELAY_MS=" + std::to_string(delayMs) + " wrk -t2 -c" +
                    std::to_string(kConnections) + " -d" + std::to_string(seconds) + "s --timeout 10s -s '" +
                    VINTOR_SOURCE_DIR "/bench/load_poll.lua' " + "http://127.0.0.1:" + std::to_string(port) +
                    "/api/state 2>&1";
  return bench::wrkLine(cmd, "LOAD ", "load_bench");
}

long field(const std::string& summary, const std::string& name) {
  auto at = summary.find(name + "=");
  return at == std::string::npos ? -1 : std::atol(summary.c_str() + at + name.size() + 1);
}

double number(const std::string& summary, const std::string& name) {
  auto at = summary.find(name + "=");
  return at == std::string::npos ? -1 : std::atof(summary.c_str() + at + name.size() + 1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Crowd {
  const char* what;
  int delayMs;
  std::vector<double> scan, p50, p99;
  long answers = 0, errors = 0;
};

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

  double first = timedScan(h, dir.str());  // warm-up; a snapshot then holds 2000 items
  if (first < 0) return 1;
  // The crowd polls for long enough to cover a slowed scan.
  const int seconds = static_cast<int>(first * 4) + 3;

  std::vector<double> alone;
  Crowd crowds[] = {{"256 pollers at 700 ms", 700, {}, {}, {}}, {"256 full-speed pollers", 0, {}, {}, {}}};
  for (int round = 0; round < kRounds; ++round) {
    double quiet = timedScan(h, dir.str());
    if (quiet < 0) return 1;
    alone.push_back(quiet);
    for (Crowd& c : crowds) {
      // The pollers first, so the scan starts into a full crowd.
      auto load = std::async(std::launch::async, [&] { return runWrk(h.port, h.key(), c.delayMs, seconds); });
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // wrk connecting its crowd; nothing to wait on
      double loaded = timedScan(h, dir.str());
      std::string summary = load.get();
      if (loaded < 0 || summary.empty()) return 1;
      c.scan.push_back(loaded);
      c.p50.push_back(number(summary, "p50_ms"));
      c.p99.push_back(number(summary, "p99_ms"));
      c.answers += field(summary, "requests");
      c.errors += field(summary, "connect") + field(summary, "read") + field(summary, "write") +
                  field(summary, "status") + field(summary, "timeout");
    }
  }
  const double quiet = median(alone);
  std::printf("load: scan of %d files, median of %d interleaved rounds: alone %.3f s\n", kFiles, kRounds, quiet);
  long errors = 0;
  for (const Crowd& c : crowds) {
    std::printf("load: %-24s scan %.3f s (%.2f of alone), pollers p50 %.2f ms p99 %.2f ms, %ld answers, %ld errors\n",
                c.what, median(c.scan), median(c.scan) / quiet, median(c.p50), median(c.p99), c.answers, c.errors);
    errors += c.errors;
  }
  return errors == 0 ? 0 : 1;
}
