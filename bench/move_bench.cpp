// Moving one 512 MiB file to the service simulator: the organizer's peak
// memory, and its upload speed beside curl sending the same file to the same
// route in the same run. Then moving 2000 small files, beside the same move
// with the record keeping of each file (journal lines synced to the disk
// before the renames, identity check) skipped, and beside a bare curl
// sending the same 2000 uploads over one kept connection (`curl -K`).
//
// Targets: peak RSS under 64 MiB; speed at least 0.8 of curl's; the small
// files' move within 15 % of the move without record keeping.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "files/files.h"
#include "memory.h"
#include "organizer.h"
#include "platform/file.h"
#include "store/store.h"
#include "support/app_harness.h"
#include "support/child.h"
#include "service/encode.h"
#include "support/sim.h"

namespace {

using vintor::bench::peakKiB;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace vintor;

constexpr std::uint64_t kSize = 512ull * 1024 * 1024;
constexpr int kRounds = 3;  // best of each, interleaved: the machine may be busy

const char* kFixture = R"({
  "business": "Bench Co", "place": {"kind": "drive", "name": "Bench Drive"},
  "ai": {"available": false, "on": false, "used": 0, "limit": 0},
  "years": false, "people": "clients", "code_label": "PAN", "latest": "", "undo_days": 7,
  "clients": [{"id": "c1", "code": "ANK", "name": "Ankit Traders"}],
  "types": [{"code": "invoice", "label": "Invoice", "keywords": []}],
  "pairing_codes": [], "received": []
})";

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void writeBigFile(const fs::path& p) {
  std::ofstream out(p, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (std::uint64_t done = 0; done < kSize; done += chunk.size()) {
    for (std::size_t i = 0; i < chunk.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&chunk[i], &x, 8);
    }
    out.write(chunk.data(), std::streamsize(chunk.size()));
  }
}

// Runs curl with an argument vector; its exit status.
int runCurl(std::vector<std::string> args) {
  std::unique_ptr<test::Child> curl;
  if (test::Child::start({.args = std::move(args)}, curl).failed()) return -1;
  int st = -1;
  if (curl->wait(st).failed()) return -1;
  return st;
}

double curlSeconds(test::Sim& sim, const std::string& token, const fs::path& file) {
  auto opened = test::request(sim.port(), "POST", "/api/organizer/runs",
                              {{"Host", "127.0.0.1"}, {"Authorization", "Bearer " + token},
                               {"Content-Type", "application/json"}},
                              R"({"folder":"bench"})");
  std::string run = opened.json().value("id", "");
  std::string url = sim.url() + "/api/organizer/runs/" + run +
                    "/file?client_id=c1&fy=&local_path=bench&name=big.pdf&type=invoice";
  auto t = std::chrono::steady_clock::now();
  int rc = runCurl({"curl", "-sS", "-o", "/dev/null", "-X", "POST", "-T", file.string(), "-H",
                    "Authorization: Bearer " + token, "-H", "Content-Type: application/pdf", url});
  double s = seconds(std::chrono::steady_clock::now() - t);
  if (rc != 0) std::cerr << "curl failed with status " << rc << "\n";
  return s;
}

double organizerSeconds(test::AppHarness& h, const fs::path& file) {
  auto it = std::make_shared<Item>();
  it->path = file.string();
  it->id = idOf(it->path);
  it->name = file.filename().string();
  it->size = std::int64_t(kSize);
  it->ext = "pdf";
  it->clientID = "c1";
  it->type = "invoice";
  h.setItems({it}, file.parent_path().string());
  auto t = std::chrono::steady_clock::now();
  auto r = h.post("/api/move", json{{"ids", {it->id}}});
  json s = h.waitNotBusyUnderLock(600000);
  double secs = seconds(std::chrono::steady_clock::now() - t);
  h.app->waitIdle();
  if (r.status != 200 || s["last"].is_null() || s["last"]["moved"] != 1) {
    std::cerr << "the move failed: " << r.body << "\n" << s.dump() << "\n";
    return -1;
  }
  // Put the file back for the next round.
  std::string run = s["last"]["run_id"];
  fs::rename(file.parent_path() / kBackupDir / run / file.filename(), file);
  return secs;
}

