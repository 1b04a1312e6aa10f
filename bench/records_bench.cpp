// What a long history of run records costs: with no history, with a busy
// week (20 runs of 2000 files, each with its documents and digests) and with
// 2000 runs of 100 files, all made quickly from records (by a child process
// of this program, so that making them costs this one no memory). For each:
// the real program's time from start to first answer and its memory once
// started; in this process, on a copy of the same folder, a 5-file move
// (uploads to the local simulator and record keeping), the worst wait of a
// page poll during it, a 2000-file move beside the same move with no
// history, and this process's memory afterwards. First, twenty real
// 2000-file moves in a row from no history: the time and the memory after
// each.
// Needs port 47322 free (the start-up figures start the real program).
//
// Goals: start-up < 50 ms; memory at start < 30 MiB; the saves of a 5-file
// move < 20 ms whatever the history; a 2000-file move within 5 % of no
// history; worst poll wait < 10 ms; memory after twenty runs of 2000 < 40 MiB.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "files/files.h"
#include "organizer.h"
#include "support/app_harness.h"
#include "support/child.h"
#include "support/env.h"
#include "support/fixtures.h"
#include "support/sim.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vintor;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPort = 47322;
constexpr int kRounds = 3;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::optional<long> statusKiB(const std::string& pid, const std::string& field) {
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return std::nullopt;
}
double selfMiB() { return statusKiB("self", "VmRSS").value_or(-1) / 1024.0; }

struct History {
  const char* name;
  int runs, files;
};

std::string hex64(std::uint64_t& x) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (int k = 0; k < 4; ++k) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    for (int i = 0; i < 16; ++i) s += d[(x >> (i * 4)) & 15];
  }
  return s;
}

// The records of a history, as moves of that many files would leave them:
// recent, so no cleaning takes them.
void addHistory(Store& st, const History& hist) {
  std::uint64_t x = 88172645463325252ull;
  const std::int64_t now = nowSeconds();
  for (int r = 0; r < hist.runs; ++r) {
    LocalRun run;
    run.id = "hist-" + std::to_string(r);
    run.created = now - 3600 - (hist.runs - r);
    run.folder = "/home/office/Documents/Clients to sort/batch " + std::to_string(r);
    run.backup = run.folder + "/.pellaro-moved/" + run.id;
    run.undoUntil = "2099-01-01T00:00:00Z";
    run.openKey = hex64(x).substr(0, 32);
    for (int f = 0; f < hist.files; ++f) {
      std::string name = "ANK invoice " + std::to_string(f) + ".pdf";
      run.files[run.folder + "/" + name] = run.backup + "/" + name;
      RunFile d;
      d.name = name;
      d.folder = run.folder;
      d.sha256 = hex64(x);
      d.clientID = "c1";
      d.clientCode = "ANK";
      d.clientName = "Ankit Traders";
      d.type = "invoice";
      d.typeLabel = "Invoice";
      d.fy = "2024-25";
      d.folderPath = "Ankit Traders/Invoice/2024-25";
      d.outcome = "moved";
      run.documents.push_back(std::move(d));
    }
    (void)st.addRun(std::move(run));
  }
  logIgnored(st.saveRuns(), Store::kRunsNotSaved);
}

// ---- the real program: start-up and memory ----

using bench::spawnOrganizer;

struct Start {
  double firstAnswerMs = -1, rssMiB = -1;
};

