// Supported document types, the naming rules of local files, folder listing
// and counting, free names, and the backups that moved files go into.
#include "files/files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "store/store.h"
#include "base/text.h"
#include "platform/backup.h"
#include "platform/crypto.h"
#include "platform/file.h"
#include "platform/shell.h"

namespace vintor {

namespace fs = std::filesystem;

namespace {

struct TypeRow {
  std::string_view ext;
  const char* media;
};

constexpr TypeRow kTypes[] = {
    {"pdf", "application/pdf"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"csv", "text/csv"},
    {"txt", "text/plain"},
};

constexpr std::size_t kMaxFiles = 2000;
constexpr std::size_t kMaxDirs = 500;
constexpr int kMaxCount = 999;
constexpr int kMaxFreeNumber = 999;

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool supported(std::string_view name) { return typeOf(extOf(name)) != nullptr; }

// The entry's name as UTF-8, or "" when it has none. On Linux a name is any
// bytes; one that is not valid UTF-8 cannot travel in the JSON answers nor
// come back in a request, so such entries are left out of every listing and
// count.
std::string nameOf(const fs::directory_entry& e) {
  std::string name = platform::utf8(e.path().filename());
  return validUTF8(name) ? name : std::string();
}

struct Entry {
  std::string name;
  fs::directory_entry entry;
};

// The folder's entries (names that can be shown), in ascending byte order of
// their names. The system's text on failure.
std::vector<Entry> readSorted(const std::string& folder, Error& err) {
  std::vector<Entry> out;
  std::error_code ec;
  fs::directory_iterator it(platform::fsPath(folder), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = nameOf(*it);
    if (!name.empty()) out.push_back({std::move(name), *it});
  }
  if (ec) {
    err = Error::of(ec.message());
    return {};
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// A document is a regular file, a link to one included. Folders, and on
// Linux pipes, sockets and devices, are not: reading a pipe would hang the
// scan. An entry whose type cannot be read is no document either.
bool isDocument(const fs::directory_entry& e) {
  std::error_code ec;
  bool regular = e.is_regular_file(ec);
  return !ec && regular;
}

bool isFolder(const fs::directory_entry& e) {
  std::error_code ec;
  bool dir = e.is_directory(ec);
  return !ec && dir;
}

bool neverListedDir(std::string_view name) {
  return startsWith(name, ".") || startsWith(name, "$") || name == "System Volume Information";
}

std::int64_t unixSeconds(fs::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count();
}

// The facts of a listed entry; false when its size or time cannot be read.
bool makeLocalFile(const std::string& folder, const Entry& e, LocalFile& it) {
  std::error_code ec;
  auto size = e.entry.file_size(ec);
  if (ec) return false;
  auto mod = e.entry.last_write_time(ec);
  if (ec) return false;
  it.Path = platform::joinPath(folder, e.name);
  it.ID = idOf(it.Path);
  it.Name = e.name;
  it.Size = static_cast<std::int64_t>(size);
  it.Mod = unixSeconds(mod);
  it.Ext = extOf(e.name);
  return true;
}

// Sorts by lower-cased name, byte by byte; each key is computed once.
template <class T, class NameOf>
void sortByLowerName(std::vector<T>& v, NameOf nameOf) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) keys.emplace_back(lowerText(nameOf(v[i])), i);
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& k : keys) out.push_back(std::move(v[k.second]));
  v = std::move(out);
}

// Where the extension of the path's last element begins; npos when none.
std::size_t extensionAt(std::string_view path) {
  std::size_t element = path.find_last_of("\\/");
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return dot;
  if (element != std::string_view::npos && dot < element) return std::string_view::npos;
  return dot;
}

std::string numbered(std::string_view stem, std::int64_t n, std::string_view ext) {
  std::string s(stem);
  s += " (";
  s += std::to_string(n);
  s += ")";
  s += ext;
  return s;
}

bool isDroppedRun(const LocalRun& r, std::int64_t cutoff) {
  // An age that did not decode is unknown, never old.
  if (r.createdAsRead || r.created >= cutoff) return false;
  // The service may have taken its copies back, or has, and these are the
  // only ones left: an undo that was asked and not answered, or one whose
  // files are not all back yet.
  if (r.undoPending || !r.restore.empty()) return false;
  // Copies that undo could not put back are never deleted.
  if (r.undone && !r.files.empty()) return false;
  return true;
}

// Folders that a kept record still needs: its backup folder and the folder
// of each of its copies (a run id that came twice shares one folder).
std::set<std::string> neededFolders(const std::vector<LocalRun>& kept) {
  std::set<std::string> out;
  for (const LocalRun& r : kept) {
    if (!r.backup.empty()) out.insert(platform::cleanPath(r.backup));
    for (const auto& [from, copy] : r.files) out.insert(platform::cleanPath(platform::parentPath(copy)));
  }
  return out;
}

// Only a real run folder inside a real backup folder is deleted, and
// nothing is followed on the way: a link in either place could otherwise
// make the cleaning delete a folder of the user's.
void deleteBackup(const std::string& backup, const std::set<std::string>& needed) {
  if (backup.empty() || backup.find(kBackupDir) == std::string::npos) return;
  if (needed.count(platform::cleanPath(backup))) return;
  if (!platform::isRealFolder(backup) || !platform::isRealFolder(platform::parentPath(backup))) return;
  (void)platform::removeTree(backup);  // whatever is left stays on disk
}

}  // namespace

