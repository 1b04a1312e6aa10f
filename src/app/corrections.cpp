// The user's corrections of one item: client, type, year, approve, skip.
#include "app/app.h"

namespace vintor {

namespace {

// In this fixed order, so that skip has the last word over ok.
void apply(const Correction& c, Item& it) {
  if (c.clientID) it.ClientID = *c.clientID;
  if (c.type) it.Type = *c.type;
  if (c.fy) it.FY = *c.fy;
  if (c.clientID || c.type || c.fy) it.UserSet = true;
  if (c.ok) {
    it.OK = *c.ok;
    if (*c.ok) it.Status = ItemStatus::None;
  }
  if (c.skip) {
    if (*c.skip) {
      it.Status = ItemStatus::Skip;
      it.OK = false;
    } else if (it.Status == ItemStatus::Skip) {
      it.Status = ItemStatus::None;
    }
  }
}

}  // namespace

Refusal App::correct(const std::string& id, const Correction& change, ojson& answer) {
  // The answer is written in the same hold of the lock, so it is exactly the
  // state after the change and no job step falls in between.
  std::lock_guard<AppMutex> l(mu);
  Item* found = nullptr;
  for (const auto& it : items) {
    if (it->ID == id) {
      found = it.get();
      break;
    }
  }
  if (!found) return {Error::of("File not found."), true};
  if (found->Status == ItemStatus::Moved) return {Error::of("This file was already moved."), false};
  apply(change, *found);
  answer = itemJSON(*found);
  return {};
}

}  // namespace vintor
