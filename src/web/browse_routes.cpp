// The folder browser's levels, the folder dialog and showing the current
// folder in the file manager.
#include "web/routes.h"

namespace vintor::web {

namespace {

ojson levelJSON(const FolderLevel& level) {
  ojson list = ojson::array();
  for (const auto& d : level.dirs) list.push_back(dirJSON(d));
  ojson j;
  j["path"] = level.path;
  j["parent"] = level.parent;
  j["dirs"] = std::move(list);
  j["files"] = level.files;
  return j;
}

}  // namespace

void dirsRoute(App& app, http::Exchange& ex) {
  FolderLevel level;
  if (Error e = app.browse(ex.query("path"), level); e.failed()) return writeErr(ex, e.msg, 400);
  writeJSON(ex, levelJSON(level));
}

void pickRoute(App& app, http::Exchange& ex) {
  // Blocks only this request until the dialog closes.
  writeJSON(ex, ojson{{"path", app.pickFolder()}});
}

void openFolderRoute(App& app, http::Exchange& ex) {
  app.revealFolder();
  writeJSON(ex, ojson{{"ok", true}});
}

}  // namespace vintor::web
