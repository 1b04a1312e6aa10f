// The state snapshot of 2000 items, built and sent over loopback (GET
// /api/state), against Python's json.dumps of the same object timed inside
// Python: the snapshot should cost about what serialising it does.
#define BOOST_PROCESS_USE_STD_FS
#include <boost/process.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "support/app_harness.h"

namespace {

using namespace vintor;
namespace bp = boost::process;

constexpr int kItems = 2000;
constexpr int kRounds = 200;

void fill(App& app) {
  std::vector<std::shared_ptr<Item>> items;
  for (int i = 0; i < kItems; ++i) {
    auto it = std::make_shared<Item>();
    char id[17];
    std::snprintf(id, sizeof id, "%016x", 0x10000000 + i);
    it->ID = id;
    it->Name = "Ankit Traders invoice " + std::to_string(i) + " März 2024.pdf";
    it->Path = "/home/ann/Client files/" + it->Name;
    it->Size = 100000 + i;
    it->Mod = 1700000000 + i;
    it->Ext = "pdf";
    it->Read = true;
    it->ClientID = "c" + std::to_string(i % 40);
    it->Type = "invoice";
    it->FY = "2024-25";
    it->Confidence = i % 3 ? "sure" : "check";
    it->Note = "Client found by code in the name.";
    it->AI = i % 2;
    it->AIType = "Tax invoice";
    it->AIName = "Ankit Traders";
    items.push_back(std::move(it));
  }
  std::lock_guard<std::mutex> l(app.mu);
  app.items = std::move(items);
  app.folder = "/home/ann/Client files";
  app.total = app.done = kItems;
}

const char* kPython = R"(
import json, sys, time
obj = json.load(open(sys.argv[1], encoding="utf-8"))
rounds = int(sys.argv[2])
json.dumps(obj, ensure_ascii=False, separators=(",", ":"))
t = time.perf_counter()
for _ in range(rounds):
    json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
print((time.perf_counter() - t) / rounds * 1000)
)";

}  // namespace

int main() {
  test::AppHarness h;
  fill(*h.app);

  test::Connection conn(h.port);
  const test::HeaderList headers = h.withKey();
  std::string text = conn.send("GET", "/api/state", headers).body;  // warm-up, and the object
  if (text.size() < 1000) {
    std::cerr << "snapshot_bench: no snapshot (" << text.size() << " bytes)\n";
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    if (conn.send("GET", "/api/state", headers).status != 200) {
      std::cerr << "snapshot_bench: request failed\n";
      return 1;
    }
  }
  double ours = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                kRounds;

  // The same text built in-process, to tell building from sending.
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) (void)h.app->stateJSON();
  double built = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                 kRounds;

  test::TempDir tmp;
  std::ofstream(tmp / "state.json", std::ios::binary) << text;
  bp::ipstream out;
  bp::child py(bp::search_path("python3"), "-c", kPython, tmp / "state.json", std::to_string(kRounds),
               bp::std_out > out);
  std::string line;
  std::getline(out, line);
  py.wait();
  if (py.exit_code() != 0 || line.empty()) {
    std::cerr << "snapshot_bench: python3 baseline failed\n";
    return 1;
  }
  double base = std::stod(line);
  std::printf("snapshot of %d items (%zu bytes): GET /api/state %.3f ms (built in-process %.3f ms), "
              "python json.dumps %.3f ms, ratio %.2f\n",
              kItems, text.size(), ours, built, base, ours / base);
  return 0;
}