Start startOnce(const std::string& home) {
  Start s;
  auto t0 = Clock::now();
  auto child = spawnOrganizer(home);
  if (!child) return s;
  while (Clock::now() - t0 < std::chrono::seconds(30)) {
    if (test::request(kPort, "GET", "/", {}, {}, 1000).status == 200) {
      s.firstAnswerMs = ms(Clock::now() - t0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // What start-up leaves behind once its work in the background is done.
  std::this_thread::sleep_for(std::chrono::seconds(3));  // idle, as the page leaves it
  s.rssMiB = statusKiB(std::to_string(child->id()), "VmRSS").value_or(-1) / 1024.0;
  child->stop(std::chrono::seconds(30));
  return s;
}

// The history made in the folder by a child process: "records_bench make DIR RUNS FILES".
bool makeHistory(const fs::path& dir, const History& hist) {
  std::unique_ptr<test::Child> child;
  if (test::Child::start({.args = {fs::read_symlink("/proc/self/exe").string(), "make", dir.string(),
                                   std::to_string(hist.runs), std::to_string(hist.files)}},
                         child).failed())
    return false;
  int st = -1;
  return child->wait(st).ok() && st == 0;
}

// The median start of three on a copy of the folder, after a first one that
// may convert old files.
Start starts(const fs::path& history) {
  test::TempDir copy;
  fs::copy(history, copy.path, fs::copy_options::recursive);
  const std::string home = copy.str();
  startOnce(home);
  std::vector<Start> all;
  for (int i = 0; i < kRounds; ++i) all.push_back(startOnce(home));
  std::sort(all.begin(), all.end(), [](const Start& a, const Start& b) { return a.firstAnswerMs < b.firstAnswerMs; });
  Start median = all[all.size() / 2];
  for (const Start& s : all) median.rssMiB = std::max(median.rssMiB, s.rssMiB);
  return median;
}

// ---- in the process: moves ----

void makeFiles(const fs::path& dir, int n) {
  fs::create_directories(dir);
  for (int i = 0; i < n; ++i)
    std::ofstream(dir / ("doc " + std::to_string(i) + ".pdf"), std::ios::binary)
        << "%PDF-1.4 " << std::string(2048 + i % 512, char('a' + i % 26));
}

struct Move {
  double ms = -1, worstPollMs = 0;
};

// Moves the n files of the folder once, a page polling the state meanwhile
// when asked; puts the files back afterwards.
Move moveOnce(test::AppHarness& h, const fs::path& dir, int n, bool poll) {
  auto items = bench::smallItems(dir, n);
  json ids = json::array();
  for (const auto& it : items) ids.push_back(it->id);
  h.setItems(items, dir.string());
  std::atomic<bool> moving{true};
  std::atomic<double> worst{0};
  std::thread poller;
  if (poll)
    poller = std::thread([&] {
      while (moving) {
        auto t = Clock::now();
        (void)h.get("/api/state");
        double w = ms(Clock::now() - t);
        if (w > worst) worst = w;
      }
    });
  Move m;
  auto t = Clock::now();
  auto r = h.post("/api/move", json{{"ids", ids}});
  json s = h.waitNotBusyUnderLock(600000);
  m.ms = ms(Clock::now() - t);
  moving = false;
  if (poller.joinable()) poller.join();
  m.worstPollMs = worst;
  h.app->waitIdle();
  if (r.status != 200 || s["last"].is_null() || s["last"]["moved"] != n) {
    std::fprintf(stderr, "the move failed: %s\n", r.body.c_str());
    m.ms = -1;
    return m;
  }
  std::string run = s["last"]["run_id"];
  for (const auto& it : items) fs::rename(dir / kBackupDir / run / it->name, it->path);
  return m;
}

struct InProcess {
  Move five, big;
  double rssAfterMiB = 0;
  double savesMs = 1e9;        // the two saves that end a 5-file run, best of the rounds
  double firstLookupMs = 0;    // the scan's first look for a file filed before
  double lookupUs = 0;         // each look after it
};

// The record of a 5-file run saved as the end of a move saves it: once
// whole, once more after the service has heard of its end.
double fiveFileSavesMs(Store& st) {
  LocalRun r;
  r.id = "five";
  r.created = nowSeconds();
  r.folder = "/home/office/five";
  r.unfinished = RunCounts{0, 0};
  for (int f = 0; f < 5; ++f) {
    r.files[r.folder + "/" + std::to_string(f) + ".pdf"] = r.folder + "/.pellaro-moved/five/" + std::to_string(f) + ".pdf";
    r.documents.push_back(RunFile{std::to_string(f) + ".pdf", r.folder, "", "", "c1", "ANK", "Ankit Traders", "invoice",
                                  "Invoice", "2024-25", "ANK/Invoice", "moved", ""});
  }
  auto t = Clock::now();
  std::uint64_t serial = st.addRun(std::move(r));
  logIgnored(st.saveRuns(), Store::kRunsNotSaved);
  st.update(serial, [](LocalRun& rec) { rec.unfinished.reset(); });
  logIgnored(st.saveRuns(), Store::kRunsNotSaved);
  return ms(Clock::now() - t);
}

InProcess moves(test::Sim& sim, const std::string& token, const fs::path& history, const fs::path& five,
                const fs::path& big) {
  test::AppHarness h(sim.url(), token, {}, history.string());
  InProcess out;
  out.five.ms = 1e9;
  out.big.ms = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    Move m = moveOnce(h, five, 5, true);
    if (m.ms < 0) return {};
    out.five.ms = std::min(out.five.ms, m.ms);
    out.five.worstPollMs = std::max(out.five.worstPollMs, m.worstPollMs);
  }
  for (int i = 0; i < kRounds; ++i) {
    Move m = moveOnce(h, big, 2000, false);
    if (m.ms < 0) return {};
    out.big.ms = std::min(out.big.ms, m.ms);
  }
  for (int i = 0; i < kRounds; ++i) out.savesMs = std::min(out.savesMs, fiveFileSavesMs(*h.store));
  const std::string unknown(64, 'e');
  auto t = Clock::now();
  (void)h.store->filedBefore(unknown, "");
  out.firstLookupMs = ms(Clock::now() - t);
  t = Clock::now();
  constexpr int kLooks = 10000;
  for (int i = 0; i < kLooks; ++i) (void)h.store->filedBefore(unknown, "");
  out.lookupUs = ms(Clock::now() - t) * 1000 / kLooks;
  out.rssAfterMiB = selfMiB();
  return out;
}

}  // namespace

// Optional argument: the one history to measure (0, 1 or 2) without the
// twenty moves in a row, or "rows" for those alone.
int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes
  if (argc == 5 && std::string(argv[1]) == "make") {
    auto st = loadStore(argv[2]);
    addHistory(*st, History{"", std::stoi(argv[3]), std::stoi(argv[4])});
    return 0;
  }
  if (test::request(kPort, "GET", "/", {}, {}, 1000).status != 0) {
    std::fprintf(stderr, "port %u is taken; stop the running organizer first\n", kPort);
    return 1;
  }
  std::vector<History> histories = {{"no history", 0, 0}, {"20 runs x 2000", 20, 2000}, {"2000 runs x 100", 2000, 100}};
  const std::string only = argc > 1 ? argv[1] : "";
  if (only == "rows") histories.clear();
  else if (!only.empty()) histories = {histories.at(std::stoul(only))};
  test::Sim sim(test::oneClientAccount());
  std::string token = sim.addToken("bench-token");
  test::TempDir files;
  makeFiles(files.path / "five", 5);
  makeFiles(files.path / "big", 2000);

  // Twenty real runs of 2000 files in a row, from no history.
  bool ok = true;
  if (only.empty() || only == "rows") {
    test::AppHarness h(sim.url(), token);
    std::printf("twenty moves of 2000 files in a row: ms and MiB after each\n");
    double first = 0, last = 0, rss = 0;
    for (int i = 0; i < 20; ++i) {
      Move m = moveOnce(h, files.path / "big", 2000, false);
      if (m.ms < 0) return 1;
      if (i == 0) first = m.ms;
      last = m.ms;
      rss = selfMiB();
      std::printf("  %2d: %6.0f ms %6.1f MiB\n", i + 1, m.ms, rss);
    }
    std::printf("  first %.0f ms, last %.0f ms, memory after %.1f MiB (goal < 40)\n", first, last, rss);
    ok = ok && rss < 40;
  }
  if (!histories.empty())
    std::printf("%-18s %12s %12s %12s %12s %12s %12s\n", "history", "start ms", "start MiB", "5-file ms",
              "worst poll", "2000-file ms", "after MiB");
  double bigEmpty = 0;
  for (const History& hist : histories) {
    test::TempDir history;
    if (hist.runs && !makeHistory(history.path, hist)) {
      std::fprintf(stderr, "%s: the history could not be made\n", hist.name);
      return 1;
    }
    Start s = starts(history.path);
    InProcess p = moves(sim, token, history.path, files.path / "five", files.path / "big");
    if (s.firstAnswerMs < 0 || p.five.ms <= 0) {
      std::fprintf(stderr, "%s: %s\n", hist.name, s.firstAnswerMs < 0 ? "the program did not answer" : "a move failed");
      return 1;
    }
    if (hist.runs == 0 || bigEmpty == 0) bigEmpty = p.big.ms;
    std::printf("%-18s %12.1f %12.1f %12.1f %12.1f %12.0f %12.1f", hist.name, s.firstAnswerMs, s.rssMiB, p.five.ms,
                p.five.worstPollMs, p.big.ms, p.rssAfterMiB);
    if (hist.runs) std::printf("  (2000-file move %+.1f %% against no history)", (p.big.ms / bigEmpty - 1) * 100);
    std::printf("\n%-18s the saves ending a 5-file run %.1f ms; the scan's first look %.1f ms, each after %.2f us\n",
                "", p.savesMs, p.firstLookupMs, p.lookupUs);
    ok = ok && s.firstAnswerMs < 50 && s.rssMiB < 30 && p.savesMs < 20 && p.five.worstPollMs < 10 &&
         (hist.runs == 0 || p.big.ms <= bigEmpty * 1.05);
  }

  std::printf("%s\n", ok ? "within goals" : "GOAL MISSED");
  return ok ? 0 : 1;
}
