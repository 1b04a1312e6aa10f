// The real organizer killed (SIGKILL) at many moments of a move: afterwards
// every document is either still in its folder or in the run's backup
// folder, none lost and none doubled, and runs.json is whole.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/client.h"
#include "support/sim.h"
#include "support/tempdir.h"

extern char** environ;

namespace vintor {
namespace {

using test::slurp;
using test::spit;

namespace fs = std::filesystem;
using nlohmann::json;
using test::Sim;
using test::TempDir;

constexpr std::uint16_t kPort = 47322;
constexpr int kFiles = 6;
constexpr int kDelayMs = 150;  // every call below /api/organizer/runs/ waits this long

const char* kFixture = R"({
  "business": "Mehta & Co",
  "place": {"kind": "drive", "name": "Mehta Drive"},
  "ai": {"available": false, "on": false, "used": 0, "limit": 0},
  "years": true, "people": "clients", "code_label": "PAN", "latest": "",
  "undo_days": 7,
  "clients": [{"id": "c1", "code": "ANK", "name": "Ankit Traders"}],
  "types": [{"code": "invoice", "label": "Invoice", "keywords": ["invoice"]}],
  "pairing_codes": [],
  "received": []
})";

// The organizer as a child process with its own application folder.
class Organizer {
 public:
  Organizer(const std::string& home, const std::string& keyFile, const std::string& server) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("VINTOR_", 0) == 0 || v.rfind("PELLARO_", 0) == 0) continue;
      env.push_back(v);
    }
    env.push_back("VINTOR_ORGANIZER_HOME=" + home);
    env.push_back("VINTOR_ORGANIZER_NO_WINDOW=1");
    env.push_back("VINTOR_ORGANIZER_KEYFILE=" + keyFile);
    env.push_back("PELLARO_SERVER=" + server);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string bin = VINTOR_ORGANIZER_BIN;
    char* argv[] = {bin.data(), nullptr};
    EXPECT_TRUE(test::waitPortUsable(47322)) << "port 47322 stayed unusable";
    if (posix_spawn(&pid_, bin.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~Organizer() { kill(); }
  bool running() const { return pid_ > 0; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }
  // True when the process has ended by itself.
  bool ended() {
    if (pid_ <= 0) return true;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

bool portFree() { return test::request(kPort, "GET", "/", {}, {}, 1000).status == 0; }

// The access key written into the page.
std::string waitForKey(Organizer& org) {
  static const std::regex hex("[0-9a-f]{32}");
  for (int i = 0; i < 500 && !org.ended(); ++i) {
    auto r = test::request(kPort, "GET", "/", {}, {}, 1000);
    std::smatch m;
    if (r.status == 200 && std::regex_search(r.body, m, hex)) return m.str();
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
  std::string marker = "Kill test " + std::to_string(::getpid()) + " " + home.str();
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

  // runs.json is its old content, or whole JSON holding the old run and this one.
  void checkRunsWhole(const std::string& run) {
    std::string text = slurp(home.path / "runs.json");
    if (text == oldRuns) return;
    json runs;
    ASSERT_NO_THROW(runs = json::parse(text)) << text;
    ASSERT_TRUE(runs.is_array());
    ASSERT_FALSE(run.empty()) << "a run recorded that was never opened";
    ASSERT_EQ(runs.size(), 2u) << text;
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
  bool recorded = slurp(home.path / "runs.json") != oldRuns;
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

}  // namespace
}  // namespace vintor
