// Starting a scan (or reading some of its files again), the count of
// received files, and the user's corrections of one item or of many.
#include <optional>
#include <set>

#include "web/routes.h"

namespace vintor::web {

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

}  // namespace

void scanRoute(App& app, http::Exchange& ex) {
  json body = readJSON(ex, kBodyLimit);
  // With ids: the files of the current scan to read again, the rest staying.
  if (const json* ids = member(body, "ids"); ids && ids->is_array()) {
    std::set<std::string> wanted;
    for (const json& id : *ids)
      if (id.is_string()) wanted.insert(id.get<std::string>());
    if (Error e = app.readAgain(wanted); e.failed()) return writeErr(ex, e.msg, 400);
    return stateRoute(app, ex);
  }
  std::string folder;
  bool received = false;
  lenientText(body, "folder", folder);
  lenientBool(body, "received", received);
  if (!received && folder.empty()) return writeErr(ex, "Choose a folder first.", 400);
  if (Error e = app.startScan(folder, received); e.failed()) return writeErr(ex, e.msg, 400);
  stateRoute(app, ex);
}

void receivedCountRoute(App& app, http::Exchange& ex) {
  std::size_t count = 0;
  if (Error e = app.receivedCount(count); e.failed()) return writeErr(ex, e.msg, 502);
  writeJSON(ex, ojson{{"count", count}});
}

namespace {

Correction changeOf(const json& body) {
  return {textMember(body, "client_id"), textMember(body, "type"), textMember(body, "fy"), boolMember(body, "ok"),
          boolMember(body, "skip"), boolMember(body, "use_service").value_or(false)};
}

}  // namespace

void itemRoute(App& app, http::Exchange& ex) {
  json body = readJSON(ex, kBodyLimit);
  std::optional<std::string> id = textMember(body, "id");
  Correction change = changeOf(body);
  if (!id) return writeErr(ex, "File not found.", 404);
  ojson answer;
  if (Refusal r = app.correct(*id, change, answer); r.failed())
    return writeErr(ex, r.error.msg, r.missing ? 404 : 400);
  writeJSON(ex, answer);
}

// One change for many items: as long a list of ids as a move takes.
void itemsRoute(App& app, http::Exchange& ex) {
  json body = readJSON(ex, kMoveBodyLimit);
  std::vector<std::string> ids;
  if (const json* list = member(body, "ids"); list && list->is_array())
    for (const json& id : *list)
      if (id.is_string()) ids.push_back(id.get<std::string>());
  writeJSON(ex, app.correctAll(ids, changeOf(body)));
}

// The remembered choices of this account, for the list under History.
void choicesRoute(App& app, http::Exchange& ex) {
  ojson list = ojson::array();
  for (const Remembered& r : app.rememberedChoices()) {
    ojson j;
    j["by"] = r.by;
    j["key"] = r.key;
    j["example"] = r.example;
    j["client_id"] = r.clientID;
    j["type"] = r.type;
    j["times"] = r.times;
    j["last"] = r.last;
    list.push_back(std::move(j));
  }
  writeJSON(ex, ojson{{"choices", std::move(list)}});
}

void forgetChoiceRoute(App& app, http::Exchange& ex) {
  json body = readJSON(ex, kBodyLimit);
  std::optional<std::string> by = textMember(body, "by"), key = textMember(body, "key");
  if (!by || !key || !app.forgetChoice(*by, *key)) return writeErr(ex, "That choice is not remembered.", 404);
  writeJSON(ex, ojson{{"ok", true}});
}

}  // namespace vintor::web
