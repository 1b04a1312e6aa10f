/*
 * Loads the remembered choices once into a map from account to list, then serves reads and edits
 * from memory. A read hands out a copy; an edit runs the caller's function on the list itself,
 * trims it and writes the whole file anew. One mutex covers both, so an edit and its save are a
 * single step to other threads.
 */
#include "store/choices.h"

#include <algorithm>

#include "base/json.h"
#include "platform/file.h"
#include "store/store.h"

namespace vintor {

namespace {

constexpr const char* kChoicesFile = "choices.json";

Remembered decodeRemembered(const json& j) {
  Remembered r;
  lenientText(j, "by", r.by);
  lenientText(j, "key", r.key);
  lenientText(j, "client_id", r.clientID);
  lenientText(j, "type", r.type);
  lenientText(j, "example", r.example);
  lenientInt(j, "times", r.times);
  lenientInt(j, "last", r.last);
  lenientInt(j, "against", r.against);
  lenientInt(j, "contradicted", r.contradicted);
  return r;
}

ojson rememberedJSON(const Remembered& r) {
  ojson j;
  j["by"] = r.by;
  j["key"] = r.key;
  j["client_id"] = r.clientID;
  j["type"] = r.type;
  j["example"] = r.example;
  j["times"] = r.times;
  j["last"] = r.last;
  // A zero is left out of the file and comes back as 0, the field's starting value.
  if (r.against) j["against"] = r.against;
  if (r.contradicted) j["contradicted"] = r.contradicted;
  return j;
}

}  // namespace

ChoiceStore::ChoiceStore(std::string dir) : path_(platform::joinPath(dir, kChoicesFile)) {
  std::optional<json> read = readStoreFile(path_, &unreadable_);
  if (!read || !read->is_object()) return;
  const json* list = member(*read, "accounts");
  if (!list || !list->is_array()) return;
  for (const json& a : *list) {
    if (!a.is_object()) continue;
    std::string account;
    lenientText(a, "account", account);
    const json* choices = member(a, "choices");
    if (!choices || !choices->is_array()) continue;
    // Entries that repeat an account name end up in one list. kMost is not applied while loading,
    // only in change().
    auto& mine = accounts_[account];
    for (const json& c : *choices) {
      if (!c.is_object()) continue;
      Remembered r = decodeRemembered(c);
      // One that does not say what it is for is no use to anyone.
      if (r.by.empty() || r.key.empty() || r.clientID.empty()) continue;
      mine.push_back(std::move(r));
    }
  }
}

std::vector<Remembered> ChoiceStore::of(const std::string& account) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = accounts_.find(account);
  return it == accounts_.end() ? std::vector<Remembered>{} : it->second;
}

Error ChoiceStore::change(const std::string& account, const std::function<bool(std::vector<Remembered>&)>& fn) {
  std::lock_guard<std::mutex> l(mu_);
  auto& mine = accounts_[account];
  // On false nothing is trimmed or saved, yet whatever the function altered stays in memory and
  // goes out with the next save. The function must not call of() or change() on this store: the
  // mutex is held and not recursive.
  if (!fn(mine)) return {};
  if (mine.size() > kMost) {
    // The least recently used first out; the rest keep their order.
    std::vector<std::int64_t> lasts;
    for (const Remembered& r : mine) lasts.push_back(r.last);
    std::nth_element(lasts.begin(), lasts.begin() + static_cast<std::ptrdiff_t>(mine.size() - kMost), lasts.end());
    const std::int64_t cut = lasts[mine.size() - kMost];
    std::size_t over = mine.size() - kMost;
    mine.erase(std::remove_if(mine.begin(), mine.end(),
                              [&](const Remembered& r) { return over > 0 && r.last <= cut && over-- > 0; }),
               mine.end());
  }
  return saveLocked();
}

// Expects mu_ to be held by the caller.
Error ChoiceStore::saveLocked() {
  if (unreadable_ && !platform::absent(path_)) {
    // What could not be read stays beside, never overwritten by less.
    (void)platform::replaceFile(path_, path_ + ".unreadable");
    // Cleared so that a later save does not move the file written here over the copy kept beside.
    unreadable_ = false;
  }
  ojson accounts = ojson::array();
  for (const auto& [account, choices] : accounts_) {
    ojson list = ojson::array();
    for (const Remembered& r : choices) list.push_back(rememberedJSON(r));
    accounts.push_back(ojson{{"account", account}, {"choices", std::move(list)}});
  }
  return writeAtomic(path_, ojson{{"accounts", std::move(accounts)}});
}

}  // namespace vintor
