// The state snapshot, the records inside it (status, result), the view
// settings and cancelling.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "service/decode.h"
#include "support/app_harness.h"
#include "support/env.h"
#include "support/member_order.h"
#include "support/wait.h"

namespace vintor {

// Peeks at the threads the App still keeps, and at how many of them are
// still running. No route shows either: the unit tests of startThread and
// waitIdle below are the only users.
struct AppTestAccess {
  static std::size_t threads(App& app) {
    std::lock_guard<std::mutex> l(app.threadsMu_);
    return app.threads_.size();
  }
  // Kept and not yet at their end (a thread already done may have been
  // joined by the very start that made it).
  static std::size_t running(App& app) {
    std::lock_guard<std::mutex> l(app.threadsMu_);
    std::size_t n = 0;
    for (const auto& f : app.reapable_) n += f->load() ? 0 : 1;
    return n;
  }
};

namespace {

using test::AppHarness;

using test::keysOf;

class StateTest : public ::testing::Test {
 protected:
  test::TempDir keys;
  void SetUp() override {
    test::setEnv("VINTOR_ORGANIZER_KEYFILE", keys / "token.key");
    test::unsetEnv("PELLARO_SERVER");
  }
};

TEST_F(StateTest, FirstSnapshotWithNoSettings) {
  AppHarness h;
  auto r = h.get("/api/state");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  ASSERT_FALSE(r.body.empty());
  EXPECT_EQ(r.body.back(), '\n');
  const json expected = {
      {"paired", false}, {"business", ""},      {"status", nullptr}, {"status_error", ""},
      {"folder", ""},    {"last_folder", ""},   {"received", false}, {"items", nullptr},
      {"busy", ""},      {"done", 0},           {"total", 0},        {"last", nullptr},
      {"flash", ""},     {"view", "details"},   {"preview", true},   {"group", false},
      {"version", "1.0.0"},
  };
  EXPECT_EQ(r.json(), expected);
  EXPECT_EQ(r.json().size(), 17u);
  // Reading the state writes nothing.
  EXPECT_FALSE(std::filesystem::exists(h.home / "config.json"));
}

TEST_F(StateTest, SnapshotReflectsSettingsAndWorkingState) {
  AppHarness h("", "a-token");
  (void)h.store->updateConfig([](Config& c) {
    c.business = "Mehta & Co";
    c.folder = "/home/ann/Docs";
    c.view = "tiles";
    c.preview = false;
    c.group = true;
    return false;
  });
  h.change([&](App& app) {
    app.folder = "/home/ann/Other";
    app.received = true;
    app.busy = Job::Scan;
    app.done = 2;
    app.total = 5;
    auto a = std::make_shared<Item>();
    a->id = "a";
    a->name = "a.pdf";
    auto b = std::make_shared<Item>();
    b->id = "b";
    b->name = "b.pdf";
    app.items = {a, b};
    app.status = Status{};
    app.last = std::make_shared<Result>();
    app.last->run_id = "R1";
  });
  auto s = h.state();
  EXPECT_EQ(s["paired"], true);
  EXPECT_EQ(s["business"], "Mehta & Co");
  EXPECT_EQ(s["last_folder"], "/home/ann/Docs");
  EXPECT_EQ(s["folder"], "/home/ann/Other");
  EXPECT_EQ(s["received"], true);
  EXPECT_EQ(s["busy"], "scan");
  EXPECT_EQ(s["done"], 2);
  EXPECT_EQ(s["total"], 5);
  ASSERT_TRUE(s["items"].is_array());
  ASSERT_EQ(s["items"].size(), 2u);
  EXPECT_EQ(s["items"][0]["id"], "a");
  EXPECT_EQ(s["items"][1]["id"], "b");
  EXPECT_TRUE(s["status"].is_object());
  EXPECT_EQ(s["last"]["run_id"], "R1");
  EXPECT_EQ(s["view"], "tiles");
  EXPECT_EQ(s["preview"], false);
  EXPECT_EQ(s["group"], true);
  EXPECT_EQ(s.size(), 17u);
}

TEST_F(StateTest, FlashIsReportedOnce) {
  AppHarness h;
  h.setFlash("Pellaro answered 503");
  EXPECT_EQ(h.state()["flash"], "Pellaro answered 503");
  EXPECT_EQ(h.state()["flash"], "");
}

TEST_F(StateTest, FlashGoesToExactlyOneOfManyConcurrentSnapshots) {
  AppHarness h;
  h.setFlash("once");
  std::atomic<int> seen{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i)
    readers.emplace_back([&] {
      if (h.state()["flash"] == "once") ++seen;
    });
  for (auto& t : readers) t.join();
  EXPECT_EQ(seen.load(), 1);
}

TEST_F(StateTest, ViewSettings) {
  struct Case {
    const char* what;
    std::vector<std::string> bodies;  // posted in order
    std::string view;
    bool preview, group;
  };
  const Case cases[] = {
      {"preview off", {R"({"preview": false})"}, "details", false, false},
      {"each accepted view", {R"({"view": "list"})", R"({"view": "large"})", R"({"view": "medium"})"},
       "medium", true, false},
      {"tiles then details", {R"({"view": "tiles"})", R"({"view": "details"})"}, "details", true, false},
      {"unknown view keeps the old", {R"({"view": "tiles"})", R"({"view": "grid"})"}, "tiles", true,
       false},
      {"empty view keeps the old", {R"({"view": "large"})", R"({"view": ""})"}, "large", true, false},
      {"view names are exact", {R"({"view": "Tiles"})"}, "details", true, false},
      {"only group", {R"({"preview": false, "view": "list"})", R"({"group": true})"}, "list", false,
       true},
      {"group back off", {R"({"group": true})", R"({"group": false})"}, "details", true, false},
      {"all three at once", {R"({"view": "large", "preview": false, "group": true})"}, "large", false,
       true},
      {"wrong types leave members alone", {R"({"view": 3, "preview": "no", "group": null})"},
       "details", true, false},
      {"nothing at all", {""}, "details", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    for (const auto& b : c.bodies) {
      auto r = h.post("/api/view", b);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.json(), json({{"ok", true}}));
    }
    auto s = h.state();
    EXPECT_EQ(s["view"], c.view);
    EXPECT_EQ(s["preview"], c.preview);
    EXPECT_EQ(s["group"], c.group);
    // The settings file is written every time, also when nothing changed,
    // and a new start sees the same.
    EXPECT_TRUE(std::filesystem::exists(h.home / "config.json"));
    auto again = loadStore(h.home.str());
    EXPECT_EQ(again->config().view, c.view);
    EXPECT_EQ(again->config().preview.value_or(true), c.preview);
    EXPECT_EQ(again->config().group, c.group);
  }
}

TEST_F(StateTest, UnsetPreviewStaysUnsetInTheFile) {
  AppHarness h;
  h.post("/api/view", std::string(R"({"group": true})"));
  auto again = loadStore(h.home.str());
  EXPECT_FALSE(again->config().preview.has_value());
  EXPECT_EQ(h.state()["preview"], true);
}

TEST_F(StateTest, CancelWithNoJob) {
  AppHarness h("http://127.0.0.1:1");  // nothing listens: every suggestion fails at once
  auto r = h.post("/api/cancel");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), json({{"ok", true}}));
  EXPECT_EQ(h.state()["busy"], "");
  // The cancel stays set until the next job claims the App, which clears
  // it: that job runs to its end.
  test::TempDir dir;
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) std::ofstream(dir.path / name) << name;
  ASSERT_EQ(h.post("/api/scan", json{{"folder", dir.str()}, {"received", false}}).status, 200);
  json s = h.waitNotBusy();
  EXPECT_EQ(s["done"], 3);
  EXPECT_EQ(s["total"], 3);
}

