// The user's corrections of one item (client, type, year, approve, skip),
// and one change of many items at once.
#include <unordered_map>
#include <utility>

#include "app/app.h"

namespace vintor {

namespace {

// In this fixed order, so that skip has the last word over ok.
void apply(const Correction& c, Item& it) {
  if (c.clientID) it.clientID = *c.clientID;
  if (c.type) it.type = *c.type;
  if (c.fy) it.fy = *c.fy;
  if (c.clientID || c.type || c.fy) it.userSet = true;
  if (c.ok) {
    it.ok = *c.ok;
    if (*c.ok) it.status = ItemStatus::None;
  }
  if (c.skip) {
    if (*c.skip) {
      it.status = ItemStatus::Skip;
      it.ok = false;
    } else if (it.status == ItemStatus::Skip) {
      it.status = ItemStatus::None;
    }
  }
}

// The item's remembered choice, when the change goes away from it: the
// choice goes on the list to be weakened, and the file is the user's own
// choice from now on.
void leaveRemembered(const Correction& c, Item& it, std::vector<ChoiceKey>& weakened) {
  if (it.beforeBy.empty()) return;
  if (!(c.clientID && *c.clientID != it.clientID) && !(c.type && *c.type != it.type)) return;
  weakened.push_back({std::exchange(it.beforeBy, ""), std::exchange(it.beforeKey, "")});
  it.beforeExample.clear();
  it.beforeTimes = 0;
}

}  // namespace

Refusal App::correct(const std::string& id, const Correction& change, ojson& answer) {
  std::vector<ChoiceKey> weakened;  // the remembered choice the change went against, if any
  {
    // The answer is written in the same hold of the lock, so it is exactly
    // the state after the change and no job step falls in between.
    std::lock_guard<AppMutex> l(mu);
    Item* found = nullptr;
    for (const auto& it : items) {
      if (it->id == id) {
        found = it.get();
        break;
      }
    }
    if (!found) return {Error::of("File not found."), true};
    if (found->status == ItemStatus::Moved) return {Error::of("This file was already moved."), false};
    Correction c = change;
    if (c.useService && !found->beforeBy.empty()) {
      c.clientID = found->serviceClientID;
      c.type = found->serviceType;
    }
    leaveRemembered(c, *found, weakened);
    apply(c, *found);
    // The service's own suggestion is no choice of the user's.
    if (change.useService) found->userSet = false;
    answer = itemJSON(*found);
  }
  // Saved outside the App lock, which every poll needs.
  weakenChoices(weakened);
  return {};
}

ojson App::correctAll(const std::vector<std::string>& ids, const Correction& change) {
  // One hold for all of them: a move or a poll sees the change whole or not
  // at all, and the answer is the state right after it.
  std::vector<ChoiceKey> weakened;
  ojson answer = [&] {
    std::lock_guard<AppMutex> l(mu);
    std::unordered_map<std::string_view, Item*> byID;
    byID.reserve(items.size());
    for (const auto& it : items) byID.emplace(it->id, it.get());
    ojson changed = ojson::array();
    ojson refused = ojson::array();
    for (const std::string& id : ids) {
      auto at = byID.find(id);
      if (at == byID.end()) {
        refused.push_back(ojson{{"id", id}, {"error", "File not found."}});
        continue;
      }
      // A second mention of the same id is not answered twice.
      if (!at->second) continue;
      Item& it = *at->second;
      if (it.status == ItemStatus::Moved) {
        refused.push_back(ojson{{"id", id}, {"error", "This file was already moved."}});
        continue;
      }
      leaveRemembered(change, it, weakened);
      apply(change, it);
      changed.push_back(itemJSON(it));
      at->second = nullptr;
    }
    return ojson{{"items", std::move(changed)}, {"refused", std::move(refused)}};
  }();
  // One save for all of them, outside the App lock.
  weakenChoices(weakened);
  return answer;
}

}  // namespace vintor
