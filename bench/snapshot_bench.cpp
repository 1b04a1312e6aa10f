// The state snapshot of 2000 items polled over loopback (wrk, one kept-alive
// connection), as server CPU time per answer, beside nginx serving the same
// bytes from a file on a loopback port of its own: our unchanged poll (the
// cached text), the same poll with the cache off (every snapshot written
// whole), the 304 a poll that holds the snapshot gets, our cheapest answer
// (a 404 past the guard) and nginx's 200 and 304. Rounds are interleaved and
// each figure is the median. Also, in-process: the snapshot written after one
// item changed (the other items' texts reused) beside it written whole.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/app_harness.h"
#include "nginx.h"
#include "wrk.h"

namespace {

using namespace vintor;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 2000;
constexpr int kRounds = 5;
constexpr int kInProcessRounds = 200;
constexpr const char* kSeconds = "1";

// Called under the App lock (AppHarness::change).
void fill(App& app) {
  std::vector<std::shared_ptr<Item>> items;
  for (int i = 0; i < kItems; ++i) {
    auto it = std::make_shared<Item>();
    char id[17];
    std::snprintf(id, sizeof id, "%016x", 0x10000000 + i);
    it->id = id;
    it->name = "Ankit Traders invoice " + std::to_string(i) + " März 2024.pdf";
    it->path = "/home/ann/Client files/" + it->name;
    it->size = 100000 + i;
    it->mod = 1700000000 + i;
    it->ext = "pdf";
    it->read = true;
    it->clientID = "c" + std::to_string(i % 40);
    it->type = "invoice";
    it->fy = "2024-25";
    it->confidence = i % 3 ? "sure" : "check";
    it->note = "Client found by code in the name.";
    it->ai = i % 2;
    it->aiType = "Tax invoice";
    it->aiName = "Ankit Traders";
    items.push_back(std::move(it));
  }
  app.items = std::move(items);
  app.folder = "/home/ann/Client files";
  app.total = app.done = kItems;
}

double cpuSecondsOfThisProcess() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// nginx runs as one single-threaded process: its time on the CPU, in ns.
double cpuSecondsOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e9;
}

// Requests wrk made in a run, or -1 when it failed.
long runWrk(std::uint16_t port, const std::string& path, const std::string& key, const std::string& tag) {
  std::string cmd = "VINTOR_KEY='" + key + "' VINTOR_PATH='" + path + "' VINTOR_TAG='" + tag +
                    "' wrk -t1 -c1 -d" + kSeconds + "s -s '" VINTOR_SOURCE_DIR "/bench/snapshot_poll.lua' " +
                    "http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
  std::string line = bench::wrkLine(cmd, "POLL ", "snapshot_bench");
  if (line.empty()) return -1;
  if (line.find("errors=0") == std::string::npos) {
    std::cerr << "snapshot_bench: wrk saw errors: " << line << "\n";
    return -1;
  }
  return std::atol(line.c_str() + 9);  // after "requests="
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Peer {
  std::string what;
  bool nginx;
  std::string path, tag;
  int status;     // what each answer must be
  test::AppHarness* ours;  // the App that answers; null for nginx
  std::vector<double> us;  // server CPU per answer, per round
};

}  // namespace

