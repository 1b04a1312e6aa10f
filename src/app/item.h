// One file under review. The identity fields never change once the item is
// made; every other field is guarded by the App lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vintor {

// Where an item stands: open, skipped by the user, filed by a move, or its
// move failed. Only ever written out ("", "skip", "moved", "failed"), never
// read back: the page changes it through the `ok` and `skip` flags.
enum class ItemStatus { None, Skip, Moved, Failed };
std::string_view itemStatusText(ItemStatus s);

struct Item {
  // identity
  std::string ID, Name, Path, ReceivedID, From;
  std::int64_t Size = 0, Mod = 0;
  std::string Ext;
  // suggestion, decision, outcome
  bool Read = false;
  std::string ClientID, Type, FY, Confidence, Note;
  bool AI = false;
  std::string AIType, AIName;
  bool OK = false;
  ItemStatus Status = ItemStatus::None;
  std::string Error, FolderPath;
};

// The item's JSON object, members in their documented order.
ojson itemJSON(const Item& it);
// The same object as text, appended to `out`: exactly dumpCompact(itemJSON(it)),
// without building the tree (the snapshot writes thousands of them).
void appendItemJSON(std::string& out, const Item& it);

}  // namespace vintor
