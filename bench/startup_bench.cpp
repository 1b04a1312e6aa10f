// Start-up cost of the real program: the time from starting it to its first
// answer on the page, and its resident memory once it has sat idle.
// Needs port 47322 free.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "organizer.h"
#include "support/child.h"
#include "support/client.h"
#include "support/env.h"
#include "support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint16_t kPort = 47322;
constexpr long kGoalKiB = 15 * 1024;
constexpr int kRuns = 5;

using vintor::bench::spawnOrganizer;

std::optional<long> statusKiB(long pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return std::nullopt;
}

void end(vintor::test::Child& child) { child.stop(std::chrono::seconds(30)); }

struct Figures {
  double firstAnswerMs = 0;
  long rssKiB = 0, threads = 0;
};

std::optional<Figures> measure() {
  vintor::test::TempDir tmp;
  Figures f;
  auto t0 = Clock::now();
  auto child = spawnOrganizer((tmp.path / "home").string());
  if (!child) return std::nullopt;
  bool answered = false;
  while (Clock::now() - t0 < std::chrono::seconds(10)) {
    if (vintor::test::request(kPort, "GET", "/", {}, {}, 1000).status == 200) {
      answered = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  f.firstAnswerMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!answered) {
    end(*child);
    return std::nullopt;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // idle
  f.rssKiB = statusKiB(child->id(), "VmRSS").value_or(-1);
  f.threads = statusKiB(child->id(), "Threads").value_or(-1);
  end(*child);
  return f;
}

}  // namespace

int main() {
  if (vintor::test::request(kPort, "GET", "/", {}, {}, 1000).status != 0) {
    std::fprintf(stderr, "port %u is taken; stop the running organizer first\n", kPort);
    return 1;
  }
  std::vector<Figures> runs;
  for (int i = 0; i < kRuns; ++i) {
    auto f = measure();
    if (!f) {
      std::fprintf(stderr, "the organizer did not start or answer\n");
      return 1;
    }
    runs.push_back(*f);
  }
  std::sort(runs.begin(), runs.end(),
            [](const Figures& a, const Figures& b) { return a.firstAnswerMs < b.firstAnswerMs; });
  const Figures& median = runs[runs.size() / 2];
  long rss = 0;
  for (const auto& f : runs) rss = std::max(rss, f.rssKiB);
  std::printf("time to first answer: %.1f ms (median of %d; best %.1f ms)\n", median.firstAnswerMs, kRuns,
              runs.front().firstAnswerMs);
  std::printf("idle RSS: %ld KiB (%.1f MiB; goal under %ld MiB), %ld threads\n", rss, rss / 1024.0,
              kGoalKiB / 1024, median.threads);
  if (rss >= kGoalKiB) {
    std::printf("idle RSS is over the goal\n");
    return 1;
  }
  return 0;
}
