// The real organizer killed (SIGKILL) at many moments of a move: afterwards
// every document is either still in its folder or in the run's backup
// folder, none lost and none doubled, and the run records are whole; and
// killed at each step of each kind of save of the records.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/client.h"
#include "support/digest.h"
#include "support/env.h"
#include "support/fixtures.h"
#include "support/saved_runs.h"
#include "support/sim.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace vintor {
namespace {

using test::sha256Hex;
using test::slurp;
using test::spit;

namespace fs = std::filesystem;
using nlohmann::json;
using test::Sim;
using test::TempDir;

constexpr std::uint16_t kPort = 47322;
constexpr int kFiles = 6;
constexpr int kDelayMs = 150;  // every call below /api/organizer/runs/ waits this long

const std::string kFixture = test::oneClientAccount();

// The organizer as a child process with its own application folder.
class Organizer {
 public:
  // `program`: the test build, with its hooks, unless another is given.
  Organizer(const std::string& home, const std::string& keyFile, const std::string& server,
            const std::vector<std::string>& extraEnv = {}, const char* program = VINTOR_ORGANIZER_HOOKS_BIN) {
    std::vector<std::string> env = test::organizerEnvironment(home, keyFile, server);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    EXPECT_TRUE(test::waitPortUsable(47322)) << "port 47322 stayed unusable";
    Error e = test::Child::start({.args = {program}, .env = env}, child_);
    EXPECT_TRUE(e.ok()) << e.msg;
  }
  ~Organizer() { kill(); }
  bool running() const { return child_ != nullptr; }
  long id() const { return child_ ? child_->id() : 0; }
  void kill() {
    if (!child_) return;
    child_->kill();
    child_.reset();
  }
  // Waits up to ms for the process to end by itself; true when it has.
  bool waitEnded(int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      if (ended()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ended();
  }
  void askToEnd() {
    if (child_) child_->askToEnd();
  }
  // True when the process has ended by itself.
  bool ended() {
    if (!child_) return true;
    if (!child_->running()) {
      child_.reset();
      return true;
    }
    return false;
  }

 private:
  std::unique_ptr<test::Child> child_;
};

bool portFree() { return test::request(kPort, "GET", "/", {}, {}, 1000).status == 0; }

// The access key written into the page.
std::string waitForKey(Organizer& org) {
  for (int i = 0; i < 500 && !org.ended(); ++i) {
    auto r = test::request(kPort, "GET", "/", {}, {}, 1000);
    if (std::string key = test::pageKey(r.body); r.status == 200 && !key.empty()) return key;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

struct KillPoint {
  int done;         // files finished when the clock starts
  double fraction;  // then wait this part of one delay
};

class KillTest : public ::testing::TestWithParam<KillPoint> {
 protected:
  Sim sim{kFixture};
  TempDir home, keys, docs;
  std::string key;
  // Shown in the snapshot, so the test knows it talks to its own organizer.
  std::string marker = "Kill test " + std::to_string(test::ownProcessId()) + " " + home.str();
  std::map<std::string, std::string> originals;  // content -> name
  std::string oldRuns;

  test::Reply api(const std::string& method, const std::string& target, const json& body = nullptr) {
    test::HeaderList h{{"X-Key", key}};
    std::string text;
    if (!body.is_null()) {
      h.emplace_back("Content-Type", "application/json");
      text = body.dump();
    }
    return test::request(kPort, method, target, h, text);
  }
  json state() { return api("GET", "/api/state").json(); }
  bool servesOurs() {
    auto r = api("GET", "/api/state");
    return r.status == 200 && r.json().value("business", "") == marker;
  }
  json waitIdle() {
    json s;
    for (int i = 0; i < 1000; ++i) {
      s = state();
      if (s["busy"] == "") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return s;
  }

  void SetUp() override {
    sim.addToken("kill-token");
    json cfg = {{"server", sim.url()}, {"token", "kill-token"}, {"business", marker}};
    spit(home.path / "config.json", cfg.dump(1));
    // An earlier run on record, recent enough for the clean-up to keep.
    json old = json::array({{{"id", "earlier-run"},
                             {"created", std::int64_t(std::time(nullptr)) - 3600},
                             {"folder", docs.str()},
                             {"backup", ""},
                             {"files", json::object()}}});
    oldRuns = old.dump(1);
    spit(home.path / "runs.json", oldRuns);
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "ANK invoice " + std::to_string(i) + ".pdf";
      std::string bytes = "%PDF-1.4 file " + std::to_string(i) + " " + std::string(256 * 1024, char('a' + i));
      spit(docs.path / name, bytes);
      originals[bytes] = name;
    }
  }

  // Every document exactly once, either in the folder or in the run's backup
  // folder (there is none when the run was not opened).
  void checkNoneLost(const std::string& run) {
    std::multiset<std::string> found;
    for (const auto& e : fs::directory_iterator(docs.path))
      if (e.is_regular_file()) found.insert(slurp(e.path()));
    fs::path moved = docs.path / ".pellaro-moved";
    if (fs::exists(moved)) {
      for (const auto& e : fs::directory_iterator(moved)) {
        EXPECT_TRUE(e.is_directory()) << e.path();
        EXPECT_EQ(e.path().filename().string(), run) << "a backup folder of another run";
        for (const auto& f : fs::recursive_directory_iterator(e.path()))
          if (f.is_regular_file()) found.insert(slurp(f.path()));
      }
    }
    std::multiset<std::string> want;
    for (const auto& [bytes, name] : originals) want.insert(bytes);
    EXPECT_EQ(found.size(), want.size());
    EXPECT_TRUE(found == want) << "documents lost or doubled";
  }

  // The records, converted from runs.json at the start, are whole: the old
  // run alone, or the old run and this one.
  void checkRunsWhole(const std::string& run) {
    EXPECT_EQ(slurp(home.path / "runs.json.migrated"), oldRuns);
    EXPECT_FALSE(fs::exists(home.path / "runs.json"));
    json runs;
    ASSERT_NO_THROW(runs = test::savedRuns(home.path));
    // Every file a start reads is whole; a .tmp file is never read.
    for (const auto& e : fs::directory_iterator(home.path / "runs"))
      if (e.path().extension() != ".tmp")
        EXPECT_FALSE(json::parse(slurp(e.path()), nullptr, false).is_discarded()) << e.path() << " is not whole";
    ASSERT_GE(runs.size(), 1u);
    EXPECT_EQ(runs[0]["id"], "earlier-run");
    if (runs.size() == 1) return;
    ASSERT_FALSE(run.empty()) << "a run recorded that was never opened";
    ASSERT_EQ(runs.size(), 2u) << runs.dump();
    EXPECT_EQ(runs[0]["id"], "earlier-run");
    EXPECT_EQ(runs[1]["id"], run);
    for (const auto& [from, copy] : runs[1]["files"].items())
      EXPECT_TRUE(fs::exists(copy.get<std::string>())) << copy;
  }
};

TEST_P(KillTest, NoDocumentLostAndRunsFileWhole) {
  const KillPoint kp = GetParam();
  // The port is the machine's: another organizer may hold it for a while.
  std::unique_ptr<Organizer> org;
  for (int attempt = 0; attempt < 5 && !org; ++attempt) {
    for (int i = 0; i < 500 && !portFree(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto o = std::make_unique<Organizer>(home.str(), keys / "token.key", sim.url());
    ASSERT_TRUE(o->running());
    key = waitForKey(*o);
    if (!key.empty() && !o->ended() && servesOurs()) org = std::move(o);
  }
  ASSERT_TRUE(org) << "port 47322 stayed with another organizer";

  auto scan = api("POST", "/api/scan", {{"folder", docs.str()}, {"received", false}});
  ASSERT_EQ(scan.status, 200) << scan.body;
  json s = waitIdle();
  ASSERT_EQ(s["items"].size(), std::size_t(kFiles)) << s.dump();
  json ids = json::array();
  for (const auto& it : s["items"]) {
    if (it["client_id"] == "")
      ASSERT_EQ(api("POST", "/api/item", {{"id", it["id"]}, {"client_id", "c1"}, {"type", "invoice"}}).status, 200);
    ids.push_back(it["id"]);
  }

  sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/*"}, {"times", 0}, {"delay_ms", kDelayMs}});
  auto mv = api("POST", "/api/move", {{"ids", ids}});
  ASSERT_EQ(mv.status, 200) << mv.body;
  for (int i = 0; i < 2000; ++i) {
    if (state()["done"].get<int>() >= kp.done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The moment of the kill is what the cases vary: a part of one delay.
  std::this_thread::sleep_for(std::chrono::microseconds(int(kp.fraction * kDelayMs * 1000)));
  org->kill();

  // The run the organizer opened; none when the kill came first.
  std::string run;
  json simState = sim.state();
  for (const auto& r : simState["runs"]) run = r["id"];
  checkNoneLost(run);
  checkRunsWhole(run);

  // Where the kill landed, for the log.
  int aside = 0;
  if (!run.empty() && fs::exists(docs.path / ".pellaro-moved" / run))
    for (const auto& e : fs::directory_iterator(docs.path / ".pellaro-moved" / run)) aside += e.is_regular_file();
  bool recorded = test::savedRuns(home.path).size() > 1;
  std::cout << "killed with " << aside << " of " << kFiles << " files in the backup folder, run "
            << (run.empty() ? "not opened" : recorded ? "recorded" : "not recorded") << "\n";
}

INSTANTIATE_TEST_SUITE_P(Moments, KillTest,
                         ::testing::Values(KillPoint{0, 0.5}, KillPoint{1, 0.1}, KillPoint{2, 0.9},
                                           KillPoint{3, 0.99}, KillPoint{4, 0.5}, KillPoint{5, 1.0},
                                           KillPoint{kFiles, 0.0}, KillPoint{kFiles, 0.5},
                                           KillPoint{kFiles, 1.5}),
                         [](const ::testing::TestParamInfo<KillPoint>& i) {
                           return "after" + std::to_string(i.param.done) + "files_plus" +
                                  std::to_string(int(i.param.fraction * 100)) + "pct";
                         });


// ---- killed at each step of a 200-file move and of its undo ----

constexpr int kManyFiles = 200;
constexpr std::int64_t kPastTheUndoPeriod = 30 * 86400;  // the fixture's undo_days is 7

struct Step {
  const char* job;  // "move" or "undo"
  const char* step;  // where the organizer ends itself
  int nth;
};

class StepKillTest : public ::testing::TestWithParam<Step> {
 protected:
  Sim sim{kFixture};
  TempDir home, keys, docs;
  std::string key;
  std::string marker = "Step kill test " + std::to_string(test::ownProcessId()) + " " + home.str();
  std::multiset<std::string> originals;  // digests
  std::unique_ptr<Organizer> org;
  static constexpr std::string_view kCleaned = "test step reached: cleaned\n";

  void SetUp() override {
    sim.addToken("kill-token");
    json cfg = {{"server", sim.url()}, {"token", "kill-token"}, {"business", marker}};
    spit(home.path / "config.json", cfg.dump(1));
    for (int i = 0; i < kManyFiles; ++i) {
      std::string bytes = "%PDF-1.4 document " + std::to_string(i) + " " + std::string(i % 7 * 100, 'x');
      spit(docs.path / ("ANK invoice " + std::to_string(i) + ".pdf"), bytes);
      originals.insert(sha256Hex(bytes));
    }
  }

  test::Reply api(const std::string& method, const std::string& target, const json& body = nullptr,
                  int timeoutMs = 60000) {
    test::HeaderList h{{"X-Key", key}};
    std::string text;
    if (!body.is_null()) {
      h.emplace_back("Content-Type", "application/json");
      text = body.dump();
    }
    return test::request(kPort, method, target, h, text, timeoutMs);
  }
  json state() { return api("GET", "/api/state").json(); }

  // How many cleanings of old backups have ended since the last start, by
  // the log (each start empties it).
  int cleanings() {
    const std::string log = slurp(home.path / "organizer.log");
    int n = 0;
    for (auto at = log.find(kCleaned); at != std::string::npos; at = log.find(kCleaned, at + 1)) ++n;
    return n;
  }
  // Starts the organizer on this test's folder; false when the port stayed another's.
  bool start(std::vector<std::string> env = {}, const char* program = VINTOR_ORGANIZER_HOOKS_BIN) {
    org.reset();
    env.push_back("VINTOR_ORGANIZER_TEST_LOG_STEPS=1");
    for (int attempt = 0; attempt < 5; ++attempt) {
      for (int i = 0; i < 500 && !portFree(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto o = std::make_unique<Organizer>(home.str(), keys / "token.key", sim.url(), env, program);
      if (!o->running()) return false;
      key = waitForKey(*o);
      auto r = api("GET", "/api/state");
      if (!key.empty() && !o->ended() && r.status == 200 && r.json().value("business", "") == marker) {
        org = std::move(o);
        return true;
      }
    }
    return false;
  }
  json waitNotBusy() {
    json s;
    for (int i = 0; i < 6000 && org && !org->ended(); ++i) {
      auto r = api("GET", "/api/state");
      if (r.status != 200) break;
      s = r.json();
      if (s["busy"] == "") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return s;
  }
  // Scans the folder and moves every file; the run id (none when the process ended first).
  void scanAndMove() {
    ASSERT_EQ(api("POST", "/api/scan", {{"folder", docs.str()}, {"received", false}}).status, 200);
    json s = waitNotBusy();
    ASSERT_EQ(s["items"].size(), std::size_t(kManyFiles));
    json ids = json::array();
    for (const auto& it : s["items"]) ids.push_back(it["id"]);
    // The job starts before the route answers, so a kill at the run's
    // opening may come first: then no answer, and the process ends.
    auto r = api("POST", "/api/move", {{"ids", ids}});
    ASSERT_TRUE(r.status == 200 || (r.status == 0 && org->waitEnded(10000))) << r.status << " " << r.body;
  }
  std::string openedRun() {
    json st = sim.state();
    return st["runs"].empty() ? "" : st["runs"].back()["id"].get<std::string>();
  }
  // Digests of the files directly in the folder, and of those in the backup
  // folders that a saved record names.
  std::multiset<std::string> inFolder() {
    std::multiset<std::string> out;
    for (const auto& e : fs::directory_iterator(docs.path))
      if (e.is_regular_file()) out.insert(sha256Hex(slurp(e.path())));
    return out;
  }
  std::multiset<std::string> inRecordedBackups() {
    std::multiset<std::string> out;
    std::set<std::string> folders;
    for (const auto& r : test::savedRuns(home.path)) {
      if (!r["backup"].get<std::string>().empty()) folders.insert(r["backup"]);
      for (const auto& [from, copy] : r["files"].items()) folders.insert(fs::path(copy.get<std::string>()).parent_path());
    }
    for (const auto& f : folders)
      if (fs::is_directory(f))
        for (const auto& e : fs::directory_iterator(f))
          if (e.is_regular_file()) out.insert(sha256Hex(slurp(e.path())));
    return out;
  }
};

// Every original is in the folder or in a backup folder that a record names.
::testing::AssertionResult noneLost(const std::multiset<std::string>& originals,
                                    std::multiset<std::string> folder, const std::multiset<std::string>& backups) {
  folder.insert(backups.begin(), backups.end());
  std::size_t found = 0;
  for (const auto& d : std::set<std::string>(originals.begin(), originals.end()))
    found += std::min(folder.count(d), originals.count(d));
  if (found == originals.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << originals.size() - found << " of " << originals.size()
                                       << " documents neither in their folder nor in a recorded backup";
}

TEST_P(StepKillTest, EveryDocumentSurvivesTheKillTheCleaningAndComesBackByUndo) {
  const Step st = GetParam();
  const std::string killAt = std::string("VINTOR_ORGANIZER_TEST_KILL_AT=") + st.step + ":" + std::to_string(st.nth);
  const std::string pastThePeriod = "VINTOR_ORGANIZER_TEST_CLOCK_OFFSET_S=" + std::to_string(kPastTheUndoPeriod);
  const bool killMove = std::string(st.job) == "move";
  // The first refresh of a start starts the cleaning of old backups; a second
  // one has a cleaning of its own, after what the start finished. The log
  // tells when both have ended.
  auto letTheCleaningRun = [&] {
    for (int i = 0; i < 500 && state()["status"].is_null(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(api("POST", "/api/refresh").status, 200);
    ASSERT_TRUE(test::waitUntil([&] { return cleanings() >= 2; })) << cleanings() << " of the two cleanings ended";
  };

  ASSERT_TRUE(start(killMove ? std::vector<std::string>{killAt} : std::vector<std::string>{}));
  scanAndMove();
  if (killMove) {
    ASSERT_TRUE(org->waitEnded(60000)) << "the move never reached " << st.step;
  } else {
    json s = waitNotBusy();
    ASSERT_EQ(s["last"]["moved"], kManyFiles);
    org->kill();
  }
  std::string run = openedRun();
  ASSERT_FALSE(run.empty());

  if (killMove) {
    // The next start has the run on record, with every backup made, and
    // tells the service that the run ended.
    ASSERT_TRUE(start());
    letTheCleaningRun();
    EXPECT_FALSE(sim.state()["runs"].back()["finished"].is_null()) << "the interrupted run is finished at the service";
    EXPECT_TRUE(noneLost(originals, inFolder(), inRecordedBackups()));
    // And the service holds no document twice, whichever step the kill came at.
    std::multiset<std::string> filed;
    for (const auto& e : fs::recursive_directory_iterator(sim.placeDir()))
      if (e.is_regular_file()) filed.insert(sha256Hex(slurp(e.path())));
    for (const auto& d : std::set<std::string>(filed.begin(), filed.end()))
      EXPECT_EQ(filed.count(d), 1u) << "a document filed twice";
    EXPECT_LE(filed.size(), originals.size());
  } else {
    ASSERT_TRUE(start({killAt}));
    api("POST", "/api/undo", {{"run_id", run}}, 60000);  // its answer never comes
    ASSERT_TRUE(org->waitEnded(60000)) << "the undo never reached " << st.step;
    // The next start, with this computer's clock past the undo period (the
    // service's is not): the cleaning keeps what the cut undo still needs.
    ASSERT_TRUE(start({pastThePeriod}));
    letTheCleaningRun();
    EXPECT_TRUE(noneLost(originals, inFolder(), inRecordedBackups()));
    // Once the service's answer is on record, the start itself finishes
    // putting the files back, before anyone asks again.
    const std::string step = st.step;
    if (step == "undo-saved" || step == "restored" || step == "undo-done") {
      std::multiset<std::string> back = inFolder();
      EXPECT_TRUE(back == originals) << back.size() << " files in the folder after the start, before any retry";
    }
  }

  // A retry of the undo brings every file back into its folder.
  auto u = api("POST", "/api/undo", {{"run_id", run}});
  EXPECT_TRUE(u.status == 200 || u.status == 400) << u.body;
  std::multiset<std::string> back = inFolder();
  EXPECT_TRUE(back == originals) << back.size() << " files in the folder after the undo: " << u.body;

  if (killMove) {
    // And a cleaning past the period afterwards takes nothing of them.
    ASSERT_TRUE(start({pastThePeriod}));
    letTheCleaningRun();
    EXPECT_TRUE(inFolder() == originals);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepKillTest,
    ::testing::Values(Step{"move", "opened", 1}, Step{"move", "uploaded", 1}, Step{"move", "uploaded", 120},
                      Step{"move", "recorded", 1}, Step{"move", "recorded", 77}, Step{"move", "recorded", 200},
                      Step{"move", "set-aside", 1}, Step{"move", "set-aside", 150}, Step{"move", "set-aside", 200},
                      Step{"move", "saved", 1}, Step{"move", "finished", 1},
                      // Inside the saves of the records: after the run's own file, before the index.
                      Step{"move", "run-file-written", 1}, Step{"move", "index-written", 1},
                      Step{"move", "run-file-written", 2}, Step{"undo", "run-file-written", 2},
                      Step{"undo", "index-written", 2}, Step{"undo", "run-file-written", 3}, Step{"undo", "undo-pending", 1},
                      Step{"undo", "undo-answered", 1}, Step{"undo", "undo-saved", 1}, Step{"undo", "restored", 1},
                      Step{"undo", "restored", 100}, Step{"undo", "restored", 200}, Step{"undo", "undo-done", 1}),
    [](const ::testing::TestParamInfo<Step>& i) {
      std::string name = std::string(i.param.job) + "_" + i.param.step + "_" + std::to_string(i.param.nth);
      for (auto& c : name)
        if (c == '-') c = '_';
      return name;
    });

// ---- a move cut short, then the next start and a second move ----

// Digests of every file the service holds, one per filing.
std::multiset<std::string> filedAtService(const Sim& sim) {
  std::multiset<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(sim.placeDir()))
    if (e.is_regular_file()) out.insert(sha256Hex(slurp(e.path())));
  return out;
}

class RestartTest : public StepKillTest {};

// Killed in the middle of a batch: files filed and not yet set aside, the
// last one filed before its answer was on record. The next start puts the
// filed ones aside (asking the service about the last with its first key)
// before anything else and says so; a second move of what the review would
// tick then files the rest, and the service holds each document once.
TEST_F(RestartTest, AMoveKilledMidBatchIsReconciledAtStartAndNothingIsFiledTwice) {
  ASSERT_TRUE(start({"VINTOR_ORGANIZER_TEST_KILL_AT=uploaded:120"}));
  scanAndMove();
  ASSERT_TRUE(org->waitEnded(60000)) << "the move never reached its 120th upload";
  const std::string run = openedRun();
  ASSERT_EQ(filedAtService(sim).size(), 120u);

  ASSERT_TRUE(start());
  json s;
  ASSERT_TRUE(test::waitUntil([&] {
    s = state();
    return s["busy"] == "" && s["last"].is_object();
  })) << s.dump();
  EXPECT_EQ(s["last"]["run_id"], run);
  EXPECT_EQ(s["last"]["interrupted"], true);
  EXPECT_EQ(s["last"]["moved"], 120) << s["last"].dump();
  EXPECT_TRUE(noneLost(originals, inFolder(), inRecordedBackups()));
  EXPECT_EQ(inFolder().size(), std::size_t(kManyFiles - 120)) << "the filed files left the folder";

  // What the review ticks: the files not filed before.
  ASSERT_EQ(api("POST", "/api/scan", {{"folder", docs.str()}, {"received", false}}).status, 200);
  s = waitNotBusy();
  json ids = json::array();
  for (const auto& it : s["items"])
    if (!it.contains("filed_run")) ids.push_back(it["id"]);
  EXPECT_EQ(ids.size(), std::size_t(kManyFiles - 120));
  ASSERT_EQ(api("POST", "/api/move", {{"ids", ids}}).status, 200);
  s = waitNotBusy();
  EXPECT_EQ(s["last"]["moved"], kManyFiles - 120);
  EXPECT_TRUE(filedAtService(sim) == originals) << filedAtService(sim).size() << " filings of "
                                                 << originals.size() << " documents";
  EXPECT_TRUE(inFolder().empty());
  EXPECT_TRUE(noneLost(originals, inFolder(), inRecordedBackups()));
}

// Asked to end in the middle of a move (an installer replacing the program,
// a log-off): the file under way is finished, the rest left, the run
// recorded and finished at the service, and then the process ends by itself.
// Nothing is filed that is not in a recorded backup, and the next start has
// nothing to reconcile.
TEST_F(RestartTest, AMoveAskedToEndStopsAtAFileBoundary) {
  ASSERT_TRUE(start());
  sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/*"}, {"times", 0}, {"delay_ms", 20}});
  scanAndMove();
  ASSERT_TRUE(test::waitUntil([&] { return state()["done"].get<int>() >= 10; }));
  org->askToEnd();
  ASSERT_TRUE(org->waitEnded(60000)) << "the organizer did not end after the file under way";
  sim.clearFaults();
  const std::string run = openedRun();
  json simRun = sim.state()["runs"].back();
  EXPECT_FALSE(simRun["finished"].is_null()) << "the run was finished at the service";
  const std::size_t filed = filedAtService(sim).size();
  EXPECT_LT(filed, std::size_t(kManyFiles)) << "the move stopped early";
  EXPECT_EQ(inRecordedBackups().size(), filed) << "every filed file set aside and recorded";
  EXPECT_EQ(inFolder().size(), kManyFiles - filed);
  EXPECT_TRUE(noneLost(originals, inFolder(), inRecordedBackups()));
  EXPECT_NE(slurp(home.path / "organizer.log").find("asked to end"), std::string::npos);

  ASSERT_TRUE(start());
  json s = state();
  EXPECT_TRUE(s["last"].is_null()) << "nothing to reconcile: " << s.dump();
}

// ---- killed at each step of the conversion of runs.json and of the cleaning ----

// The records an older program left in runs.json: one past its undo period
// with a backup copy, which the cleaning takes off, and two recent ones.
class SaveKillTest : public StepKillTest {
 protected:
  std::string oldText, oldCopy;
  void writeOldRuns() {
    const std::int64_t now = std::time(nullptr);
    oldCopy = (docs.path / ".pellaro-moved" / "run-old" / "gone.pdf").string();
    fs::create_directories(fs::path(oldCopy).parent_path());
    spit(oldCopy, "%PDF-1.4 old copy");
    json runs = json::array(
        {{{"id", "run-old"}, {"created", now - 40 * 86400}, {"folder", docs.str()},
          {"backup", (docs.path / ".pellaro-moved" / "run-old").string()},
          {"files", {{(docs.path / "gone.pdf").string(), oldCopy}}}},
         {{"id", "run-a"}, {"created", now - 3600}, {"folder", docs.str()}, {"backup", ""}, {"files", json::object()}},
         {{"id", "run-b"},
          {"created", now - 60},
          {"folder", "Files sent on WhatsApp / Telegram"},
          {"backup", ""},
          {"files", json::object()},
          {"documents", {{{"name", "bill.pdf"}, {"folder", ""}, {"received_id", "f1"}, {"outcome", "moved"}}}}}});
    oldText = runs.dump(1);
    spit(home.path / "runs.json", oldText);
  }
};

TEST_P(SaveKillTest, TheRecordsStayReadableAndComplete) {
  const Step st = GetParam();
  writeOldRuns();
  {
    // Killed at the step, before it serves (the conversion) or after (the cleaning).
    Organizer cut(home.str(), keys / "token.key", sim.url(),
                  {std::string("VINTOR_ORGANIZER_TEST_KILL_AT=") + st.step + ":" + std::to_string(st.nth),
                   "VINTOR_ORGANIZER_TEST_LOG_STEPS=1"});
    ASSERT_TRUE(cut.running());
    ASSERT_TRUE(cut.waitEnded(60000)) << "never reached " << st.step;
    // It ended at that step: the last line of its log names it.
    const std::string log = slurp(home.path / "organizer.log");
    const std::string last = "test step reached: " + std::string(st.step) + "\n";
    ASSERT_GE(log.size(), last.size()) << log;
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
  }
  ASSERT_TRUE(start());
  for (int i = 0; i < 500 && state()["status"].is_null(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(test::waitUntil([&] { return cleanings() >= 1; })) << "the cleaning of the start never ended";
  org->kill();

  EXPECT_EQ(slurp(home.path / "runs.json.migrated"), oldText) << "the old file is kept beside as it was";
  EXPECT_FALSE(fs::exists(home.path / "runs.json"));
  json runs = test::savedRuns(home.path);
  ASSERT_EQ(runs.size(), 2u) << runs.dump();
  EXPECT_EQ(runs[0]["id"], "run-a");
  EXPECT_EQ(runs[1]["id"], "run-b");
  EXPECT_EQ(runs[1]["documents"][0]["received_id"], "f1") << "its documents came through whole";
  EXPECT_FALSE(fs::exists(oldCopy)) << "the record past its period was cleaned";
  // Nothing is left that the index does not name, and nothing half written.
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(home.path / "runs")) files.insert(e.path().filename().string());
  std::set<std::string> named{"index.json", test::savedRunFile(home.path, 0).filename().string(),
                              test::savedRunFile(home.path, 1).filename().string()};
  EXPECT_EQ(files, named);
}

INSTANTIATE_TEST_SUITE_P(
    SaveSteps, SaveKillTest,
    ::testing::Values(Step{"convert", "run-file-written", 1}, Step{"convert", "run-file-written", 3},
                      Step{"convert", "index-written", 1}, Step{"convert", "converted", 1},
                      Step{"clean", "index-written", 2}, Step{"clean", "run-file-removed", 1}),
    [](const ::testing::TestParamInfo<Step>& i) {
      std::string name = std::string(i.param.job) + "_" + i.param.step + "_" + std::to_string(i.param.nth);
      for (auto& c : name)
        if (c == '-') c = '_';
      return name;
    });

// ---- the order of the calls that make a move outlive a power cut ----

// One system call of the trace: its line and what it is.
struct Call {
  std::size_t at;    // line in the trace
  std::string text;  // the line
};

// The lines of a trace of `strace -f -y`, calls only.
std::vector<Call> traceLines(const std::string& text) {
  std::vector<Call> out;
  std::istringstream in(text);
  std::string line;
  for (std::size_t n = 0; std::getline(in, line); ++n) out.push_back({n, line});
  return out;
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The real program on a folder of 200 files, outside the kill steps.
class RealProgramTest : public StepKillTest {
 protected:
  // strace on the running program, its writes, syncs and renames into the
  // file; attached once the trace shows the answer to a request.
  void traceProgram(const std::string& trace, std::unique_ptr<test::Child>& strace) {
    ASSERT_TRUE(test::Child::start({.args = {"strace", "-f", "-qq", "-y", "-s", "100000", "-o", trace, "-e",
                                              "trace=write,writev,sendmsg,sendto,fdatasync,fsync,rename,renameat,renameat2",
                                              "-p", std::to_string(org->id())}},
                                    strace).ok());
    for (int i = 0; i < 500 && !has(slurp(trace), "("); ++i) {
      state();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the trace file for strace's first line
    }
    ASSERT_TRUE(has(slurp(trace), "(")) << "strace did not attach";
  }
};

// The real program under strace, moving 200 files: each journal line that
// names a backup copy is written and then synced (fdatasync on the journal,
// finished) before the rename that takes the file there; and every save of
// runs.json syncs the new file and its folder before the rename that
// replaces the old one, and the folder after it.
TEST_F(RealProgramTest, EachLineIsOnTheDiskBeforeItsRenameAndEachSaveSyncedAroundItsRename) {
  ASSERT_TRUE(start());
  TempDir traceDir;
  const std::string trace = traceDir / "trace";
  std::unique_ptr<test::Child> strace;
  ASSERT_NO_FATAL_FAILURE(traceProgram(trace, strace));
  scanAndMove();
  ASSERT_EQ(waitNotBusy()["last"]["moved"], kManyFiles);
  org->kill();
  int status = 0;
  ASSERT_TRUE(strace->wait(std::chrono::milliseconds(30000), status).ok());

  const std::vector<Call> calls = traceLines(slurp(trace));
  const std::string journal = (home.path / "runs.journal").string() + ">";
  const std::string runsFolder = (home.path / "runs").string();
  const std::string folderFd = "<" + runsFolder + ">";
  // A call that another thread's call interrupts in the trace ends on a
  // later "resumed" line; the move's own calls follow each other, so where
  // a call begins is its place.
  auto isJournalSync = [&](const std::string& l) {
    return (has(l, "fdatasync(") || has(l, "fsync(")) && has(l, journal);
  };
  int renamesChecked = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string& l = calls[i].text;
    if (!has(l, "renameat2(") || !has(l, "/.pellaro-moved/")) continue;
    // The copy it renames to: the last quoted path of the call.
    std::size_t end = l.rfind('"'), begin = l.rfind('"', end - 1);
    ASSERT_NE(begin, std::string::npos) << l;
    const std::string copy = l.substr(begin + 1, end - begin - 1);
    if (has(copy, "/.pellaro-moved/.check-")) continue;  // the check before the move, no document
    const std::string named = "\\\"copy\\\":\\\"" + copy + "\\\"";
    std::size_t wrote = 0, synced = 0;
    for (std::size_t k = 0; k < i; ++k) {
      const std::string& c = calls[k].text;
      if (has(c, "write(") && has(c, journal) && has(c, named)) wrote = k + 1;
      if (wrote && k + 1 > wrote && isJournalSync(c)) synced = k + 1;
    }
    EXPECT_GT(wrote, 0u) << "no journal line names " << copy << " before its rename";
    EXPECT_GT(synced, wrote) << "the journal line naming " << copy << " was not synced before its rename";
    ++renamesChecked;
  }
  EXPECT_EQ(renamesChecked, kManyFiles);

  // Each file of the records (a run's own, the index) replaced the same way.
  int savesChecked = 0, indexSaves = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string& l = calls[i].text;
    std::size_t at = l.find("\"" + runsFolder + "/");
    if (!has(l, "rename") || at == std::string::npos) continue;
    const std::string tmp = l.substr(at + 1, l.find('"', at + 1) - at - 1);
    if (tmp.size() < 4 || tmp.substr(tmp.size() - 4) != ".tmp") continue;
    bool fileSynced = false, folderBefore = false, folderAfter = false;
    for (std::size_t k = i; k-- > 0;) {
      const std::string& c = calls[k].text;
      if (has(c, "write(") && has(c, tmp + ">")) break;  // back at the save's own writing
      if (has(c, "fsync(") && has(c, tmp + ">")) fileSynced = true;
      if (has(c, "fsync(") && has(c, folderFd)) folderBefore = true;
    }
    for (std::size_t k = i + 1; k < calls.size() && !folderAfter; ++k) {
      const std::string& c = calls[k].text;
      if (has(c, "write(") && has(c, runsFolder + "/") && has(c, ".tmp>")) break;  // the next file began
      folderAfter = has(c, "fsync(") && has(c, folderFd);
    }
    EXPECT_TRUE(fileSynced && folderBefore && folderAfter)
        << "save of " << tmp << " at trace line " << calls[i].at << ": file synced " << fileSynced
        << ", folder before " << folderBefore << ", after " << folderAfter;
    ++savesChecked;
    indexSaves += has(tmp, "index.json");
  }
  EXPECT_GE(indexSaves, 2) << "the end of the run saves the records twice";
  EXPECT_GE(savesChecked, 4) << "each save writes the run's own file, then the index";
}

// The real program under strace, moving 200 files and undoing the move:
// every rename of a document into or out of its backup folder is on the
// disk, both of its folders synced, before the next save of the records
// names the outcome. Without that a power cut could keep the record and lose the
// renames: an undo's record dropping entries whose files never came back, so
// that nothing names the copies left in the backup folder.
TEST_F(RealProgramTest, EachRenameOfADocumentIsSyncedInBothFoldersBeforeTheRecordSaysSo) {
  ASSERT_TRUE(start());
  TempDir traceDir;
  const std::string trace = traceDir / "trace";
  std::unique_ptr<test::Child> strace;
  ASSERT_NO_FATAL_FAILURE(traceProgram(trace, strace));
  scanAndMove();
  ASSERT_EQ(waitNotBusy()["last"]["moved"], kManyFiles);
  const std::string run = openedRun();
  auto u = api("POST", "/api/undo", {{"run_id", run}});
  ASSERT_EQ(u.status, 200) << u.body;
  ASSERT_TRUE(inFolder() == originals);
  org->kill();
  int status = 0;
  ASSERT_TRUE(strace->wait(std::chrono::milliseconds(30000), status).ok());

  const std::vector<Call> calls = traceLines(slurp(trace));
  // A save of the records: a record's file or the index renamed into place.
  const std::string recordsFolder = "\"" + (home.path / "runs").string() + "/";
  const std::string docsFolder = "<" + docs.str() + ">";
  const std::string runFolder = "<" + (docs.path / ".pellaro-moved" / run).string() + ">";
  int checked = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string& l = calls[i].text;
    if (!has(l, "rename") || !has(l, "/.pellaro-moved/" + run + "/")) continue;
    bool docsSynced = false, runSynced = false, saved = false;
    for (std::size_t k = i + 1; k < calls.size() && !saved; ++k) {
      const std::string& c = calls[k].text;
      if (has(c, "fsync(") && has(c, docsFolder)) docsSynced = true;
      if (has(c, "fsync(") && has(c, runFolder)) runSynced = true;
      saved = has(c, "rename") && has(c, recordsFolder) && has(c, ".tmp\"");
      if (saved)
        EXPECT_TRUE(docsSynced && runSynced) << "the rename at trace line " << calls[i].at << " is not on the disk "
                                            << "when the records are saved at line " << calls[k].at << ": documents folder "
                                            << docsSynced << ", backup folder " << runSynced;
    }
    EXPECT_TRUE(saved) << "no save of the records after the rename at trace line " << calls[i].at;
    ++checked;
  }
  EXPECT_EQ(checked, 2 * kManyFiles) << "each file renamed aside and back";
}

// A move made while the computer's clock was a month behind, and the next
// start with the right clock: the cleaning at that start keeps the backups,
// since the service still allows the undo, and the undo brings every file back.
TEST_F(RealProgramTest, AClockBehindAtTheMoveCostsNoBackupAtTheNextStart) {
  ASSERT_TRUE(start({"VINTOR_ORGANIZER_TEST_CLOCK_OFFSET_S=-2592000"}));
  scanAndMove();
  ASSERT_EQ(waitNotBusy()["last"]["moved"], kManyFiles);
  std::string run = openedRun();
  org->kill();

  ASSERT_TRUE(start());
  for (int i = 0; i < 500 && state()["status"].is_null(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(api("POST", "/api/refresh").status, 200);
  // The cleaning leaves no mark when it keeps everything: a second refresh,
  // whose cleaning runs after the first one's, and then a wait for a time.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(inRecordedBackups(), originals) << "every backup kept";
  auto u = api("POST", "/api/undo", {{"run_id", run}});
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_TRUE(inFolder() == originals);
}

// The program that users get has no test hooks: a kill point and a clock
// offset in its environment change nothing.
TEST_F(RealProgramTest, TheShippedProgramIgnoresTheTestHooks) {
  ASSERT_TRUE(start({"VINTOR_ORGANIZER_TEST_KILL_AT=opened:1", "VINTOR_ORGANIZER_TEST_CLOCK_OFFSET_S=-2592000"},
                    VINTOR_ORGANIZER_BIN));
  scanAndMove();
  json s = waitNotBusy();
  ASSERT_FALSE(org->ended()) << "the kill point ended it";
  EXPECT_EQ(s["last"]["moved"], kManyFiles);
  json runs = test::savedRuns(home.path);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NEAR(double(runs[0]["created"].get<std::int64_t>()), double(std::time(nullptr)), 600.0)
      << "the run was made on the computer's own clock";
}

}  // namespace
}  // namespace vintor
