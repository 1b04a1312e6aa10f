#include "app/duplicates.h"

namespace vintor {

FiledIndex FiledIndex::of(const std::vector<LocalRun>& runs) {
  FiledIndex ix;
  // Oldest first, so a later run's entry replaces an earlier one's.
  for (const LocalRun& r : runs) {
    if (r.undone) continue;
    for (const RunFile& f : r.documents) {
      if (f.outcome != "moved") continue;
      Entry e{r.id, r.created, f.clientName, f.clientCode};
      if (!f.sha256.empty()) ix.bySha_[f.sha256] = e;
      if (!f.receivedID.empty()) ix.byReceived_[f.receivedID] = std::move(e);
    }
  }
  return ix;
}

const FiledIndex::Entry* FiledIndex::find(std::string_view sha256, std::string_view receivedID) const {
  if (!receivedID.empty())
    if (auto it = byReceived_.find(std::string(receivedID)); it != byReceived_.end()) return &it->second;
  if (!sha256.empty())
    if (auto it = bySha_.find(std::string(sha256)); it != bySha_.end()) return &it->second;
  return nullptr;
}

}  // namespace vintor
