// The folder browser's levels, the folder dialog and showing the current
// folder in the file manager.
#include "app/app.h"
#include "files/files.h"
#include "platform/file.h"
#include "platform/shell.h"

namespace vintor {

Error App::browse(const std::string& asked, FolderLevel& out) {
  out = {};
  if (asked.empty()) {
    for (const auto& r : platform::roots()) out.dirs.push_back(Dir{r, r, countFiles(r)});
    return {};
  }
  const std::string path = platform::cleanPath(asked);
  Outcome<std::vector<Dir>> subs = listDirs(path);
  if (subs.failed()) return Error::of("This folder cannot be opened.");
  out.path = path;
  out.parent = platform::parentPath(path);
  if (out.parent == path) out.parent = "";
  out.dirs = std::move(subs.value());
  out.files = countFiles(path);
  return {};
}

std::string App::pickFolder() { return platform::pickFolder(); }

void App::revealFolder() {
  std::string current;
  {
    std::lock_guard<AppMutex> l(mu);
    current = folder;
  }
  if (!current.empty()) platform::reveal(current);
}

}  // namespace vintor
