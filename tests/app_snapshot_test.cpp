// The snapshot's text, written directly, is byte for byte the compact dump
// of the same snapshot built as a tree, members in the same order; written
// from what it wrote before, it still shows every change; and its tag lets a
// poll that holds it already go without a body.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/version.h"
#include "support/app_harness.h"
#include "support/env.h"

namespace vintor {
namespace {

// The snapshot as a tree of the records' own JSON forms: the reference the
// text must match. Reads the App under its lock, as the snapshot does (a
// hold that changes nothing, so it leaves the snapshot's tag as it is), but
// leaves flash alone.
std::string treeSnapshot(App& app, const Config& cfg) {
  app.mu.lockToRead();
  std::lock_guard l(app.mu, std::adopt_lock);
  ojson j;
  j["paired"] = !cfg.token.empty();
  j["business"] = cfg.business;
  j["status"] = app.status ? statusJSON(*app.status) : ojson(nullptr);
  j["status_error"] = app.statusErr;
  j["folder"] = app.folder;
  j["last_folder"] = cfg.folder;
  j["received"] = app.received;
  if (app.items.empty()) {
    j["items"] = nullptr;
  } else {
    ojson a = ojson::array();
    for (const auto& it : app.items) a.push_back(itemJSON(*it));
    j["items"] = std::move(a);
  }
  j["busy"] = std::string(jobText(app.busy));
  j["done"] = app.done;
  j["total"] = app.total;
  j["last"] = app.last ? resultJSON(*app.last) : ojson(nullptr);
  j["flash"] = app.flash;
  j["view"] = cfg.view.empty() ? std::string("details") : cfg.view;
  j["preview"] = cfg.preview.value_or(true);
  j["group"] = cfg.group;
  j["version"] = kVersion;
  return dumpCompact(j);
}

Item oddItem(int i) {
  Item it;
  it.id = "id" + std::to_string(i);
  it.name = "Inv\"oice\\ März \x01\xFF.pdf";
  it.path = i % 2 ? "/docs/a\tb.pdf" : "";
  it.receivedID = i % 2 ? "" : "77";
  it.from = i % 2 ? "" : "Ann \xE2\x80\xA8";
  it.size = -1 - i;
  it.mod = 1700000000 + i;
  it.ext = "pdf";
  it.read = i % 2;
  it.note = "line\nbreak \xE2\x82";
  it.ai = i % 3 == 0;
  it.status = i % 2 ? ItemStatus::Failed : ItemStatus::None;
  it.error = i % 2 ? "no \xC0\xAF" : "";
  return it;
}

class SnapshotText : public ::testing::Test {
 protected:
  test::TempDir keys;
  void SetUp() override { test::setEnv("VINTOR_ORGANIZER_KEYFILE", keys / "token.key"); }
};

TEST_F(SnapshotText, EmptyStateAsTheTreeGivesIt) {
  test::AppHarness h;
  const Config cfg = h.store->config();
  EXPECT_EQ(h.app->stateJSON(), treeSnapshot(*h.app, cfg));
}

TEST_F(SnapshotText, FullStateAsTheTreeGivesIt) {
  test::AppHarness h("", "a-token");
  (void)h.store->updateConfig([](Config& c) {
    c.business = "Mehta \"&\" Co";
    c.folder = "/home/ann/D\xE9ocs";
    c.view = "tiles";
    c.preview = false;
    c.group = true;
    return false;
  });
  const Config cfg = h.store->config();
  h.change([&](App& app) {
    Status st;
    st.business = "Mehta";
    st.place = Place{"drive", "Shared \"drive\""};
    st.clients = std::vector<Client>{{"c1", "AT", "Ankit\nTraders"}};
    st.types = std::vector<DocType>{{"invoice", "Invoice"}};
    st.undo_days = 30;
    app.status = st;
    app.statusErr = "Pellaro answered 503";
    app.folder = "/home/ann/Other\x80";
    app.busy = Job::Move;
    app.done = 3;
    app.total = 1'000'000'000'000;
    for (int i = 0; i < 5; ++i) app.items.push_back(std::make_shared<Item>(oddItem(i)));
    auto r = std::make_shared<Result>();
    r->run_id = "R1";
    r->failed = 2;
    r->failures = {oddItem(1), oddItem(3)};
    r->notes = {"one", "two\xFF"};
    app.last = r;
    app.flash = "The run could not be opened.";
  });
  const std::string want = treeSnapshot(*h.app, cfg);
  const std::string got = h.app->stateJSON();
  EXPECT_EQ(got, want);
  ASSERT_TRUE(parseFirst(got));

  // Writing the snapshot changes nothing; the answer over HTTP is the same
  // text and a line feed, and it is what shows the flash, once.
  EXPECT_EQ(h.app->stateJSON(), want);
  auto reply = h.get("/api/state");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, want + "\n");
  auto again = h.get("/api/state");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(json::parse(again.body)["flash"], "");
  EXPECT_EQ(again.body, treeSnapshot(*h.app, cfg) + "\n");
}


// A state with a little of everything, for the snapshot to be written from
// and then changed.
void fillState(test::AppHarness& h) {
  h.change([](App& app) {
    Status st;
    st.business = "Mehta";
    st.clients = std::vector<Client>{{"c1", "AT", "Ankit Traders"}};
    app.status = st;
    app.folder = "/home/ann/Docs";
    for (int i = 0; i < 4; ++i) app.items.push_back(std::make_shared<Item>(oddItem(i)));
    auto r = std::make_shared<Result>();
    r->run_id = "R1";
    r->failures = {oddItem(1)};
    app.last = r;
  });
}

TEST_F(SnapshotText, EveryChangeIsInTheNextSnapshot) {
  // Each change is made the way its owners make it: the working state under
  // the App lock, the settings under the Store lock alone.
  using AppChange = std::function<void(App&)>;
  using SettingsChange = std::function<void(Config&)>;
  struct Case {
    const char* what;
    AppChange app;
    SettingsChange settings;
  } cases[] = {
      {"an item's decision", [](App& a) { a.items[2]->clientID = "c1"; }, {}},
      {"an item's status and error",
       [](App& a) {
         a.items[0]->status = ItemStatus::Failed;
         a.items[0]->error = "Pellaro said no";
       },
       {}},
      {"the first and the last item",
       [](App& a) {
         a.items.front()->note = "first";
         a.items.back()->note = "last";
       },
       {}},
      {"an item replaced by an equal one but for its name",
       [](App& a) {
         auto other = std::make_shared<Item>(*a.items[1]);
         other->name = "renamed.pdf";
         a.items[1] = other;
       },
       {}},
      {"an item taken out", [](App& a) { a.items.erase(a.items.begin() + 1); }, {}},
      {"the list emptied", [](App& a) { a.items.clear(); }, {}},
      {"progress", [](App& a) { ++a.done; }, {}},
      {"the job", [](App& a) { a.busy = Job::Scan; }, {}},
      {"the account status", [](App& a) { a.status->clients->push_back({"c2", "BT", "Bina"}); }, {}},
      {"the status forgotten", [](App& a) { a.status.reset(); }, {}},
      {"the move result marked undone", [](App& a) { a.last->undone = true; }, {}},
      {"a flash", [](App& a) { a.flash = "The run could not be opened."; }, {}},
      {"the view", {}, [](Config& c) { c.view = "tiles"; }},
      {"the preview pane", {}, [](Config& c) { c.preview = false; }},
      {"the grouping", {}, [](Config& c) { c.group = true; }},
      {"the business", {}, [](Config& c) { c.business = "Mehta & Co"; }},
      {"the last folder", {}, [](Config& c) { c.folder = "/home/ann/Other"; }},
      {"the token", {}, [](Config& c) { c.token = "t"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::AppHarness h;
    fillState(h);
    const std::string before = h.app->stateJSON();
    ASSERT_EQ(h.app->stateJSON(), before);
    // A poll finds an unchanged snapshot without the App lock; after the
    // change it must not find this one.
    ASSERT_EQ(*h.app->poll().text, before + "\n");
    ASSERT_EQ(*h.app->poll().text, before + "\n");
    if (c.app) {
      h.change(c.app);
    } else {
      (void)h.store->updateConfig([&](Config& cfg) {
        c.settings(cfg);
        return false;
      });
    }
    const std::string got = h.app->stateJSON();
    EXPECT_NE(got, before);
    EXPECT_EQ(got, treeSnapshot(*h.app, h.store->config()));
    EXPECT_EQ(*h.app->poll().text, got + "\n");  // last: it takes a flash away
  }
}

TEST_F(SnapshotText, AHoldForOneItemIsLookedAtAloneAndAnyOtherHoldMakesItLookAtAll) {
  // The scan records each file in a hold that names its item, and then the
  // snapshot looks at that item alone; any hold that names none may have
  // changed any item, so the next snapshot looks at all of them again.
  struct Hold {
    int item;  // the item the hold is taken for; -1: an ordinary hold
    std::function<void(App&)> fn;
  };
  struct Case {
    const char* what;
    std::vector<Hold> holds;  // all between two snapshots
  } cases[] = {
      {"one item, as the scan records it", {{1, [](App& a) { a.items[1]->note = "read"; ++a.done; }}}},
      {"two items, each in its own hold",
       {{0, [](App& a) { a.items[0]->type = "Invoice"; }}, {3, [](App& a) { a.items[3]->fy = "2024"; }}}},
      {"one item named, another changed by an ordinary hold",
       {{2, [](App& a) { a.items[2]->note = "named"; }}, {-1, [](App& a) { a.items[0]->note = "other"; }}}},
      {"an ordinary hold first, then one item named",
       {{-1, [](App& a) { a.items[3]->clientID = "c1"; }}, {1, [](App& a) { a.items[1]->clientID = "c1"; }}}},
      {"the list replaced after a named hold",
       {{1, [](App& a) { a.items[1]->note = "gone"; }},
        {-1, [](App& a) { a.items = {std::make_shared<Item>(oddItem(7)), std::make_shared<Item>(oddItem(8))}; }}}},
  };
  std::vector<Hold> many;
  for (int i = 0; i < 100; ++i)
    many.push_back({i % 4, [i](App& a) { a.items[std::size_t(i % 4)]->note = "pass " + std::to_string(i); }});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::AppHarness h;
    fillState(h);
    (void)h.app->poll();
    for (const Hold& hold : c.holds) {
      if (hold.item < 0) {
        h.change(hold.fn);
        continue;
      }
      App& app = *h.app;
      app.mu.lockToChange(*app.items[std::size_t(hold.item)]);
      std::lock_guard l(app.mu, std::adopt_lock);
      hold.fn(app);
    }
    EXPECT_EQ(*h.app->poll().text, treeSnapshot(*h.app, h.store->config()) + "\n");
  }
  // More named holds than are kept apart: the look at all of them.
  test::AppHarness h;
  fillState(h);
  (void)h.app->poll();
  for (std::size_t i = 0; i < many.size(); ++i) {
    {
      App& app = *h.app;
      app.mu.lockToChange(*app.items[std::size_t(many[i].item)]);
      std::lock_guard l(app.mu, std::adopt_lock);
      many[i].fn(app);
    }
    if (i == 2 || i == many.size() - 1)
      EXPECT_EQ(*h.app->poll().text, treeSnapshot(*h.app, h.store->config()) + "\n") << "after hold " << i;
  }
  // As many items as holds, each changed once: none of them may be left out
  // once there are more than are kept apart.
  test::AppHarness wide;
  fillState(wide);
  wide.change([](App& app) {
    while (app.items.size() < 100) app.items.push_back(std::make_shared<Item>(oddItem(int(app.items.size()))));
  });
  (void)wide.app->poll();
  for (std::size_t i = 0; i < 100; ++i) {
    App& app = *wide.app;
    app.mu.lockToChange(*app.items[i]);
    std::lock_guard l(app.mu, std::adopt_lock);
    app.items[i]->note = "changed once, " + std::to_string(i);
  }
  EXPECT_EQ(*wide.app->poll().text, treeSnapshot(*wide.app, wide.store->config()) + "\n");
}

TEST_F(SnapshotText, AnItemsTextFollowsTheItemAndACopyStartsWithoutOne) {
  Item it = oddItem(1);
  std::string want;
  appendItemJSON(want, it);
  EXPECT_EQ(itemText(it), want);
  it.note = "changed";
  want.clear();
  appendItemJSON(want, it);
  EXPECT_EQ(itemText(it), want);
  // A copy is equal to the item whatever texts either holds, and its own
  // text is written from its own fields.
  Item copy = it;
  EXPECT_EQ(copy, it);
  copy.note = "copy";
  std::string copyWant;
  appendItemJSON(copyWant, copy);
  EXPECT_EQ(itemText(copy), copyWant);
  EXPECT_EQ(itemText(it), want);
  it = copy;
  EXPECT_EQ(itemText(it), copyWant);
}

TEST_F(SnapshotText, ATakenSnapshotStaysAsItWasWhileItsItemsChange) {
  // A snapshot's text is joined from the items' texts after the App lock is
  // let go; what later changes an item must reach neither the text taken
  // nor one still to be joined.
  test::AppHarness h;
  fillState(h);
  App::Snapshot taken = h.app->poll();
  const std::string before = *taken.text;
  h.change([](App& app) { app.items.front()->note = "changed after"; });
  App::Snapshot next = h.app->poll();
  EXPECT_EQ(*taken.text, before);
  EXPECT_NE(next.tag, taken.tag);
  EXPECT_NE(next.text->find("changed after"), std::string::npos);
  EXPECT_EQ(*next.text, treeSnapshot(*h.app, h.store->config()) + "\n");
}

TEST_F(SnapshotText, ConcurrentPollsEachSeeEveryChangeMadeBeforeThem) {
  // Polls that take the last snapshot without the App lock, or come while
  // another gathers it anew, must never be handed one gathered before a
  // change they came after, nor one that shows an item as a later change
  // left it: the writer changes an item and the count in one hold, in an
  // ordinary hold and in one taken for that item.
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "holds for one item" : "ordinary holds");
    test::AppHarness h;
    fillState(h);
    // Enough items that joining a snapshot takes a while, for gatherings to
    // come meanwhile.
    constexpr std::size_t kItems = 1000;
    h.change([](App& a) {
      a.done = 0;
      while (a.items.size() < kItems) a.items.push_back(std::make_shared<Item>(oddItem(int(a.items.size()))));
    });
    constexpr int kChanges = 2000;
    std::atomic<int> made{0};
    std::atomic<int> stale{0}, torn{0};
    std::vector<std::thread> pollers;
    for (int i = 0; i < 8; ++i)
      pollers.emplace_back([&] {
        for (int seen = 0; seen < kChanges;) {
          const int before = made.load();
          const std::string text = *h.app->poll().text;
          const auto at = text.find("\"done\":");
          seen = at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 7);
          if (seen < before) ++stale;
          if (seen < 0) return;
          // The change that made this count is in it, and none after it.
          if (seen > 0 && text.find("\"pass " + std::to_string(seen - 1) + "\"") == std::string::npos) ++torn;
          if (text.find("\"pass " + std::to_string(seen) + "\"") != std::string::npos) ++torn;
        }
      });
    for (int i = 0; i < kChanges; ++i) {
      const auto change = [i](App& a) {
        a.items[std::size_t(i) % kItems]->note = "pass " + std::to_string(i);
        ++a.done;
      };
      if (named) {
        App& app = *h.app;
        app.mu.lockToChange(*app.items[std::size_t(i) % kItems]);
        std::lock_guard l(app.mu, std::adopt_lock);
        change(app);
      } else {
        h.change(change);
      }
      made.store(i + 1);
      // Paced, so that polls join snapshots while the next is gathered.
      if (named) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    for (auto& t : pollers) t.join();
    EXPECT_EQ(stale.load(), 0);
    EXPECT_EQ(torn.load(), 0);
  }
}

