// One file under review. The identity fields never change once the item is
// made; every other field is guarded by the App lock.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace vintor {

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
  std::string Status, Error, FolderPath;
};

// The item's JSON object, members in their documented order.
ojson itemJSON(const Item& it);
// The same object as text, appended to `out`: exactly dumpCompact(itemJSON(it)),
// without building the tree (the snapshot writes thousands of them).
void appendItemJSON(std::string& out, const Item& it);

}  // namespace vintor
