// The folder browser's levels, the folder dialog and showing the current
// folder in the file manager.
#include "app/app.h"
#include "files/files.h"
#include "platform/file.h"
#include "platform/shell.h"

namespace vintor {

namespace {

ojson level(const std::string& path, const std::string& parent, const std::vector<Dir>& dirs,
            int files) {
  ojson list = ojson::array();
  for (const auto& d : dirs) list.push_back(dirJSON(d));
  ojson j;
  j["path"] = path;
  j["parent"] = parent;
  j["dirs"] = std::move(list);
  j["files"] = files;
  return j;
}

}  // namespace

void App::dirs(http::Exchange& ex) {
  const std::string asked = ex.query("path");
  if (asked.empty()) {
    std::vector<Dir> roots;
    for (const auto& r : platform::roots()) roots.push_back(Dir{r, r, countFiles(r)});
    return writeJSON(ex, level("", "", roots, 0));
  }
  const std::string path = platform::cleanPath(asked);
  Error err;
  std::vector<Dir> subs = listDirs(path, err);
  if (err) return writeErr(ex, "This folder cannot be opened.", 400);
  std::string parent = platform::parentPath(path);
  if (parent == path) parent = "";
  writeJSON(ex, level(path, parent, subs, countFiles(path)));
}

void App::pick(http::Exchange& ex) {
  // Blocks only this request until the dialog closes.
  writeJSON(ex, ojson{{"path", platform::pickFolder()}});
}

void App::openFolder(http::Exchange& ex) {
  std::string current;
  {
    std::lock_guard<AppMutex> l(mu);
    current = folder;
  }
  if (!current.empty()) platform::reveal(current);
  writeJSON(ex, ojson{{"ok", true}});
}

}  // namespace vintor