class StateTag : public SnapshotText {};

TEST_F(StateTag, APollThatHoldsTheSnapshotGetsNoBody) {
  test::AppHarness h;
  fillState(h);
  auto first = h.get("/api/state");
  ASSERT_EQ(first.status, 200);
  const std::string tag = first.header("etag");
  ASSERT_GE(tag.size(), 3u);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
  EXPECT_EQ(first.header("cache-control"), "no-store");

  for (const std::string& sent : {tag, "W/" + tag, "\"other\", " + tag, std::string("*")}) {
    SCOPED_TRACE(sent);
    auto again = h.get("/api/state", {{"If-None-Match", sent}});
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    EXPECT_FALSE(again.has("content-type"));
    EXPECT_EQ(again.header("etag"), tag);
  }
  for (const std::string& sent : {std::string("\"other\""), tag.substr(0, tag.size() - 2) + "\""}) {
    SCOPED_TRACE(sent);
    auto again = h.get("/api/state", {{"If-None-Match", sent}});
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, first.body);
  }

  // Another process with the same state starts its counts from the same
  // place: its tags must not be taken for this one's.
  test::AppHarness other;
  fillState(other);
  auto theirs = other.get("/api/state", {{"If-None-Match", tag}});
  EXPECT_EQ(theirs.status, 200);
  EXPECT_NE(theirs.header("etag"), tag);
}

