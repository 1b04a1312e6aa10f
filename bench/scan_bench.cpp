// A scan of 2000 local files against the simulator: our scan job end to end
// (listing, reading, 2000 suggestion requests, recording), against a bare
// libcurl loop sending the same 2000 requests over one connection. The job's
// own overhead is the difference.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "scan_folder.h"
#include "service/encode.h"
#include "support/app_harness.h"
#include "support/sim.h"

namespace {

using namespace vintor;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2000;
constexpr std::size_t kFileSize = 20 * 1024;

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// The same requests the job sends, one after another on one kept connection.
bool bareLoop(const std::string& server, const std::string& token, const std::vector<std::string>& names,
              const std::string& folder) {
  CURL* c = curl_easy_init();
  if (!c) return false;
  const std::string url = server + "/api/organizer/suggest";
  bool ok = true;
  for (const auto& name : names) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    curl_slist* h = nullptr;
    h = curl_slist_append(h, "Content-Type: application/pdf");
    h = curl_slist_append(h, ("X-File-Name: " + pathSegmentEscape(name)).c_str());
    h = curl_slist_append(h, ("Authorization: Bearer " + token).c_str());
    h = curl_slist_append(h, "X-App-Version: 1.0.0");
    h = curl_slist_append(h, "User-Agent: VintorFolderOrganizer/1.0.0");
    h = curl_slist_append(h, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    long status = 0;
    if (curl_easy_perform(c) != CURLE_OK) ok = false;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(h);
    if (!ok || status != 200) return false;
  }
  curl_easy_cleanup(c);
  return true;
}

}  // namespace

int main() {
  test::TempDir dir;
  std::vector<std::string> names = bench::writeScanFolder(dir.str(), kFiles, kFileSize);
  std::sort(names.begin(), names.end());

  test::Sim sim(bench::kScanFixture);
  const std::string token = sim.addToken();
  test::AppHarness h(sim.url(), token);
  // The same App taking no digests: the baseline.
  Deps bare;
  bare.takeDigests = false;
  test::AppHarness undigested(sim.url(), token, std::move(bare));

  // One scan job end to end, in seconds; negative when it failed.
  auto timeScan = [&](test::AppHarness& ours) -> double {
    auto start = Clock::now();
    auto r = ours.post("/api/scan", nlohmann::json{{"folder", dir.str()}, {"received", false}});
    if (r.status != 200) {
      std::cerr << "scan_bench: /api/scan answered " << r.status << " " << r.body << "\n";
      return -1;
    }
    // The job's end, seen under the lock; the snapshot that checks its count
    // is taken after the clock stops, as it is no part of the scan.
    test::waitUntil([&] { return !ours.busy(); }, std::chrono::milliseconds(600000));
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    auto s = ours.state();
    if (s["done"] != kFiles) {
      std::cerr << "scan_bench: the job did " << s["done"] << " of " << kFiles << "\n";
      return -1;
    }
    sim.clearRequests();
    return took;
  };
  // The job as it is (a SHA-256 of every file taken on the bytes it reads,
  // the duplicates marked) against the same job without digests, in turns,
  // so that both see the same machine; the median of each.
  constexpr int kRounds = 5;
  std::vector<double> with, without;
  for (int i = 0; i < kRounds; ++i) {
    double a = timeScan(h), b = timeScan(undigested);
    if (a < 0 || b < 0) return 1;
    with.push_back(a);
    without.push_back(b);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double ours = median(with), plain = median(without);
  sim.clearRequests();

  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto start = Clock::now();
  if (!bareLoop(sim.url(), token, names, dir.str())) {
    std::cerr << "scan_bench: the bare loop failed\n";
    return 1;
  }
  double base = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("scan of %d files (%zu KiB each): scan job %.3f s, bare libcurl loop %.3f s, ratio %.2f\n",
              kFiles, kFileSize / 1024, ours, base, ours / base);
  std::printf("digests: scan job with them %.3f s, without them %.3f s (median of %d each, in turns), %+.1f %%\n",
              ours, plain, kRounds, (ours / plain - 1) * 100);
  return 0;
}