const char* typeOf(std::string_view ext) {
  for (const auto& row : kTypes)
    if (row.ext == ext) return row.media;
  return nullptr;
}

std::string mediaTypeFor(std::string_view name) {
  const char* t = typeOf(extOf(name));
  return t ? t : "application/octet-stream";
}

std::string extOf(std::string_view name) {
  std::size_t at = name.find_last_of(".\\/");
  if (at == std::string_view::npos || name[at] != '.') return "";
  return lowerText(name.substr(at + 1));
}

std::string idOf(std::string_view path) {
  // One file, one id: where two names differing in case alone are two
  // files they get two ids, and where they are one file, one. The first 8
  // bytes of the digest, 16 hexadecimal digits.
  const std::string digest = platform::sha1(platform::namesTellCaseApart() ? std::string(path) : lowerText(path));
  return hexLower(std::string_view(digest).substr(0, 8));
}

std::vector<LocalFile> listFiles(const std::string& folder, Error& err) {
  std::vector<Entry> entries = readSorted(folder, err);
  std::vector<LocalFile> items;
  if (err) return items;
  for (const Entry& e : entries) {
    if (startsWith(e.name, ".") || startsWith(e.name, "~$") || !supported(e.name)) continue;
    if (!isDocument(e.entry)) continue;
    LocalFile f;
    if (!makeLocalFile(folder, e, f)) continue;
    items.push_back(std::move(f));
    // The cut is made in byte order, before the case-insensitive sort.
    if (items.size() == kMaxFiles) break;
  }
  sortByLowerName(items, [](const LocalFile& f) -> const std::string& { return f.Name; });
  return items;
}

std::vector<Dir> listDirs(const std::string& folder, Error& err) {
  std::vector<Entry> entries = readSorted(folder, err);
  std::vector<Dir> dirs;
  if (err) return dirs;
  for (const Entry& e : entries) {
    if (neverListedDir(e.name) || !isFolder(e.entry)) continue;
    Dir d;
    d.Name = e.name;
    d.Path = platform::joinPath(folder, e.name);
    d.Files = countFiles(d.Path);
    dirs.push_back(std::move(d));
    if (dirs.size() == kMaxDirs) break;
  }
  sortByLowerName(dirs, [](const Dir& d) -> const std::string& { return d.Name; });
  return dirs;
}