// ---- the records inside the snapshot ----

TEST(StatusRecord, WrittenInOrderWithNullsForWhatIsMissing) {
  Status empty;
  ojson j = statusJSON(empty);
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"business", "device", "place", "ai", "years", "people",
                                                 "code_label", "clients", "types", "latest",
                                                 "undo_days"}));
  EXPECT_TRUE(j["place"].is_null());
  EXPECT_TRUE(j["clients"].is_null());
  EXPECT_TRUE(j["types"].is_null());
  EXPECT_EQ(j["ai"], ojson({{"available", false}, {"on", false}, {"used", 0}, {"limit", 0}}));
  EXPECT_EQ(keysOf(j["ai"]), (std::vector<std::string>{"available", "on", "used", "limit"}));

  Status s;
  s.place = Place{"drive", "Mehta Google Drive"};
  s.clients = std::vector<Client>{};
  s.types = std::vector<DocType>{{"invoice", "Invoice"}};
  ojson k = statusJSON(s);
  EXPECT_EQ(dumpCompact(k["place"]), R"({"kind":"drive","name":"Mehta Google Drive"})");
  EXPECT_EQ(dumpCompact(k["clients"]), "[]");  // an empty list stays a list
  EXPECT_EQ(dumpCompact(k["types"]), R"([{"code":"invoice","label":"Invoice"}])");
}

