// A scan of twelve files whose suggestions the service answers with a JSON
// string that never ends, 20 MiB each: the organizer's peak memory beside
// the same scan answered as usual, in the same process and run. Each of the
// oversized answers must end on its item as a failure, not be held whole.
//
// Target: the oversized scan's peak within 8 MiB of the usual scan's.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "memory.h"
#include "scan_folder.h"
#include "support/app_harness.h"
#include "support/sim.h"
#include "support/tempdir.h"

namespace {

using namespace vintor;
using bench::peakKiB;

constexpr int kFiles = 12;
constexpr std::uint64_t kAnswer = 20ull * 1024 * 1024;

// Runs one scan of the folder; the notes of its items, or none when it failed.
std::optional<std::vector<std::string>> scan(test::AppHarness& h, const std::string& folder) {
  auto r = h.post("/api/scan", nlohmann::json{{"folder", folder}, {"received", false}});
  if (r.status != 200) {
    std::cerr << "answer_bench: /api/scan answered " << r.status << " " << r.body << "\n";
    return std::nullopt;
  }
  nlohmann::json s = h.waitNotBusyUnderLock(600000);
  if (s["done"] != kFiles) {
    std::cerr << "answer_bench: the scan did " << s["done"] << " of " << kFiles << "\n";
    return std::nullopt;
  }
  std::vector<std::string> notes;
  for (const auto& it : s["items"]) notes.push_back(it.value("note", ""));
  return notes;
}

}  // namespace

int main() {
  test::TempDir dir;
  bench::writeScanFolder(dir.str(), kFiles, 20 * 1024);
  test::Sim sim(bench::kScanFixture);
  test::AppHarness h(sim.url(), sim.addToken());

  // The usual scan first: the process's peak then holds everything a scan
  // needs, and what the oversized answers add shows above it.
  if (!scan(h, dir.str())) return 1;
  const long usual = peakKiB();
  sim.fault({{"path", "/api/organizer/suggest"}, {"times", kFiles}, {"oversize", kAnswer}});
  auto notes = scan(h, dir.str());
  if (!notes) return 1;
  const long oversized = peakKiB();

  int refused = 0;
  for (const auto& n : *notes) refused += n == "Pellaro answered with more than 1 MiB.";
  std::printf("scan of %d files answered with %llu MiB each: peak RSS %.1f MiB, after the usual scan %.1f MiB "
              "(+%.1f MiB; target < 8); %d of %d items refused the answer\n",
              kFiles, static_cast<unsigned long long>(kAnswer >> 20), oversized / 1024.0, usual / 1024.0,
              (oversized - usual) / 1024.0, refused, kFiles);
  if (!notes->empty()) std::printf("  an item's note: %.120s\n", notes->front().c_str());
  return oversized - usual < 8 * 1024 && refused == kFiles ? 0 : 1;
}
