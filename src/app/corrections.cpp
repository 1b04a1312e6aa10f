// The user's corrections of one item: client, type, year, approve, skip.
#include <optional>

#include "app/app.h"

namespace vintor {

namespace {


// A member counts only when present, not null and of its type.
std::optional<std::string> textMember(const json& body, std::string_view name) {
  const json* v = member(body, name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> boolMember(const json& body, std::string_view name) {
  const json* v = member(body, name);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

struct Correction {
  std::optional<std::string> id, clientID, type, fy;
  std::optional<bool> ok, skip;
};

Correction decode(const json& body) {
  return {textMember(body, "id"),   textMember(body, "client_id"), textMember(body, "type"),
          textMember(body, "fy"),   boolMember(body, "ok"),        boolMember(body, "skip")};
}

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

void App::edit(http::Exchange& ex) {
  Correction c = decode(readJSON(ex, kBodyLimit));
  // Held until the answer is written, so the answer is exactly the state after
  // the change and no job step falls in between.
  std::lock_guard<AppMutex> l(mu);
  Item* found = nullptr;
  if (c.id) {
    for (const auto& it : items) {
      if (it->ID == *c.id) {
        found = it.get();
        break;
      }
    }
  }
  if (!found) return writeErr(ex, "File not found.", 404);
  if (found->Status == ItemStatus::Moved) return writeErr(ex, "This file was already moved.", 400);
  apply(c, *found);
  writeJSON(ex, itemJSON(*found));
}

}  // namespace vintor