constexpr int kSmallFiles = 2000;

// Moves every small file of the folder once; the seconds it took. The files
// are put back and the records dropped afterwards, for the next round.
double smallFilesSeconds(test::AppHarness& h, const fs::path& dir) {
  std::vector<std::shared_ptr<Item>> items = bench::smallItems(dir, kSmallFiles);
  json ids = json::array();
  for (const auto& it : items) ids.push_back(it->id);
  h.setItems(items, dir.string());
  auto t = std::chrono::steady_clock::now();
  auto r = h.post("/api/move", json{{"ids", ids}});
  json s = h.waitNotBusyUnderLock(600000);
  double secs = seconds(std::chrono::steady_clock::now() - t);
  h.app->waitIdle();
  if (r.status != 200 || s["last"].is_null() || s["last"]["moved"] != kSmallFiles) {
    std::cerr << "the move of small files failed: " << r.body << "\n";
    return -1;
  }
  std::string run = s["last"]["run_id"];
  for (const auto& it : items) fs::rename(dir / kBackupDir / run / it->name, it->path);
  h.store->editRuns([](Store::Records& records) { records.clear(); });
  logIgnored(h.store->saveRuns(), Store::kRunsNotSaved);
  return secs;
}

// The same uploads as the move of the small files, from one curl process
// that keeps its connection: a config file with one request per file.
double curlSmallFilesSeconds(test::Sim& sim, const std::string& token, const fs::path& dir,
                             const fs::path& config) {
  auto opened = test::request(sim.port(), "POST", "/api/organizer/runs",
                              {{"Host", "127.0.0.1"}, {"Authorization", "Bearer " + token},
                               {"Content-Type", "application/json"}},
                              R"({"folder":"bench"})");
  std::string run = opened.json().value("id", "");
  {
    std::ofstream cfg(config);
    for (int i = 0; i < kSmallFiles; ++i) {
      std::string name = "doc " + std::to_string(i) + ".pdf";
      std::string path = (dir / name).string();
      cfg << "url = \"" << sim.url() << "/api/organizer/runs/" << run << "/file?client_id=c1&fy=2024-25&local_path="
          << formEscape(path) << "&name=" << formEscape(name) << "&type=invoice\"\n"
          << "upload-file = \"" << path << "\"\n"
          << "request = \"POST\"\n"
          << "header = \"Authorization: Bearer " << token << "\"\n"
          << "header = \"Content-Type: application/pdf\"\n"
          << "output = \"/dev/null\"\n"
          << (i + 1 < kSmallFiles ? "next\n" : "");
    }
  }
  auto t = std::chrono::steady_clock::now();
  int rc = runCurl({"curl", "-sSf", "-K", config.string()});
  double s = seconds(std::chrono::steady_clock::now() - t);
  json runs = sim.state()["runs"];
  std::size_t filed = runs.empty() ? 0 : runs.back()["files"].size();
  if (rc != 0 || filed != std::size_t(kSmallFiles)) {
    std::cerr << "curl -K failed with status " << rc << ", " << filed << " files filed\n";
    return -1;
  }
  return s;
}

}  // namespace

