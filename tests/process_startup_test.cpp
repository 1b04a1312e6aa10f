// The real program on its fixed port: one instance, the window it opens
// (through fake browsers on PATH that write down their arguments), the log
// file, the application folder, and a fresh access key per process.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/client.h"
#include "support/env.h"
#include "support/file_modes.h"
#include "support/other_user.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace vintor {
namespace {

using test::modeOf;
using test::pageKey;
using test::slurp;

namespace fs = std::filesystem;
using test::TempDir;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPort = 47322;
constexpr const char* kPrlimit = "/usr/bin/prlimit";
const std::vector<std::string> kWindowArgs = {"--app=http://127.0.0.1:47322/",
                                              "--window-size=1400,880"};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool portAnswers() { return test::request(kPort, "GET", "/", {}, {}, 2000).status == 200; }

// A folder of fake browsers and a fake message box: each appends its
// arguments, one a line, to a file of its own name, so a test sees which one
// was started and how.
struct FakeBrowsers {
  TempDir dir;
  FakeBrowsers() {
    for (const char* name : {"microsoft-edge", "microsoft-edge-stable", "chromium", "chromium-browser",
                             "google-chrome", "xdg-open", "zenity"}) {
      fs::path script = dir.path / name;
      std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (dir.path / name).string()
                            << ".args'\n";
      fs::permissions(script, fs::perms::owner_all);
    }
  }
  std::string args(const std::string& name) const { return slurp(dir.path / (name + ".args")); }
  // Lets the other account run the programs and leave its notes, and keep
  // its own folders below the folder.
  void shareWithOtherUser() const {
    fs::permissions(dir.path, fs::perms::all);
    for (const auto& e : fs::directory_iterator(dir.path)) fs::permissions(e.path(), fs::perms::all);
  }
  // Every browser started, by name, with the arguments they got.
  std::vector<std::string> started() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path))
      if (e.path().extension() == ".args") out.push_back(e.path().stem().string());
    return out;
  }
  // Waits until the named browser has written down `count` lines. The
  // deadline is the shared generous one: on a loaded machine a shell script
  // can take seconds to start, and a pass costs only the time it took.
  bool waitFor(const std::string& name, std::size_t count) const {
    return test::waitUntil([&] { return lines(args(name)).size() >= count; });
  }
};

// The organizer as a child process; always ended by the destructor.
class Organizer {
 public:
  // `openFiles`, when given ("soft:hard"), is the child's limit on open
  // descriptors, set by prlimit before the program starts.
  Organizer(const std::string& home, const FakeBrowsers& browsers, std::optional<std::string> noWindow,
            const std::string& keyFile, std::optional<std::string> openFiles = std::nullopt) {
    std::vector<std::string> env;
    for (const std::string& v : test::environment()) {
      // Sanitizer settings pass through; nothing else of the caller's leaks in.
      if (v.rfind("ASAN_", 0) == 0 || v.rfind("UBSAN_", 0) == 0 || v.rfind("LSAN_", 0) == 0)
        env.push_back(v);
    }
    env.push_back("PATH=" + browsers.dir.str());
    env.push_back("HOME=" + home + "-user");
    env.push_back("VINTOR_ORGANIZER_HOME=" + home);
    env.push_back("VINTOR_ORGANIZER_KEYFILE=" + keyFile);
    env.push_back("PELLARO_SERVER=http://127.0.0.1:1");  // nothing listens there
    if (noWindow) env.push_back("VINTOR_ORGANIZER_NO_WINDOW=" + *noWindow);
    std::vector<std::string> args = {VINTOR_ORGANIZER_BIN};
    if (openFiles) args = {kPrlimit, "--nofile=" + *openFiles, "--", VINTOR_ORGANIZER_BIN};
    EXPECT_TRUE(test::waitPortUsable(47322)) << "port 47322 stayed unusable";
    Error e = test::Child::start({.args = args, .env = env}, child_);
    EXPECT_TRUE(e.ok()) << e.msg;
  }
  ~Organizer() { stop(); }
  Organizer(const Organizer&) = delete;
  Organizer& operator=(const Organizer&) = delete;

  bool started() const { return child_ != nullptr; }
  long pid() const { return child_ ? child_->id() : -1; }

