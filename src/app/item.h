// One file under review. The identity fields never change once the item is
// made; every other field is guarded by the App lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vintor {

// Where an item stands: open, skipped by the user, filed by a move, or its
// move failed. Only ever written out ("", "skip", "moved", "failed"), never
// read back: the page changes it through the `ok` and `skip` flags.
enum class ItemStatus { None, Skip, Moved, Failed };
std::string_view itemStatusText(ItemStatus s);

struct Item;

// An item's JSON text as the snapshot last wrote it, with a copy of the item
// it was written from: while the item still equals that copy the text is
// reused, so a snapshot of thousands of items mostly joins texts it already
// has. Comparing the whole item, rather than trusting every writer to mark
// it, means no change can be left out of the text. It is no part of the
// item's value: items compare equal whatever it holds, and a copy of an item
// starts without one. Guarded by the App lock, like the item's fields.
class ItemText {
 public:
  ItemText();
  ItemText(const ItemText&);
  ItemText& operator=(const ItemText&);
  ~ItemText();
  bool operator==(const ItemText&) const { return true; }

 private:
  friend const std::shared_ptr<const std::string>& sharedItemText(Item& it);
  std::unique_ptr<Item> from_;
  // Never changed once written, only replaced: a snapshot being joined
  // outside the App lock may still hold the one before.
  std::shared_ptr<const std::string> json_;
};

struct Item {
  // identity
  std::string id, name, path, receivedID, from;
  std::int64_t size = 0, mod = 0;
  std::string ext;
  // suggestion, decision, outcome
  bool read = false;
  // The suggestion call failed (the service down, an error answer): the
  // page offers to read such files again.
  bool askFailed = false;
  // Its kind, for the page to word the failure by: "unreachable" (no
  // connection to the service), "refused" (it answered with an error),
  // "failed" (anything else); "" when the call did not fail.
  std::string askFailure;
  std::string clientID, type, fy, confidence, note;
  bool ai = false;
  std::string aiType, aiName;
  bool ok = false;
  // The user set the client, the type or the year: what they chose stands
  // over the service's guess and its note.
  bool userSet = false;
  ItemStatus status = ItemStatus::None;
  std::string error, folderPath;
  // Filed at the service, but the file could not leave its folder: it is
  // never offered as unfiled again.
  bool stayed = false;
  // A filing whose answer never came: the run it went to, asked again with
  // its first key before the file goes anywhere else, so that it is never
  // filed twice. "" when none.
  std::string unsureRun;
  // duplicates, set by the scan job with the suggestion
  std::string sha256;  // of the local file's bytes as the scan read them; "" when not read
  // The newest run on this computer that filed the same bytes (or the same
  // received file); filedRun empty when none.
  std::string filedRun, filedClient, filedCode;
  std::int64_t filedAt = 0;
  std::string sameAs;  // id of the first item of this scan with the same bytes
  // Filed as the user filed files like it before: the client and type came
  // from that remembered choice (by "name", "sender" or "folder", its key, a
  // file it was learnt from, how often), over the service's suggestion,
  // which is kept to go back to. beforeBy empty when none.
  std::string beforeBy, beforeKey, beforeExample;
  std::int64_t beforeTimes = 0;
  std::string serviceClientID, serviceType;

  ItemText text;  // kept last, so that new members land before it
  bool operator==(const Item&) const = default;
};

// The item's JSON object, its members always in one order, so that the same
// item is the same text in every answer and in every test that reads it.
ojson itemJSON(const Item& it);
// The same object as text, appended to `out`: exactly dumpCompact(itemJSON(it)),
// without building the tree (the snapshot writes thousands of them).
void appendItemJSON(std::string& out, const Item& it);
// The same text again, written anew only when the item changed since it was
// last written. The caller holds the App lock.
const std::string& itemText(Item& it);
// The same text, held: it stays as it is while the item goes on changing.
const std::shared_ptr<const std::string>& sharedItemText(Item& it);

}  // namespace vintor