TEST(StatusRecord, DecodesTheServiceAnswer) {
  const json answer = json::parse(R"({
    "business": "Mehta & Co", "device": "DESK-1",
    "place": {"kind": "drive", "name": "Mehta Google Drive"},
    "ai": {"available": true, "on": true, "used": 3, "limit": 500},
    "years": true, "people": "clients", "code_label": "PAN",
    "clients": [{"id": "c1", "code": "ANK", "name": "Ankit Traders"}, null],
    "types": [{"code": "invoice", "label": "Invoice", "keywords": ["bill"]}],
    "latest": "2.0.0", "undo_days": 7, "unknown": {"x": 1}
  })");
  Status s;
  ASSERT_TRUE(decodeStatus(answer, s).ok());
  ojson back = statusJSON(s);
  EXPECT_EQ(dumpCompact(back),
            R"({"business":"Mehta & Co","device":"DESK-1","place":{"kind":"drive","name":"Mehta Google Drive"},)"
            R"("ai":{"available":true,"on":true,"used":3,"limit":500},"years":true,"people":"clients",)"
            R"("code_label":"PAN","clients":[{"id":"c1","code":"ANK","name":"Ankit Traders"},)"
            R"({"id":"","code":"","name":""}],"types":[{"code":"invoice","label":"Invoice"}],)"
            R"("latest":"2.0.0","undo_days":7})");
}

TEST(ResultRecord, MembersInOrderNotesOnlyWhenAny) {
  Result r;
  r.run_id = "R1";
  r.moved = 2;
  r.skipped = 1;
  r.undo_until = "2026-12-08T10:00:00Z";
  r.folder = "/home/ann/Docs";
  ojson j = resultJSON(r);
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"run_id", "moved", "skipped", "failed", "undo_until",
                                                 "failures", "folder", "undone"}));
  EXPECT_TRUE(j["failures"].is_null());

  Item failed;
  failed.id = "x1";
  failed.name = "x.pdf";
  failed.status = ItemStatus::Failed;
  failed.error = "Pellaro answered 500";
  r.failures.push_back(failed);
  r.failed = 1;
  r.notes = {"x.pdf was filed but stayed in its folder"};
  r.undone = true;
  ojson k = resultJSON(r);
  EXPECT_EQ(keysOf(k), (std::vector<std::string>{"run_id", "moved", "skipped", "failed", "undo_until",
                                                 "failures", "folder", "undone", "notes"}));
  ASSERT_EQ(k["failures"].size(), 1u);
  EXPECT_EQ(k["failures"][0], itemJSON(failed));
  EXPECT_EQ(k["notes"], ojson({"x.pdf was filed but stayed in its folder"}));
  EXPECT_EQ(k["undone"], true);
}

