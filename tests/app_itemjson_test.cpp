// The item's JSON form: member order and the members left out when empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/item.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "support/member_order.h"

namespace vintor {
namespace {

using test::keysOf;

Item fullItem() {
  Item it;
  it.ID = "0123456789abcdef";
  it.Name = "Invoice.pdf";
  it.Path = "/docs/Invoice.pdf";
  it.ReceivedID = "77";
  it.From = "Ann";
  it.Size = 5'000'000'000;  // beyond 32 bits
  it.Mod = -62135596800;
  it.Ext = "pdf";
  it.Read = true;
  it.ClientID = "c1";
  it.Type = "invoice";
  it.FY = "2024-25";
  it.Confidence = "sure";
  it.Note = "n";
  it.AI = true;
  it.AIType = "bill";
  it.AIName = "Acme";
  it.OK = true;
  it.Status = ItemStatus::Failed;
  it.Error = "boom";
  it.FolderPath = "/Acme/2024";
  return it;
}

TEST(ItemJSON, AllMembersInOrderWithTheirValues) {
  ojson o = itemJSON(fullItem());
  EXPECT_EQ(keysOf(o), (std::vector<std::string>{"id", "name", "path", "received_id", "from", "size", "mod",
                                                  "ext", "read", "client_id", "type", "fy", "confidence", "note",
                                                  "ai", "ai_type", "ai_name", "ok", "status", "error",
                                                  "folder_path"}));
  EXPECT_EQ(dumpCompact(o),
            R"({"id":"0123456789abcdef","name":"Invoice.pdf","path":"/docs/Invoice.pdf","received_id":"77",)"
            R"("from":"Ann","size":5000000000,"mod":-62135596800,"ext":"pdf","read":true,"client_id":"c1",)"
            R"("type":"invoice","fy":"2024-25","confidence":"sure","note":"n","ai":true,"ai_type":"bill",)"
            R"("ai_name":"Acme","ok":true,"status":"failed","error":"boom","folder_path":"/Acme/2024"})");
}

TEST(ItemJSON, EmptyOptionalMembersAreLeftOutOthersStay) {
  ojson o = itemJSON(Item{});
  EXPECT_EQ(keysOf(o), (std::vector<std::string>{"id", "name", "size", "mod", "ext", "read", "client_id", "type",
                                                  "fy", "confidence", "note", "ai", "ai_type", "ai_name", "ok",
                                                  "status"}));
  EXPECT_EQ(o["id"], "");
  EXPECT_EQ(o["size"], 0);
  EXPECT_EQ(o["read"], false);

  // Each optional member appears on its own, in its place.
  struct Case {
    const char* key;
    std::string Item::*field;
    const char* after;
  } cases[] = {
      {"path", &Item::Path, "name"},         {"received_id", &Item::ReceivedID, "name"},
      {"from", &Item::From, "name"},         {"error", &Item::Error, "status"},
      {"folder_path", &Item::FolderPath, "status"},
  };
  for (const auto& c : cases) {
    Item it;
    it.*c.field = "x";
    auto keys = keysOf(itemJSON(it));
    auto at = std::find(keys.begin(), keys.end(), c.key);
    ASSERT_NE(at, keys.end()) << c.key;
    EXPECT_EQ(*(at - 1), c.after) << c.key;
  }

  // The flags that show only when true, each in its place.
  const struct {
    const char* key;
    bool Item::*flag;
    const char* after;
  } flags[] = {{"user_set", &Item::UserSet, "ok"}, {"ask_failed", &Item::AskFailed, "read"}};
  for (const auto& f : flags) {
    Item it;
    it.*f.flag = true;
    auto keys = keysOf(itemJSON(it));
    auto at = std::find(keys.begin(), keys.end(), f.key);
    ASSERT_NE(at, keys.end()) << f.key;
    EXPECT_EQ(*(at - 1), f.after) << f.key;
    EXPECT_EQ(itemJSON(it)[f.key], true) << f.key;
  }
}

TEST(ItemJSON, NameThatIsNotUTF8DoesNotThrow) {
  Item it;
  it.Name = "bad\xFFname.pdf";
  std::string text;
  ASSERT_NO_THROW(text = dumpCompact(itemJSON(it)));
  EXPECT_NE(text.find("\"name\":\"bad\xEF\xBF\xBDname.pdf\""), std::string::npos) << text;
}

Item everyMemberSet() {
  Item it;
  it.ID = "0123456789abcdef";
  it.Name = "Inv\"oice\\ März\x01.pdf";
  it.Path = "/docs/Inv\"oice\\ März\x01.pdf";
  it.ReceivedID = "77";
  it.From = "Ann \xE2\x80\xA8";
  it.Size = 5'000'000'000;
  it.Mod = -62135596800;
  it.Ext = "pdf";
  it.Read = true;
  it.AskFailed = true;
  it.ClientID = "c1";
  it.Type = "invoice";
  it.FY = "2024-25";
  it.Confidence = "sure";
  it.Note = "line\nbreak";
  it.AI = true;
  it.AIType = "bill\t";
  it.AIName = "Acme\xFF";
  it.OK = true;
  it.UserSet = true;
  it.Status = ItemStatus::Failed;
  it.Error = "no \xE2\x82";
  it.FolderPath = "/Acme/2024";
  return it;
}

TEST(ItemText, SameAsTheTreeForEveryOptionalMemberEmptyOrSet) {
  const Item full = everyMemberSet();
  std::vector<std::pair<const char*, Item>> cases = {{"every member empty", Item{}}, {"every member set", full}};
  std::string Item::*optional[] = {&Item::Path, &Item::ReceivedID, &Item::From, &Item::Error, &Item::FolderPath};
  for (auto field : optional) {
    Item one;
    one.*field = "x";
    cases.push_back({"one optional member set", one});
    Item allButOne = full;
    allButOne.*field = "";
    cases.push_back({"one optional member empty", allButOne});
  }
  Item negative;
  negative.Size = -1;
  negative.Mod = INT64_MIN;
  cases.push_back({"negative numbers", negative});

  for (const auto& [what, it] : cases) {
    SCOPED_TRACE(what);
    std::string text = "[";  // appended after what is already there
    appendItemJSON(text, it);
    EXPECT_EQ(text, "[" + dumpCompact(itemJSON(it)));
  }
}

}  // namespace
}  // namespace vintor
