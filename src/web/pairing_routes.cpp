// Pairing, unpairing and asking for the account status again.
#include "web/routes.h"

namespace vintor::web {

void pairRoute(App& app, http::Exchange& ex) {
  std::string code;
  lenientText(readJSON(ex, kBodyLimit), "code", code);
  if (Error e = app.pair(code); e.failed()) return writeErr(ex, e.msg, 400);
  stateRoute(app, ex);
}

void unpairRoute(App& app, http::Exchange& ex) {
  app.unpair();
  writeJSON(ex, ojson{{"ok", true}});
}

void refreshRoute(App& app, http::Exchange& ex) {
  app.refresh();
  stateRoute(app, ex);
}

}  // namespace vintor::web