  // The exit status once the process ends within the time, else nullopt.
  std::optional<int> waitExit(int ms) {
    int status = 0;
    if (!child_ || child_->wait(std::chrono::milliseconds(ms), status).failed()) return std::nullopt;
    child_.reset();
    return status;
  }
  bool running() {
    if (!child_) return false;
    if (!child_->running()) {
      child_.reset();
      return false;
    }
    return true;
  }
  // Waits until the instance answers on the port.
  bool waitServing(int ms = 10000) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      if (!running()) return false;
      if (portAnswers()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void stop() {
    if (!child_) return;
    child_->stop(std::chrono::milliseconds(3000));
    child_.reset();
  }

 private:
  std::unique_ptr<test::Child> child_;
};

class Startup : public ::testing::Test {
 protected:
  TempDir tmp;
  FakeBrowsers browsers;
  std::string home = (tmp.path / "config" / "VintorFolderOrganizer").string();  // parents missing
  std::string keyFile = (tmp.path / "token.key").string();
  fs::path log = fs::path(home) / "organizer.log";

  void SetUp() override {
    ASSERT_FALSE(portAnswers()) << "something already serves port 47322";
  }
  std::unique_ptr<Organizer> start(std::optional<std::string> noWindow,
                                   std::optional<std::string> openFiles = std::nullopt) {
    auto o = std::make_unique<Organizer>(home, browsers, std::move(noWindow), keyFile, std::move(openFiles));
    EXPECT_TRUE(o->started());
    return o;
  }
};

TEST_F(Startup, SecondStartOpensAWindowOnTheFirstAndEnds) {
  auto first = start("1");
  ASSERT_TRUE(first->waitServing());
  EXPECT_EQ(modeOf(home), 0700);
  EXPECT_EQ(modeOf(log), 0600);
  EXPECT_EQ(fs::file_size(log), 0u);
  std::string key = pageKey(test::request(kPort, "GET", "/").body);
  ASSERT_FALSE(key.empty());

  // The first instance was told not to open a window. A window that does
  // not open leaves no trace to wait for: this waits out the program's own
  // delay before its window, with room to spare.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_TRUE(browsers.started().empty());

  std::ofstream(log, std::ios::app) << "text from before\n";
  auto second = start("1");  // the switch does not hold back the second start's window
  EXPECT_EQ(second->waitExit(5000), std::optional<int>(0));
  EXPECT_EQ(fs::file_size(log), 0u) << "the second start empties the log too";
  EXPECT_EQ(modeOf(log), 0600);

  ASSERT_TRUE(browsers.waitFor("microsoft-edge", 2));
  EXPECT_EQ(lines(browsers.args("microsoft-edge")), kWindowArgs);
  EXPECT_EQ(browsers.started(), std::vector<std::string>{"microsoft-edge"});

  // The first keeps serving, with the same key.
  EXPECT_TRUE(first->running());
  auto again = test::request(kPort, "GET", "/");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(pageKey(again.body), key);
}

TEST_F(Startup, ASecondStartByAnotherUserSaysSoInsteadOfOpeningAWindow) {
  if (!test::canStartAsOtherUser()) GTEST_SKIP() << "no other account to try (not root, or no setpriv)";
  auto first = start("1");
  ASSERT_TRUE(first->waitServing());
  browsers.shareWithOtherUser();
  const std::string theirs = (browsers.dir.path / "theirs").string();
  std::unique_ptr<test::Child> second;
  Error e = test::Child::start({.args = test::asOtherUser({VINTOR_ORGANIZER_BIN}),
                                .env = std::vector<std::string>{"PATH=" + browsers.dir.str(), "HOME=" + theirs,
                                                                "VINTOR_ORGANIZER_HOME=" + theirs + "/app"}},
                               second);
  ASSERT_TRUE(e.ok()) << e.msg;
  int status = -1;
  ASSERT_TRUE(second->wait(std::chrono::seconds(10), status).ok());
  EXPECT_EQ(status, 0);

  ASSERT_TRUE(browsers.waitFor("zenity", 4));
  std::vector<std::string> box = lines(browsers.args("zenity"));
  ASSERT_EQ(box.size(), 4u);
  EXPECT_EQ(box[0], "--info");
  EXPECT_EQ(box[2], "--title=Vintor Folder Organizer");
  EXPECT_TRUE(box[3].starts_with("--text=The organizer is running for another user on this computer.")) << box[3];
  EXPECT_EQ(browsers.started(), std::vector<std::string>{"zenity"}) << "a window was opened as well";

  // The first goes on serving its own user.
  EXPECT_TRUE(first->running());
  EXPECT_EQ(test::request(kPort, "GET", "/").status, 200);
}

TEST_F(Startup, WindowOpensWhenTheSwitchIsUnsetOrEmpty) {
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(value ? "empty" : "unset");
    fs::remove(browsers.dir.path / "microsoft-edge.args");
    auto o = start(value);
    ASSERT_TRUE(o->waitServing());
    ASSERT_TRUE(browsers.waitFor("microsoft-edge", 2));
    EXPECT_EQ(lines(browsers.args("microsoft-edge")), kWindowArgs);
    // One window, not more: a second would leave no trace to wait for, so
    // this waits a time.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(lines(browsers.args("microsoft-edge")).size(), 2u);
    o->stop();
  }
}