TEST_F(StateTag, EveryChangeThroughTheRoutesGivesANewTag) {
  struct Case {
    const char* what;
    std::function<void(test::AppHarness&)> change;
  } cases[] = {
      {"a correction", [](test::AppHarness& h) {
         EXPECT_EQ(h.post("/api/item", nlohmann::json{{"id", "id0"}, {"client_id", "c1"}}).status, 200);
       }},
      {"a correction refused", [](test::AppHarness& h) {
         EXPECT_EQ(h.post("/api/item", nlohmann::json{{"id", "none"}}).status, 404);
       }},
      {"the view settings", [](test::AppHarness& h) {
         EXPECT_EQ(h.post("/api/view", nlohmann::json{{"view", "large"}}).status, 200);
       }},
      {"a cancel", [](test::AppHarness& h) { EXPECT_EQ(h.post("/api/cancel").status, 200); }},
      {"unpairing", [](test::AppHarness& h) { EXPECT_EQ(h.post("/api/unpair").status, 200); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::AppHarness h;
    fillState(h);
    const std::string tag = h.get("/api/state").header("etag");
    c.change(h);
    auto after = h.get("/api/state", {{"If-None-Match", tag}});
    ASSERT_EQ(after.status, 200);
    EXPECT_NE(after.header("etag"), tag);
    EXPECT_EQ(after.body, treeSnapshot(*h.app, h.store->config()) + "\n");
    EXPECT_EQ(h.get("/api/state", {{"If-None-Match", after.header("etag")}}).status, 304);
  }
}

TEST_F(StateTag, AFlashIsSentOnceAndItsEndIsAChange) {
  test::AppHarness h;
  fillState(h);
  const std::string tag = h.get("/api/state").header("etag");
  h.setFlash("The run could not be opened.");
  auto shown = h.get("/api/state", {{"If-None-Match", tag}});
  ASSERT_EQ(shown.status, 200);
  EXPECT_EQ(shown.json()["flash"], "The run could not be opened.");
  // The page that got the flash holds a snapshot with it; the state has
  // none any more, so that page must be sent the state without it.
  auto after = h.get("/api/state", {{"If-None-Match", shown.header("etag")}});
  ASSERT_EQ(after.status, 200);
  EXPECT_EQ(after.json()["flash"], "");
  EXPECT_EQ(h.get("/api/state", {{"If-None-Match", after.header("etag")}}).status, 304);
}

TEST_F(StateTag, ARouteThatActsAlwaysSendsTheSnapshot) {
  // Unpaired, a refresh asks nothing and changes nothing; its answer is the
  // snapshot all the same, as a POST is never answered "not modified".
  test::AppHarness h;
  const std::string tag = h.get("/api/state").header("etag");
  auto r = h.post("/api/refresh", std::string(), {{"If-None-Match", tag}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, treeSnapshot(*h.app, h.store->config()) + "\n");
}

}  // namespace
}  // namespace vintor
