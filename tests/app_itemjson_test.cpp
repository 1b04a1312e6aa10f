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

// Leaves userSet, askFailed and askFailure unset, so the expected key list in the first test has
// none of them; everyMemberSet builds on this item and adds them.
Item fullItem() {
  Item it;
  it.id = "0123456789abcdef";
  it.name = "Invoice.pdf";
  it.path = "/docs/Invoice.pdf";
  it.receivedID = "77";
  it.from = "Ann";
  it.size = 5'000'000'000;  // beyond 32 bits
  it.mod = -62135596800;
  it.ext = "pdf";
  it.read = true;
  it.clientID = "c1";
  it.type = "invoice";
  it.fy = "2024-25";
  it.confidence = "sure";
  it.note = "n";
  it.ai = true;
  it.aiType = "bill";
  it.aiName = "Acme";
  it.ok = true;
  it.status = ItemStatus::Failed;
  it.error = "boom";
  it.folderPath = "/Acme/2024";
  return it;
}

TEST(ItemJSON, AllMembersInOrderWithTheirValues) {
  // keysOf returns the keys in the order they stand, so comparing whole vectors fails on a swapped
  // pair as well as on a missing or extra member.
  ojson o = itemJSON(fullItem());
  EXPECT_EQ(keysOf(o), (std::vector<std::string>{"id", "name", "path", "received_id", "from", "size", "mod",
                                                  "ext", "read", "client_id", "type", "fy", "confidence", "note",
                                                  "ai", "ai_type", "ai_name", "ok", "status", "error",
                                                  "folder_path"}));
  // The text also pins what the keys can't show: numbers and booleans come out unquoted, and a
  // 64-bit size or a negative mod is written in full.
  EXPECT_EQ(dumpCompact(o),
            R"({"id":"0123456789abcdef","name":"Invoice.pdf","path":"/docs/Invoice.pdf","received_id":"77",)"
            R"("from":"Ann","size":5000000000,"mod":-62135596800,"ext":"pdf","read":true,"client_id":"c1",)"
            R"("type":"invoice","fy":"2024-25","confidence":"sure","note":"n","ai":true,"ai_type":"bill",)"
            R"("ai_name":"Acme","ok":true,"status":"failed","error":"boom","folder_path":"/Acme/2024"})");
}

TEST(ItemJSON, EmptyOptionalMembersAreLeftOutOthersStay) {
  // With nothing set, name is followed directly by size, while members such as client_id and note
  // stay as empty strings.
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
    // A pointer to member lets one loop set a single field of an otherwise empty item.
    std::string Item::*field;
    // The key expected just before, given that the other optional members are absent: with only
    // from set the order is name, from, size, so path, received_id and from each follow name.
    const char* after;
  } cases[] = {
      {"path", &Item::path, "name"},         {"received_id", &Item::receivedID, "name"},
      {"from", &Item::from, "name"},         {"error", &Item::error, "status"},
      {"folder_path", &Item::folderPath, "status"},
      {"ask_failure", &Item::askFailure, "read"},
  };
  for (const auto& c : cases) {
    Item it;
    it.*c.field = "x";
    auto keys = keysOf(itemJSON(it));
    auto at = std::find(keys.begin(), keys.end(), c.key);
    ASSERT_NE(at, keys.end()) << c.key;
    // Stepping back one is valid because the key was found and id comes first, so none of these
    // keys is at the start.
    EXPECT_EQ(*(at - 1), c.after) << c.key;
  }

  // The flags that show only when true, each in its place.
  const struct {
    const char* key;
    bool Item::*flag;
    const char* after;
  } flags[] = {{"user_set", &Item::userSet, "ok"}, {"ask_failed", &Item::askFailed, "read"}};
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
  it.name = "bad\xFFname.pdf";
  std::string text;
  // The JSON library's own dump throws on invalid UTF-8 by default, so dumpCompact has to replace
  // the bad byte.
  ASSERT_NO_THROW(text = dumpCompact(itemJSON(it)));
  // The byte FF becomes EF BF BD, the UTF-8 form of the replacement character U+FFFD, and the text
  // around it is kept.
  EXPECT_NE(text.find("\"name\":\"bad\xEF\xBF\xBDname.pdf\""), std::string::npos) << text;
}

// fullItem with the flags that show only when set, and texts that need
// escaping or are not UTF-8.
Item everyMemberSet() {
  Item it = fullItem();
  it.name = "Inv\"oice\\ März\x01.pdf";
  it.path = "/docs/Inv\"oice\\ März\x01.pdf";
  it.from = "Ann \xE2\x80\xA8";
  it.askFailed = true;
  it.askFailure = "unreachable";
  it.note = "line\nbreak";
  it.aiType = "bill\t";
  it.aiName = "Acme\xFF";
  it.userSet = true;
  // A three-byte sequence cut after two bytes, at the very end of the string, where a decoder must
  // not read on for the third.
  it.error = "no \xE2\x82";
  return it;
}

TEST(ItemText, SameAsTheTreeForEveryOptionalMemberEmptyOrSet) {
  const Item full = everyMemberSet();
  std::vector<std::pair<const char*, Item>> cases = {{"every member empty", Item{}}, {"every member set", full}};
  std::string Item::*optional[] = {&Item::path, &Item::receivedID, &Item::from, &Item::error, &Item::folderPath};
  for (auto field : optional) {
    Item one;
    one.*field = "x";
    cases.push_back({"one optional member set", one});
    // The reverse of the case above: one gap among set members, which shows a comma lost or
    // doubled around it.
    Item allButOne = full;
    allButOne.*field = "";
    cases.push_back({"one optional member empty", allButOne});
  }
  Item negative;
  negative.size = -1;
  // The lowest 64-bit value has no positive counterpart, so a writer that negates before printing
  // digits would overflow.
  negative.mod = INT64_MIN;
  cases.push_back({"negative numbers", negative});

  for (const auto& [what, it] : cases) {
    SCOPED_TRACE(what);
    std::string text = "[";  // appended after what is already there
    appendItemJSON(text, it);
    // The tree form is the reference, so a member added, moved or escaped differently in only one
    // of the two writers fails here.
    EXPECT_EQ(text, "[" + dumpCompact(itemJSON(it)));
  }
}

}  // namespace
}  // namespace vintor