int main() {
  test::TempDir docs;
  fs::path file = docs.path / "big.pdf";
  writeBigFile(file);
  test::Sim sim(kFixture);
  std::string token = sim.addToken("bench-token");
  test::AppHarness h(sim.url(), token);
  // The same App without the record keeping of each file: the baseline.
  Deps bare;
  bare.keepRecords = false;
  test::AppHarness unrecorded(sim.url(), token, std::move(bare));

  double curlBest = 1e9, orgBest = 1e9;
  long before = peakKiB();
  for (int i = 0; i < kRounds; ++i) {
    curlBest = std::min(curlBest, curlSeconds(sim, token, file));
    double o = organizerSeconds(h, file);
    if (o < 0) return 1;
    orgBest = std::min(orgBest, o);
  }
  long peak = peakKiB();

  fs::remove(file);
  test::TempDir small;
  for (int i = 0; i < kSmallFiles; ++i)
    std::ofstream(small.path / ("doc " + std::to_string(i) + ".pdf"), std::ios::binary)
        << "%PDF-1.4 " << std::string(2048 + i % 512, char('a' + i % 26));
  test::TempDir scratch;
  double withBest = 1e9, withoutBest = 1e9, curlSmallBest = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    double without = smallFilesSeconds(unrecorded, small.path);
    double with = smallFilesSeconds(h, small.path);
    double bare = curlSmallFilesSeconds(sim, token, small.path, scratch.path / "uploads.curl");
    if (with < 0 || without < 0 || bare < 0) return 1;
    withoutBest = std::min(withoutBest, without);
    withBest = std::min(withBest, with);
    curlSmallBest = std::min(curlSmallBest, bare);
  }

  // What the move asks before it sends anything (the records savable, the
  // folder's files able to go aside) and of each file before it is sent
  // (could it leave its folder): timed alone, from here, on the same files,
  // beside the move of them that includes it. The files are opened before
  // the clock starts, as the move opens each one for its upload anyway.
  double checksBest = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::pair<std::string, std::unique_ptr<platform::ReadFile>>> opened;
    for (const auto& e : fs::directory_iterator(small.path)) {
      if (!e.is_regular_file()) continue;
      std::unique_ptr<platform::ReadFile> f;
      if (platform::ReadFile::open(e.path().string(), f).ok()) opened.emplace_back(e.path().string(), std::move(f));
    }
    auto t = std::chrono::steady_clock::now();
    bool fine = checkSavable(h.home.str()).ok() && checkSetAside(small.str()).ok();
    for (const auto& [path, f] : opened) fine = fine && !platform::whyUnmovable(path, *f).failed();
    double took = seconds(std::chrono::steady_clock::now() - t);
    if (!fine || opened.size() != std::size_t(kSmallFiles)) {
      std::cerr << "the checks failed on the bench's own folder\n";
      return 1;
    }
    checksBest = std::min(checksBest, took);
  }

  double mib = double(kSize) / (1024 * 1024);
  double ratio = curlBest / orgBest;
  std::printf("move of one %.0f MiB file\n", mib);
  std::printf("  organizer peak RSS: %.1f MiB (before the moves %.1f MiB; target < 64)\n", peak / 1024.0,
              before / 1024.0);
  std::printf("  organizer upload: %.0f MiB/s (%.2f s)\n", mib / orgBest, orgBest);
  std::printf("  curl -T upload:   %.0f MiB/s (%.2f s)\n", mib / curlBest, curlBest);
  std::printf("  speed against curl: %.2f (target >= 0.80)\n", ratio);
  double slower = withBest / withoutBest - 1;
  std::printf("move of %d small files (best of %d)\n", kSmallFiles, kRounds);
  std::printf("  with the record keeping:    %.2f s (%.0f files/s)\n", withBest, kSmallFiles / withBest);
  std::printf("  without the record keeping: %.2f s (%.0f files/s)\n", withoutBest, kSmallFiles / withoutBest);
  std::printf("  curl -K, one kept connection: %.2f s (%.0f files/s)\n", curlSmallBest, kSmallFiles / curlSmallBest);
  std::printf("  slower by %.1f %% (target <= 15 %%); %.2f times curl's time\n", slower * 100,
              withBest / curlSmallBest);
  const double checksShare = checksBest / withBest;
  std::printf("  the checks before and during the move: %.1f ms, %.2f %% of the move (target <= 5 %%)\n",
              checksBest * 1000, checksShare * 100);
  bool ok = peak >= 0 && peak < 64 * 1024 && ratio >= 0.8 && slower <= 0.15 && checksShare <= 0.05;
  std::printf("  %s\n", ok ? "within targets" : "TARGET MISSED");
  return ok ? 0 : 1;
}
