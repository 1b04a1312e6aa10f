// The user's corrections of one item: client, type, year, approve, skip.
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

}  // namespace

Refusal App::correct(const std::string& id, const Correction& change, ojson& answer) {
  Item weakened;  // the remembered choice the change went against, if any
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
    // Away from what was filed before: that choice is weaker, and the file
    // is the user's own choice from now on.
    if (!found->beforeBy.empty() &&
        ((c.clientID && *c.clientID != found->clientID) || (c.type && *c.type != found->type))) {
      weakened.beforeBy = std::exchange(found->beforeBy, "");
      weakened.beforeKey = std::exchange(found->beforeKey, "");
      found->beforeExample.clear();
      found->beforeTimes = 0;
    }
    apply(c, *found);
    // The service's own suggestion is no choice of the user's.
    if (change.useService) found->userSet = false;
    answer = itemJSON(*found);
  }
  // Saved outside the App lock, which every poll needs.
  weakenChoiceOf(weakened);
  return {};
}

}  // namespace vintor
