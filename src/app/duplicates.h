// What tells a duplicate: the files this computer filed before, by the
// digest of their bytes and by the service's id of a received file, as the
// run records keep them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/store.h"

namespace vintor {

class FiledIndex {
 public:
  struct Entry {
    std::string run;
    std::int64_t at = 0;  // when that run was opened
    std::string client, code;
  };
  // Of the records as one hold of the Store lock sees them. A run undone, or
  // a file of a run that was not moved, does not count: nothing of it stays
  // at the service.
  static FiledIndex of(const std::vector<LocalRun>& runs);
  // The newest run that filed these bytes or this received file; null when none.
  const Entry* find(std::string_view sha256, std::string_view receivedID) const;

 private:
  std::unordered_map<std::string, Entry> bySha_, byReceived_;
};

}  // namespace vintor
