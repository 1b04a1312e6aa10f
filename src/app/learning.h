// Learning from the user's choices: a file's name pattern, and the rules by
// which a remembered choice is taken up, applied to a new file and let go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/item.h"
#include "store/choices.h"

namespace vintor {

// What stays of a file's name from month to month: lower-cased, without its
// extension, dates, numbers and month names, every run of other marks one
// space ("HDFC stmt 03-2025.pdf" -> "hdfc stmt"). "" when nothing stays.
std::string namePattern(std::string_view fileName);

// What a file is known by for the remembered choices: its name's pattern,
// its sender (a received file) and its folder (a local one); "" for none.
struct FileKeys {
  std::string pattern, sender, folder;
};

// The remembered choice that fits, if one may be used: filed so at least
// twice, and once more for each correction away from it since. Of those,
// the one filed so most often; at the same count the name's pattern, then
// the sender, then the folder.
// The remembered choices by what they are for, looked up once per file of
// a scan instead of read through for each of its thousands. Made from the
// list, which it points into: the list outlives it.
class ChoiceIndex {
 public:
  ChoiceIndex(const std::vector<Remembered>& list);  // NOLINT: any list is an index of itself
  const Remembered* find(std::string_view by, const std::string& key) const;

 private:
  std::unordered_map<std::string, const Remembered*> byKey_;
};
// `overSure`: the service was sure of its suggestion, which only a choice
// by the file's own name or sender may then stand over, never by its folder.
std::optional<Remembered> choiceFor(const ChoiceIndex& index, const FileKeys& keys, bool overSure = false);

// The keys of an item of a scan of `folder` ("" for the received files).
FileKeys keysOf(const Item& it, const std::string& folder);

// After the service's answer: the remembered choice that fits the item
// takes the place of the suggestion unless the service was sure of the same
// (the suggestion kept beside it to go back to), and unless all that fits is
// the folder's choice against a sure suggestion; the year stays the
// service's. `serviceSure`: the service answered, and was sure.
void takeRemembered(Item& it, const ChoiceIndex& index, const FileKeys& keys, bool serviceSure);

// Whether a file moved as it is teaches anything: the user chose its
// client, type or year, approved a suggestion the service was not sure of,
// or kept what was filed before.
bool teaches(const Item& it);

// A file filed with this client and type: each of its keys learns it. The
// same choice again counts once more; another one starts again from one,
// since the old one was contradicted.
void learn(std::vector<Remembered>& list, const FileKeys& keys, const std::string& clientID,
           const std::string& type, const std::string& example, std::int64_t now);

// The user corrected a file away from the choice: weaker (one more filing
// so before it is used again), and forgotten the second time in a row. True when anything changed.
bool weaken(std::vector<Remembered>& list, std::string_view by, std::string_view key);
// Forgotten at the user's word; true when it was there.
bool forget(std::vector<Remembered>& list, std::string_view by, std::string_view key);

}  // namespace vintor
