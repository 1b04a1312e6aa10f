// The snapshot the page polls, the view settings, cancelling a scan and
// quitting.
#include "http/static_content.h"
#include "web/routes.h"

namespace vintor::web {

void stateRoute(App& app, http::Exchange& ex) {
  App::Snapshot snap = app.poll();
  ex.setHeader("ETag", snap.tag);
  ex.setHeader("Cache-Control", "no-store");
  // A poll that already holds this very snapshot gets no body: the page keeps
  // what it has. The tag changes with every change, so it can only match
  // when nothing did.
  if (ex.method() == "GET" && http::tagNotModified(ex)) return ex.send(304, "");
  ex.setHeader("Content-Type", "application/json");
  ex.sendShared(200, snap.text);
}

void viewRoute(App& app, http::Exchange& ex) {
  json body = readJSON(ex, kBodyLimit);
  ViewChange change;
  std::string name;
  bool preview = false, group = false;
  if (lenientText(body, "view", name)) change.view = name;
  if (lenientBool(body, "preview", preview)) change.preview = preview;
  if (lenientBool(body, "group", group)) change.group = group;
  app.setView(change);
  writeJSON(ex, ojson{{"ok", true}});
}

void cancelRoute(App& app, http::Exchange& ex) {
  app.cancelScan();
  writeJSON(ex, ojson{{"ok", true}});
}

void quitRoute(App& app, http::Exchange& ex) {
  if (Error e = app.readyToQuit(); e.failed()) return writeErr(ex, e.msg, 400);
  ex.setHeader("Connection", "close");
  writeJSON(ex, ojson{{"ok", true}});
  // The answer is on its way (send writes it out before it returns); only
  // then does the process end.
  app.quit();
}

}  // namespace vintor::web
