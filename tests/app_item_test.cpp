// Corrections of one item through /api/item, and the operation behind it.
#include <gtest/gtest.h>

#include "support/app_harness.h"

namespace vintor {
namespace {

using nlohmann::json;

constexpr const char* kID = "0123456789abcdef";

struct Fields {
  ItemStatus status = ItemStatus::None;
  bool ok = false;
  std::string clientID = "c1", type = "invoice", fy = "2024-25";
};

struct ItemTest : ::testing::Test {
  test::AppHarness h;

  // The list: another item, then this one as given.
  void put(const Fields& f) {
    auto it = std::make_shared<Item>();
    it->id = kID;
    it->name = "bill.pdf";
    it->path = "/tmp/bill.pdf";
    it->ext = "pdf";
    it->read = true;
    it->confidence = "check";
    it->status = f.status;
    it->ok = f.ok;
    it->clientID = f.clientID;
    it->type = f.type;
    it->fy = f.fy;
    if (f.status == ItemStatus::Failed) it->error = "The upload failed.";
    if (f.status == ItemStatus::Moved) it->folderPath = "Ankit/2024-25/Invoice";
    auto other = std::make_shared<Item>();
    other->id = "fedcba9876543210";
    other->name = "other.pdf";
    h.setItems({other, it});
  }
};

// The item as the page sees it in the snapshot, after the other one.
json shown(test::AppHarness& h) {
  json items = h.state()["items"];
  EXPECT_EQ(items.size(), 2u);
  return items.size() == 2 ? items[1] : json::object();
}

void expectFields(const json& it, const Fields& f) {
  EXPECT_EQ(it["status"], std::string(itemStatusText(f.status)));
  EXPECT_EQ(it["ok"], f.ok);
  EXPECT_EQ(it["client_id"], f.clientID);
  EXPECT_EQ(it["type"], f.type);
  EXPECT_EQ(it["fy"], f.fy);
}

TEST_F(ItemTest, Corrections) {
  struct Case {
    const char* what;
    Fields before;
    json request;  // "id" is added
    Fields after;
  };
  const Fields open{};
  const Fields approved{ItemStatus::None, true};
  const Fields skipped{ItemStatus::Skip, false};
  const Fields failed{ItemStatus::Failed, false};
  const Case cases[] = {
      {"only the id", open, json::object(), open},
      {"null client", open, {{"client_id", nullptr}}, open},
      {"empty client clears", open, {{"client_id", ""}}, {ItemStatus::None, false, "", "invoice", "2024-25"}},
      {"any client text stored", open, {{"client_id", "c99"}}, {ItemStatus::None, false, "c99", "invoice", "2024-25"}},
      {"unknown type stored", open, {{"type", "no-such-type"}}, {ItemStatus::None, false, "c1", "no-such-type", "2024-25"}},
      {"empty year clears", open, {{"fy", ""}}, {ItemStatus::None, false, "c1", "invoice", ""}},
      {"all three", open, {{"client_id", "c2"}, {"type", "bank"}, {"fy", "2023-24"}},
       {ItemStatus::None, false, "c2", "bank", "2023-24"}},
      {"wrong-typed member ignored", open, {{"client_id", 5}, {"type", "bank"}, {"ok", "yes"}},
       {ItemStatus::None, false, "c1", "bank", "2024-25"}},
      {"approve", open, {{"ok", true}}, approved},
      {"approve a skipped item", skipped, {{"ok", true}}, approved},
      {"approve a failed item opens it", failed, {{"ok", true}}, approved},
      {"unapprove keeps status", skipped, {{"ok", false}}, skipped},
      {"unapprove", approved, {{"ok", false}}, open},
      {"skip", approved, {{"skip", true}}, skipped},
      {"unskip", skipped, {{"skip", false}}, open},
      {"unskip an approved open item", approved, {{"skip", false}}, approved},
      {"unskip a failed item", failed, {{"skip", false}}, failed},
      {"ok and skip: skip wins", open, {{"ok", true}, {"skip", true}}, skipped},
      {"null ok and skip", skipped, {{"ok", nullptr}, {"skip", nullptr}}, skipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.before);
    json body = c.request;
    body["id"] = kID;
    auto r = h.post("/api/item", body);
    ASSERT_EQ(r.status, 200) << r.body;
    json answer = r.json();
    EXPECT_EQ(answer["id"], kID);
    EXPECT_EQ(answer["status"], itemStatusText(c.after.status));
    EXPECT_EQ(answer["ok"], c.after.ok);
    EXPECT_EQ(answer["client_id"], c.after.clientID);
    EXPECT_EQ(answer["type"], c.after.type);
    EXPECT_EQ(answer["fy"], c.after.fy);
    EXPECT_EQ(answer["confidence"], "check");  // suggestion fields are not the user's
    expectFields(shown(h), c.after);
  }
}

// A client, type or year from the user marks the item as set by them, for
// good; approving or skipping alone does not.
TEST_F(ItemTest, FieldsFromTheUserMarkTheItem) {
  const struct {
    const char* what;
    json request;
    bool set;
  } cases[] = {
      {"client", {{"client_id", "c2"}}, true},
      {"type cleared", {{"type", ""}}, true},
      {"year", {{"fy", "2023-24"}}, true},
      {"approve", {{"ok", true}}, false},
      {"skip", {{"skip", true}}, false},
      {"null client", {{"client_id", nullptr}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put({});
    json body = c.request;
    body["id"] = kID;
    auto r = h.post("/api/item", body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().value("user_set", false), c.set);
    EXPECT_EQ(shown(h).value("user_set", false), c.set);
    // A later approval keeps the mark.
    ASSERT_EQ(h.post("/api/item", {{"id", kID}, {"ok", true}}).status, 200);
    EXPECT_EQ(shown(h).value("user_set", false), c.set);
  }
}

TEST_F(ItemTest, FailedItemKeepsItsErrorWhenApproved) {
  put({ItemStatus::Failed, false});
  auto r = h.post("/api/item", json{{"id", kID}, {"ok", true}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["error"], "The upload failed.");
  EXPECT_EQ(r.json()["status"], "");
}

TEST_F(ItemTest, MovedItemIsRefusedAndUnchanged) {
  const Fields moved{ItemStatus::Moved, true};
  put(moved);
  auto r = h.post("/api/item", json{{"id", kID}, {"client_id", ""}, {"skip", true}, {"ok", false}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json(), json({{"error", "This file was already moved."}}));
  json it = shown(h);
  expectFields(it, moved);
  EXPECT_EQ(it["folder_path"], "Ankit/2024-25/Invoice");
}

TEST_F(ItemTest, UnknownItem) {
  const std::string cut = R"({"id": ")" + std::string(kID) + R"(", "fy": ")" + std::string(70000, 'y') + "\"}";
  const std::string cases[] = {
      "",
      "{}",
      "not json",
      R"({"id": ""})",
      R"({"id": "0123456789ABCDEF"})",  // letter case differs
      R"({"id": " 0123456789abcdef"})",
      R"({"id": 123})",
      R"({"id": null, "ok": true})",
      cut,  // cut at 64 KiB: nothing decodes
  };
  put({});
  for (const auto& body : cases) {
    auto r = h.post("/api/item", body);
    EXPECT_EQ(r.status, 404) << body.substr(0, 60);
    EXPECT_EQ(r.json(), json({{"error", "File not found."}})) << body.substr(0, 60);
  }
  expectFields(shown(h), {});
}

TEST_F(ItemTest, NoItemsAtAll) {
  auto r = h.post("/api/item", json{{"id", kID}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json()["error"], "File not found.");
}

// The operation itself, as the route calls it: a missing item is told apart
// from a refused one (the page gets 404 for one, 400 for the other), and the
// answer is the item as the change left it.
TEST_F(ItemTest, TheOperationTellsAMissingItemFromARefusedOne) {
  struct Case {
    const char* what;
    Fields fields;
    std::string id;
    bool failed, missing;
  };
  const Case cases[] = {
      {"an open item", {}, kID, false, false},
      {"a moved item", {ItemStatus::Moved, true}, kID, true, false},
      {"an unknown id", {}, "fedcba987654321f", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.fields);
    Correction skip;
    skip.skip = true;
    skip.ok = true;  // skip has the last word
    ojson answer = "untouched";
    Refusal r = h.app->correct(c.id, skip, answer);
    EXPECT_EQ(r.failed(), c.failed);
    EXPECT_EQ(r.missing, c.missing);
    if (c.failed) {
      EXPECT_EQ(answer, "untouched");
      continue;
    }
    EXPECT_EQ(answer["status"], "skip");
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(json::parse(answer.dump()), shown(h));
  }
}

// One change of many items through /api/items: the answer is each changed
// item as the snapshot then shows it, in the order asked; a moved or unknown
// one is refused by name and changes nothing; an id named twice is answered once.
TEST_F(ItemTest, OneChangeOfManyItems) {
  put({});
  auto moved = std::make_shared<Item>();
  moved->id = "aaaaaaaaaaaaaaaa";
  moved->name = "gone.pdf";
  moved->status = ItemStatus::Moved;
  moved->type = "invoice";
  std::vector<std::shared_ptr<Item>> list = h.app->items;
  list.push_back(moved);
  h.setItems(list);
  auto r = h.post("/api/items", json{{"ids", {kID, "aaaaaaaaaaaaaaaa", "nope", "fedcba9876543210", kID, 7}},
                                     {"type", "bank"}, {"client_id", ""}});
  ASSERT_EQ(r.status, 200) << r.body;
  json ans = r.json();
  ASSERT_EQ(ans["items"].size(), 2u);
  EXPECT_EQ(ans["items"][0]["id"], kID);
  EXPECT_EQ(ans["items"][1]["id"], "fedcba9876543210");
  EXPECT_EQ(ans["refused"], json::parse(R"([{"id":"aaaaaaaaaaaaaaaa","error":"This file was already moved."},
                                            {"id":"nope","error":"File not found."}])"));
  json items = h.state()["items"];
  for (const json& shownItem : items) {
    if (shownItem["id"] == "aaaaaaaaaaaaaaaa") {
      EXPECT_EQ(shownItem["type"], "invoice") << "a moved file keeps its type";
      continue;
    }
    EXPECT_EQ(shownItem["type"], "bank");
    EXPECT_EQ(shownItem["client_id"], "");
    EXPECT_EQ(shownItem["user_set"], true);
  }
  EXPECT_EQ(json::parse(ans["items"][0].dump()), items[1]);

  // Nothing that decodes: nothing changes, and nothing is refused.
  for (const std::string body : {"", "not json", R"({"ids": "0123456789abcdef", "type": "receipt"})"}) {
    r = h.post("/api/items", body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), json::parse(R"({"items":[],"refused":[]})")) << body;
  }
  EXPECT_EQ(h.state()["items"][1]["type"], "bank");
}

}  // namespace
}  // namespace vintor