TEST_F(Startup, EachProcessHasItsOwnKeyAndServesThePageWithIt) {
  std::string firstKey;
  {
    auto o = start("1");
    ASSERT_TRUE(o->waitServing());
    auto a = test::request(kPort, "GET", "/");
    auto b = test::request(kPort, "GET", "/");
    firstKey = pageKey(a.body);
    ASSERT_FALSE(firstKey.empty()) << a.body;
    EXPECT_EQ(pageKey(b.body), firstKey);
    EXPECT_EQ(a.body.find("{{KEY}}"), std::string::npos);
    auto s = test::request(kPort, "GET", "/api/state", {{"X-Key", firstKey}});
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.json()["paired"], false);
    EXPECT_EQ(s.json()["version"], "1.0.0");
  }
  auto o = start("1");
  ASSERT_TRUE(o->waitServing());
  std::string secondKey = pageKey(test::request(kPort, "GET", "/").body);
  EXPECT_FALSE(secondKey.empty());
  EXPECT_NE(secondKey, firstKey);
  // A window left open from the old process is refused until it reloads.
  auto old = test::request(kPort, "GET", "/api/state", {{"X-Key", firstKey}});
  EXPECT_EQ(old.status, 403);
  EXPECT_EQ(old.body, "forbidden\n");
}

TEST_F(Startup, StartsWithAnExistingFolderAndLogAndWritesNoSettings) {
  fs::create_directories(home);
  std::ofstream(log) << "an old log line\n";
  auto o = start("1");
  ASSERT_TRUE(o->waitServing());
  EXPECT_EQ(fs::file_size(log), 0u);
  // Nothing is saved at start: the settings appear with the first change.
  EXPECT_FALSE(fs::exists(fs::path(home) / "config.json"));
  EXPECT_FALSE(fs::exists(fs::path(home) / "runs"));
}

TEST_F(Startup, AFloodOfConnectionsNeitherEndsServingNorTheProcess) {
  if (!fs::exists(kPrlimit)) GTEST_SKIP() << "prlimit is not installed";
  // 96 descriptors leave room for 16 connections at once.
  auto o = start("1", "96:96");
  ASSERT_TRUE(o->waitServing());
  std::string key = pageKey(test::request(kPort, "GET", "/").body);
  ASSERT_FALSE(key.empty());
  {
    std::vector<std::unique_ptr<test::IdleConnection>> flood;
    for (int i = 0; i < 300; ++i) {
      flood.push_back(std::make_unique<test::IdleConnection>(kPort));
      ASSERT_TRUE(flood.back()->connected()) << i;
    }
    // Each beyond what it can serve took the place of the oldest idle one,
    // and the page still has room while the flood holds on.
    EXPECT_TRUE(flood.front()->closedWithin(10000));
    EXPECT_EQ(test::request(kPort, "GET", "/", {}, {}, 5000).status, 200);
    EXPECT_TRUE(o->running());
  }
  ASSERT_TRUE(o->waitServing());
  auto s = test::request(kPort, "GET", "/api/state", {{"X-Key", key}});
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.json()["version"], "1.0.0");
}

TEST_F(Startup, RaisesItsOpenFileLimitToTheHardLimit) {
  if (!fs::exists(kPrlimit)) GTEST_SKIP() << "prlimit is not installed";
  auto o = start("1", "100:4000");
  ASSERT_TRUE(o->waitServing());
  static const std::regex row(R"(Max open files\s+(\d+)\s+(\d+))");
  std::smatch m;
  std::string limits = slurp("/proc/" + std::to_string(o->pid()) + "/limits");
  ASSERT_TRUE(std::regex_search(limits, m, row)) << limits;
  EXPECT_EQ(m[1].str(), "4000");
  EXPECT_EQ(m[2].str(), "4000");
}

}  // namespace
}  // namespace vintor
