// Moving the ticked files, undoing a run, the list of runs and a run's
// filing report.
#include "web/routes.h"

namespace vintor::web {

// Each handler reads what it needs from the request, makes one App call and maps a failure to a
// status: 400 for a refused move, undo or report, 404 for a report marked missing, 502 for the
// history. A started move answers with the whole state snapshot.
void moveRoute(App& app, http::Exchange& ex) {
  json body = readJSON(ex, kMoveBodyLimit);
  std::vector<std::string> ids;
  // With {"ids": ["a", 7]} only "a" is passed on; a missing or non-array member passes an empty
  // list, which startMove has to judge.
  if (const json* v = member(body, "ids"); v && v->is_array()) {
    for (const auto& e : *v)
      if (e.is_string()) ids.push_back(e.get<std::string>());
  }
  if (Error e = app.startMove(ids); e.failed()) return writeErr(ex, e.msg, 400);
  stateRoute(app, ex);
}

void undoRoute(App& app, http::Exchange& ex) {
  std::string runID;
  lenientText(readJSON(ex, kBodyLimit), "run_id", runID);
  ojson answer;
  if (Error e = app.undo(runID, answer); e.failed()) return writeErr(ex, e.msg, 400);
  writeJSON(ex, answer);
}

void historyRoute(App& app, http::Exchange& ex) {
  std::string text;
  if (Error e = app.history(text); e.failed()) return writeErr(ex, e.msg, 502);
  ex.setHeader("Content-Type", "application/json");
  ex.removeHeader("Cache-Control");
  ex.send(200, text);
}

void reportRoute(App& app, http::Exchange& ex) {
  std::string runID;
  lenientText(readJSON(ex, kBodyLimit), "run_id", runID);
  SavedReport saved;
  if (Refusal r = app.saveReport(runID, saved); r.failed())
    return writeErr(ex, r.error.msg, r.missing ? 404 : 400);
  // A cancelled save is no failure, so it answers 200 without a path.
  if (saved.cancelled) return writeJSON(ex, ojson{{"cancelled", true}});
  writeJSON(ex, ojson{{"path", saved.path}, {"dialog", saved.dialog}});
}

}  // namespace vintor::web