int main() {
  if (std::system("command -v wrk >/dev/null 2>&1 && command -v nginx >/dev/null 2>&1") != 0) {
    std::cerr << "snapshot_bench: wrk and nginx are needed (apt-get install wrk nginx)\n";
    return 1;
  }
  test::AppHarness h;
  h.change(fill);
  // The same state in an App that writes every snapshot whole: the baseline.
  Deps whole;
  whole.cacheSnapshot = false;
  test::AppHarness uncached("", "", std::move(whole));
  uncached.change(fill);
  auto first = h.get("/api/state");
  if (first.status != 200 || first.body.size() < 1000) {
    std::cerr << "snapshot_bench: no snapshot (" << first.status << ")\n";
    return 1;
  }

  // nginx on a port of its own, serving the snapshot's bytes from a file.
  test::TempDir tmp;
  std::ofstream(tmp / "state.json", std::ios::binary) << first.body;
  bench::Nginx nginx(tmp.str(), "/state.json");
  if (!nginx.ok()) {
    std::cerr << "snapshot_bench: nginx did not start\n";
    return 1;
  }
  const std::uint16_t nginxPort = nginx.port();
  test::Reply fromNginx = test::request(nginxPort, "GET", "/state.json");
  if (fromNginx.status != 200 || fromNginx.body != first.body) {
    std::cerr << "snapshot_bench: nginx did not serve the snapshot's bytes\n";
    return 1;
  }
  const std::string nginxTag = fromNginx.header("etag");

  std::vector<Peer> peers = {
      {"ours: unchanged poll (cached)", false, "/api/state", "", 200, &h, {}},
      {"ours: poll, cache off", false, "/api/state", "", 200, &uncached, {}},
      {"ours: 304 to a poll with the tag", false, "/api/state", first.header("etag"), 304, &h, {}},
      {"ours: cheapest answer (404)", false, "/api/none", "", 404, &h, {}},
      {"nginx: the same bytes from a file", true, "/state.json", "", 200, nullptr, {}},
      {"nginx: 304", true, "/state.json", nginxTag, 304, nullptr, {}},
  };
  for (int round = 0; round < kRounds; ++round) {
    for (Peer& p : peers) {
      // A poll ahead of the run, so that the run finds the snapshot written;
      // one that wants its 304 sends the tag it got.
      if (!p.nginx) {
        auto now = p.ours->get("/api/state");
        if (!p.tag.empty()) p.tag = now.header("etag");
      }
      const std::uint16_t port = p.nginx ? nginxPort : p.ours->port;
      test::HeaderList check = p.nginx ? h.withKey() : p.ours->withKey();
      if (!p.tag.empty()) check.emplace_back("If-None-Match", p.tag);
      if (int got = test::request(port, "GET", p.path, check).status; got != p.status) {
        std::cerr << "snapshot_bench: " << p.what << " answered " << got << ", not " << p.status << "\n";
        return 1;
      }
      const double before = p.nginx ? cpuSecondsOf(nginx.pid()) : cpuSecondsOfThisProcess();
      const long n = runWrk(port, p.path, p.nginx ? h.key() : p.ours->key(), p.tag);
      const double after = p.nginx ? cpuSecondsOf(nginx.pid()) : cpuSecondsOfThisProcess();
      if (n <= 0) return 1;
      p.us.push_back((after - before) / static_cast<double>(n) * 1e6);
    }
  }

  // In-process: one item changed before each snapshot, beside the whole
  // snapshot written each time.
  auto timed = [&](test::AppHarness& ours) {
    (void)ours.app->stateJSON();
    auto start = Clock::now();
    for (int i = 0; i < kInProcessRounds; ++i) {
      ours.change([i](App& app) { app.items[static_cast<std::size_t>(i % kItems)]->note = "seen " + std::to_string(i); });
      (void)ours.app->stateJSON();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kInProcessRounds;
  };
  const double oneChanged = timed(h);
  const double written = timed(uncached);

  std::map<std::string, double> m;
  std::printf("snapshot of %d items (%zu bytes), server CPU per answer, median of %d interleaved runs of %s s:\n",
              kItems, first.body.size(), kRounds, kSeconds);
  for (const Peer& p : peers) {
    m[p.what] = median(p.us);
    std::printf("  %-36s %8.1f us\n", p.what.c_str(), m[p.what]);
  }
  const double nginx200 = m["nginx: the same bytes from a file"];
  const double cheapest = std::min(m["ours: cheapest answer (404)"], m["nginx: 304"]);
  std::printf("  unchanged poll / nginx: %.2f (goal 1.5); cache off / nginx: %.2f; 304 / cheapest answer: %.2f (goal 2)\n",
              m["ours: unchanged poll (cached)"] / nginx200, m["ours: poll, cache off"] / nginx200,
              m["ours: 304 to a poll with the tag"] / cheapest);
  std::printf("  in-process snapshot after one item changed %.1f us, written whole %.1f us, ratio %.2f\n", oneChanged,
              written, oneChanged / written);
  return 0;
}