// ---- background threads ----

TEST(Threads, WaitIdleJoinsThreadsStartedByThreads) {
  auto app = NewApp(std::make_shared<Store>(""));
  std::atomic<int> ran{0};
  test::Signal kept;
  EXPECT_TRUE(app->startThread([&] {
    // Once waitIdle has taken the threads it knows of, this one among them,
    // start one more.
    kept.wait();
    EXPECT_TRUE(test::waitUntil([&] { return AppTestAccess::threads(*app) == 0; }));
    EXPECT_TRUE(app->startThread([&] {
      // Outlives the first: a waitIdle that joined only the threads it first
      // saw would be back before this ends.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++ran;
    }).ok());
    ++ran;
  }).ok());
  kept.raise();
  app->waitIdle();
  EXPECT_EQ(ran.load(), 2);
}

TEST(Threads, FinishedThreadsAreJoinedAsNewOnesStart) {
  auto app = NewApp(std::make_shared<Store>(""));
  test::Signal release;
  ASSERT_TRUE(app->startThread([] {}).ok());
  ASSERT_TRUE(test::waitUntil([&] { return AppTestAccess::running(*app) == 0; }));
  ASSERT_TRUE(app->startThread([&] { release.wait(); }).ok());
  EXPECT_EQ(AppTestAccess::threads(*app), 1u);  // only the one still running is kept
  release.raise();
  app->waitIdle();
  EXPECT_EQ(AppTestAccess::threads(*app), 0u);
}

// Ending the process waits for every kind of work under way, an undo
// included (it holds no job of its own); only then is the program's way
// out taken.
TEST(Quit, ReadyOnlyWithNoJobAndNoUndo) {
  int ended = 0;
  Deps deps;
  deps.quit = [&] { ++ended; };
  AppHarness h("", "", std::move(deps));
  const std::pair<const char*, std::function<void(App&)>> busy[] = {
      {"a scan", [](App& a) { a.busy = Job::Scan; }},
      {"a move", [](App& a) { a.busy = Job::Move; }},
      {"an undo", [](App& a) { a.undoing.insert("R1"); }},
  };
  for (const auto& [what, start] : busy) {
    h.change(start);
    Error e = h.app->readyToQuit();
    EXPECT_EQ(e.msg, kBusy) << what;
    h.change([](App& a) {
      a.busy = Job::None;
      a.undoing.clear();
    });
  }
  EXPECT_FALSE(h.app->readyToQuit().failed());
  EXPECT_EQ(ended, 0);
  h.app->quit();
  EXPECT_EQ(ended, 1);
  NewApp(std::make_shared<Store>(""))->quit();  // given no way out: nothing happens
}

// Quit from the window: answered first, then the process is ended; never
// while a job runs, and never without the key.
TEST_F(StateTest, QuitAnswersThenEndsUnlessAJobRuns) {
  std::atomic<int> ended{0};
  Deps deps;
  deps.quit = [&] { ++ended; };
  AppHarness h("", "", std::move(deps));
  h.setBusy(Job::Move);
  auto r = h.post("/api/quit");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "Wait for the current work to finish.");
  EXPECT_EQ(ended, 0);
  h.setBusy(Job::None);
  r = test::request(h.port, "POST", "/api/quit", {});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(ended, 0);
  r = h.post("/api/quit");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), (json{{"ok", true}}));
  EXPECT_EQ(r.header("Connection"), "close");
  // The process ends once the answer is out, so the client may see the
  // answer a moment before the end is called.
  EXPECT_TRUE(test::waitUntil([&] { return ended == 1; }));
  EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace vintor
