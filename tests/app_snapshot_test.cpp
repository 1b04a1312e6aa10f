// The snapshot's text, written directly, is byte for byte the compact dump
// of the same snapshot built as a tree, members in the same order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "app/app.h"
#include "base/version.h"
#include "support/app_harness.h"
#include "support/env.h"

namespace vintor {
namespace {

// The snapshot as a tree of the records' own JSON forms: the reference the
// text must match. Reads the App under its lock, as the snapshot does, but
// leaves flash alone.
std::string treeSnapshot(App& app, const Config& cfg) {
  std::lock_guard<std::mutex> l(app.mu);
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
  it.ID = "id" + std::to_string(i);
  it.Name = "Inv\"oice\\ März \x01\xFF.pdf";
  it.Path = i % 2 ? "/docs/a\tb.pdf" : "";
  it.ReceivedID = i % 2 ? "" : "77";
  it.From = i % 2 ? "" : "Ann \xE2\x80\xA8";
  it.Size = -1 - i;
  it.Mod = 1700000000 + i;
  it.Ext = "pdf";
  it.Read = i % 2;
  it.Note = "line\nbreak \xE2\x82";
  it.AI = i % 3 == 0;
  it.Status = i % 2 ? ItemStatus::Failed : ItemStatus::None;
  it.Error = i % 2 ? "no \xC0\xAF" : "";
  return it;
}

class SnapshotText : public ::testing::Test {
 protected:
  test::TempDir keys;
  void SetUp() override { test::setEnv("VINTOR_ORGANIZER_KEYFILE", keys / "token.key"); }
};

TEST_F(SnapshotText, EmptyStateAsTheTreeGivesIt) {
  test::AppHarness h;
  Config cfg;
  {
    std::lock_guard<std::mutex> s(h.store->mu);
    cfg = h.store->Cfg;
  }
  EXPECT_EQ(h.app->stateJSON(), treeSnapshot(*h.app, cfg));
}

TEST_F(SnapshotText, FullStateAsTheTreeGivesIt) {
  test::AppHarness h("", "a-token");
  Config cfg;
  {
    std::lock_guard<std::mutex> s(h.store->mu);
    h.store->Cfg.business = "Mehta \"&\" Co";
    h.store->Cfg.folder = "/home/ann/D\xE9ocs";
    h.store->Cfg.view = "tiles";
    h.store->Cfg.preview = false;
    h.store->Cfg.group = true;
    cfg = h.store->Cfg;
  }
  {
    std::lock_guard<std::mutex> l(h.app->mu);
    Status st;
    st.business = "Mehta";
    st.place = Place{"drive", "Shared \"drive\""};
    st.clients = std::vector<Client>{{"c1", "AT", "Ankit\nTraders"}};
    st.types = std::vector<DocType>{{"invoice", "Invoice"}};
    st.undo_days = 30;
    h.app->status = st;
    h.app->statusErr = "Pellaro answered 503";
    h.app->folder = "/home/ann/Other\x80";
    h.app->busy = Job::Move;
    h.app->done = 3;
    h.app->total = 1'000'000'000'000;
    for (int i = 0; i < 5; ++i) h.app->items.push_back(std::make_shared<Item>(oddItem(i)));
    auto r = std::make_shared<Result>();
    r->run_id = "R1";
    r->failed = 2;
    r->failures = {oddItem(1), oddItem(3)};
    r->notes = {"one", "two\xFF"};
    h.app->last = r;
    h.app->flash = "The run could not be opened.";
  }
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

}  // namespace
}  // namespace vintor
