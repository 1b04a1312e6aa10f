// The route table and what every route writes its answers with.
#include "web/routes.h"

#include <optional>

namespace vintor::web {

namespace {

// A fixed table ties each path and method to its handler, and the helpers below give the handlers
// one way to read a body and write an answer. Site::serve looks the route up after its checks and
// calls what it gets.
struct Entry {
  std::string_view path;
  std::string_view method;
  Route route;
};

// Exact path, exact method. Each route reads its body itself, under its own limit.
constexpr Entry kRoutes[] = {
    {"/api/state", "GET", &stateRoute},
    {"/api/pair", "POST", &pairRoute},
    {"/api/unpair", "POST", &unpairRoute},
    {"/api/refresh", "POST", &refreshRoute},
    {"/api/pick", "POST", &pickRoute},
    {"/api/received-count", "GET", &receivedCountRoute},
    {"/api/dirs", "GET", &dirsRoute},
    {"/api/scan", "POST", &scanRoute},
    {"/api/cancel", "POST", &cancelRoute},
    {"/api/item", "POST", &itemRoute},
    {"/api/items", "POST", &itemsRoute},
    {"/api/choices", "GET", &choicesRoute},
    {"/api/choices/forget", "POST", &forgetChoiceRoute},
    {"/api/move", "POST", &moveRoute},
    {"/api/history", "GET", &historyRoute},
    {"/api/undo", "POST", &undoRoute},
    {"/api/view", "POST", &viewRoute},
    {"/api/open-folder", "POST", &openFolderRoute},
    {"/api/report", "POST", &reportRoute},
    {"/api/quit", "POST", &quitRoute},
    {"/file", "GET", &fileRoute},
};

}  // namespace

// A known path under another method gives null as well, so POST /api/state ends in the caller's
// 404, not a 405.
Route findRoute(std::string_view path, std::string_view method) {
  for (const Entry& e : kRoutes)
    if (e.path == path && e.method == method) return e.route;
  return nullptr;
}

void writeJSON(http::Exchange& ex, const ojson& v) {
  ex.setHeader("Content-Type", "application/json");
  ex.setHeader("Cache-Control", "no-store");
  ex.send(200, dumpCompact(v) + "\n");
}

void writeErr(http::Exchange& ex, const std::string& msg, int status) {
  ex.setHeader("Content-Type", "application/json");
  ex.send(status, dumpCompact(ojson{{"error", msg}}) + "\n");
}

json readJSON(http::Exchange& ex, std::size_t limit) {
  std::optional<json> v = parseFirst(ex.readBody(limit));
  // Valid JSON that is no object, such as [1] or 5, also becomes {}, so handlers can look up
  // members without checking the kind first.
  if (!v || !v->is_object()) return json::object();
  // *v is no plain local, so without the move the return would copy the whole tree.
  return std::move(*v);
}

}  // namespace vintor::web