int countFiles(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(platform::fsPath(folder), ec);
  int n = 0;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Unlike the scan, office lock files ("~$...") count here.
    std::string name = nameOf(*it);
    if (name.empty() || startsWith(name, ".") || !supported(name)) continue;
    if (!isDocument(*it)) continue;
    if (++n == kMaxCount) return n;
  }
  return n;
}

ojson dirJSON(const Dir& d) {
  ojson o = ojson::object();
  o["name"] = d.Name;
  o["path"] = d.Path;
  o["files"] = d.Files;
  return o;
}

std::string freeName(const std::string& path) { return freeName(path, nowSeconds()); }

std::string freeName(const std::string& path, std::int64_t now) {
  if (platform::absent(path)) return path;
  std::size_t at = extensionAt(path);
  std::string_view whole(path);
  std::string_view stem = at == std::string_view::npos ? whole : whole.substr(0, at);
  std::string_view ext = at == std::string_view::npos ? std::string_view() : whole.substr(at);
  for (int n = 2; n <= kMaxFreeNumber; ++n) {
    std::string candidate = numbered(stem, n, ext);
    if (platform::absent(candidate)) return candidate;
  }
  // Untested: the rename that uses it never replaces, so a taken name fails
  // that one file instead of overwriting another.
  return numbered(stem, now, ext);
}

std::string stashTarget(const std::string& path, const std::string& runID, Error& err) {
  if (!usableRunID(runID)) {
    err = Error::of("The run id cannot be used as a folder name.");
    return "";
  }
  std::string folder = platform::parentPath(path);
  std::string holder = platform::joinPath(folder, kBackupDir);
  if (platform::absent(holder)) {
    if (Error e = platform::makeDirs(holder)) {
      err = e;
      return "";
    }
    // Hidden once, when made; a folder the user has un-hidden stays so.
    platform::hide(holder);
  }
  // A link in either place would send the copies elsewhere, and the
  // cleaning would later delete whatever it names.
  if (!platform::isRealFolder(holder)) {
    err = Error::of(std::string(kBackupDir) + " is not a folder of its own (a link?)");
    return "";
  }
  std::string runDir = platform::joinPath(holder, runID);
  if (Error e = platform::makeDirs(runDir)) {
    err = e;
    return "";
  }
  if (!platform::isRealFolder(runDir)) {
    err = Error::of("the run's backup folder is not a folder of its own (a link?)");
    return "";
  }
  std::string name = platform::utf8(platform::fsPath(path).filename());
  return freeName(platform::joinPath(runDir, name));
}

Error putAside(const std::string& path, const std::string& target) {
  return platform::renameNoReplace(path, target);
}

std::string stash(const std::string& path, const std::string& runID, Error& err) {
  std::string target = stashTarget(path, runID, err);
  if (err) return "";
  if ((err = putAside(path, target))) return "";
  return target;
}

std::string unstash(const std::string& backup, const std::string& former, Error& err) {
  std::string target = freeName(former);
  if (Error e = platform::renameNoReplace(backup, target)) {
    err = e;
    return "";
  }
  return target;
}

void cleanOld(Store& st, int days) { cleanOld(st, days, nowSeconds()); }

void cleanOld(Store& st, int days, std::int64_t now) {
  // Held for the whole cleaning, deletions included, so two cleanings in a
  // row run one after the other and never race a save of the records.
  std::lock_guard<std::mutex> lock(st.mu);
  const std::int64_t cutoff = now - (static_cast<std::int64_t>(days) + 1) * 86400;
  std::vector<LocalRun> kept, dropped;
  for (const LocalRun& r : st.Runs) (isDroppedRun(r, cutoff) ? dropped : kept).push_back(r);
  if (dropped.empty()) return;  // nothing changed: the file is not rewritten
  const std::set<std::string> needed = neededFolders(kept);
  for (const LocalRun& r : dropped) deleteBackup(r.backup, needed);
  st.Runs = std::move(kept);
  st.SaveRuns();  // best-effort: a failed save leaves the old file
}

}  // namespace vintor
