// The files this computer filed before, by the digest of their bytes and by
// the service's id of a received file, as the run records keep them: what
// tells a duplicate at a scan. Kept by the Store under its lock and changed
// record by record as records are saved or taken off, never rebuilt from
// every record while a lock is held.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/store.h"

namespace vintor {

class FiledIndex {
 public:
  // The record's files that were moved, as its change number `gen` has
  // them, in place of what an earlier change of it put here. A run undone
  // puts nothing: nothing of it stays at the service.
  void put(std::uint64_t serial, std::uint64_t gen, const LocalRun& r);
  // The record is gone.
  void drop(std::uint64_t serial);
  // The change number of the record as put here; 0 when it is not.
  std::uint64_t genOf(std::uint64_t serial) const;
  // The newest record (highest serial) that `usable` accepts, among those
  // that moved these bytes or this received file; the serial, or 0.
  struct Hit {
    std::uint64_t serial = 0;
    std::string client, code;
  };
  Hit find(std::string_view sha256, std::string_view receivedID,
           const std::function<bool(std::uint64_t)>& usable) const;

 private:
  using Digest = std::array<unsigned char, 32>;
  // One file: its record, the change of that record that put it, its client.
  struct Ref {
    std::uint32_t serial, gen, client;
  };
  std::uint32_t clientOf(const std::string& name, const std::string& code);
  void compact();
  bool current(const Ref& r) const;

  // Sorted by digest, plus those put since, merged in once there are many:
  // a few bytes a file, however long the history.
  std::vector<std::pair<Digest, Ref>> sorted_, recent_;
  std::unordered_multimap<std::string, Ref> received_;
  std::unordered_map<std::uint32_t, std::uint32_t> gens_;  // serial -> change put
  std::vector<std::pair<std::string, std::string>> clients_;
  std::map<std::pair<std::string, std::string>, std::uint32_t> clientIDs_;
  std::size_t stale_ = 0;
};

}  // namespace vintor
