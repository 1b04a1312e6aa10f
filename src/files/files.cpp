// Supported document types, the naming rules of local files, folder listing
// and counting, free names, and the backups that moved files go into.
#include "files/files.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "store/store.h"
#include "base/log.h"
#include "base/rfc3339.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "platform/file.h"
#include "platform/shell.h"

namespace vintor {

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

// Whether the name's extension is in the table, without making the
// lower-cased extension: the folder browser asks this of every entry.
bool supported(std::string_view name) {
  const std::size_t at = name.find_last_of(".\\/");
  if (at == std::string_view::npos || name[at] != '.') return false;
  const std::string_view ext = name.substr(at + 1);
  char lower[4];
  if (ext.empty()) return false;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    const char c = ext[i];
    // Full lower-casing of other letters is rare enough to take the long way.
    if (static_cast<unsigned char>(c) >= 0x80) return typeOf(extOf(name)) != nullptr;
    if (i == sizeof lower) return false;  // longer than every extension in the table
    lower[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  }
  return typeOf(std::string_view(lower, ext.size())) != nullptr;
}

// Windows drops dots and spaces at the end of a name: "bill.pdf." would
// reach "bill.pdf". Such a name is a document the user sees, left out.
std::string_view asWindowsReadsIt(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

// Names the scan never takes, whatever they are: hidden names, and the lock
// files office programs keep beside an open document.
bool passedOverByName(std::string_view name) { return startsWith(name, ".") || startsWith(name, "~$"); }

// A name the scan would take for a document if the entry were a plain file
// with a name this system can use.
bool documentName(std::string_view name) {
  if (passedOverByName(name)) return false;
  if (supported(name)) return true;
  return !platform::addressableName(name) && supported(asWindowsReadsIt(name));
}

// A name that travels in the JSON answers and comes back in requests, and
// that opens the entry it came from. On Linux a name is any bytes; one that
// is not valid UTF-8 is neither.
bool usableName(std::string_view name) { return validUTF8(name) && platform::addressableName(name); }

bool neverListedDir(std::string_view name) {
  return startsWith(name, ".") || startsWith(name, "$") || name == "System Volume Information";
}

std::string plural(int n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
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

// `r` without its files, which number `files`.
bool isDroppedRun(const LocalRun& r, std::size_t files, std::int64_t cutoff, std::int64_t now) {
  // An age that did not decode is unknown, never old.
  if (r.createdAsRead || r.created >= cutoff) return false;
  // The service's own end of the undo period, on this computer's clock: a
  // run made while that clock was behind is still open to undo at the
  // service, however old its `created` looks.
  if (auto until = parseRFC3339(r.undoUntil); until && now <= *until) return false;
  // The service may have taken its copies back, or has, and these are the
  // only ones left: an undo that was asked and not answered, or one whose
  // files are not all back yet.
  if (r.undoPending || !r.restore.empty()) return false;
  // Copies that undo could not put back are never deleted.
  if (r.undone && files > 0) return false;
  return true;
}

// What kept records still need: their backup folders and the folder of each
// of their copies (a run id that came twice shares one folder), and the
// copies themselves.
struct Needed {
  std::set<std::string> folders, copies;
};

Needed neededBy(const std::vector<const LocalRun*>& kept) {
  Needed out;
  for (const LocalRun* kr : kept) {
    const LocalRun& r = *kr;
    if (!r.backup.empty()) out.folders.insert(platform::cleanPath(r.backup));
    for (const auto& [from, copy] : r.files) {
      out.folders.insert(platform::cleanPath(platform::parentPath(copy)));
      out.copies.insert(platform::cleanPath(copy));
    }
  }
  return out;
}

// A run folder inside a backup folder, both real folders: nothing is
// followed on the way, since a link in either place could otherwise make
// the cleaning delete files of the user's.
bool inRealBackupFolder(const std::string& folder) {
  return folder.find(kBackupDir) != std::string::npos && platform::isRealFolder(folder) &&
         platform::isRealFolder(platform::parentPath(folder));
}

// Deletes the copies that the dropped record names, then its run folders
// if that left them empty. Anything else in them was put there by no record
// of ours (a copy whose line did not reach the disk, a file of the user's)
// and may be the only one of a document: it stays, and the log says so.
void deleteBackup(const LocalRun& r, const Needed& needed) {
  if (r.backup.empty() || r.backup.find(kBackupDir) == std::string::npos) return;
  std::set<std::string> folders{platform::cleanPath(r.backup)};
  for (const auto& [from, copy] : r.files) {
    std::string folder = platform::cleanPath(platform::parentPath(copy));
    folders.insert(folder);
    if (needed.copies.count(platform::cleanPath(copy)) || !inRealBackupFolder(folder)) continue;
    // A link is removed itself; a failure leaves the copy.
    logIgnored(platform::removeEntry(copy), "a backup copy could not be removed: " + copy);
  }
  for (const std::string& folder : folders) {
    if (needed.folders.count(folder) || !inRealBackupFolder(folder)) continue;
    std::vector<platform::DirEntry> left;
    if (platform::listDirectory(folder, left).failed()) continue;  // unreadable: nothing is known to be gone
    for (const platform::DirEntry& e : left)
      logLine("kept " + platform::joinPath(folder, e.name) + ": no record of run " + r.id + " names it");
    // Refused if something came in meanwhile, which then stays too.
    if (left.empty()) logIgnored(platform::removeEntry(folder), "a backup folder could not be removed: " + folder);
  }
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

namespace {

// The first 8 bytes of the digest, 16 hexadecimal digits.
std::string idOfText(const std::string& text) {
  const std::string digest = platform::sha1(text);
  return hexLower(std::string_view(digest).substr(0, 8));
}

}  // namespace

std::string idOf(std::string_view path) {
  // One file, one id: where two names differing in case alone are two
  // files they get two ids, and where they are one file, one.
  return idOfText(platform::namesTellCaseApart() ? std::string(path) : lowerText(path));
}

void assignIDs(std::vector<LocalFile>& files, bool namesTellCaseApart) {
  std::unordered_map<std::string, int> uses;
  for (LocalFile& f : files) {
    f.id = idOfText(namesTellCaseApart ? f.path : lowerText(f.path));
    ++uses[f.id];
  }
  if (namesTellCaseApart) return;
  // Two names that differ in case alone, both in one listing, are two files:
  // the folder tells them apart (a case-sensitive folder on Windows, a share
  // from another system). Each takes an id of its own from its name as it
  // is, or the two would share one filing key and one would never be filed.
  for (LocalFile& f : files)
    if (uses[f.id] > 1) f.id = idOfText(f.path);
}

std::string LeftOut::note() const {
  std::vector<std::string> parts;
  auto say = [&](int n, std::string_view one, std::string_view many) {
    if (n) parts.push_back(plural(n, one, many));
  };
  say(links, "link, which is never read or moved", "links, which are never read or moved");
  say(unaddressable, "file whose name Windows cannot open", "files whose names Windows cannot open");
  if (unaddressable)
    parts.back() += unaddressable == 1 ? " (\u201c" + example + "\u201d)" : ", such as \u201c" + example + "\u201d";
  say(notText, "file whose name is not readable text", "files whose names are not readable text");
  say(special, "entry that is not a plain file", "entries that are not plain files");
  say(unreadable, "file whose size or date cannot be read", "files whose size or date cannot be read");
  if (overCap)
    parts.push_back(plural(overCap, "document", "documents") + " past the first " + std::to_string(kMaxFiles) +
                    ", the most one scan takes");
  if (parts.empty()) return "";
  std::string s = "Left out: ";
  for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? "; " : "") + parts[i];
  return s + ".";
}

Outcome<std::vector<LocalFile>> listFiles(const std::string& folder, LeftOut* leftOut) {
  // Only what might be a document is kept and sorted; the facts are asked
  // only of what is listed.
  std::vector<platform::DirEntry> found;
  Error err = platform::eachEntry(folder, [&](const platform::DirEntry& e) {
    if (e.kind != platform::EntryKind::folder && documentName(e.name)) found.push_back(e);
    return true;
  });
  if (err.failed()) return err;
  std::vector<LocalFile> items;
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  LeftOut none;
  LeftOut& out = leftOut ? *leftOut : none;
  out = LeftOut{};
  for (const platform::DirEntry& e : found) {
    // The cut is made in byte order, before the case-insensitive sort;
    // what lies past it is only counted.
    if (items.size() == kMaxFiles) {
      if (e.kind == platform::EntryKind::file && usableName(e.name)) ++out.overCap;
      continue;
    }
    if (!validUTF8(e.name)) {
      ++out.notText;
      continue;
    }
    if (!platform::addressableName(e.name)) {
      if (out.unaddressable++ == 0) out.example = e.name;
      continue;
    }
    // A link is no document, whatever it leads to: following one would send
    // a file from anywhere the user can read to the service.
    if (e.kind == platform::EntryKind::link) {
      ++out.links;
      continue;
    }
    // Pipes, sockets and devices: reading one would hang the scan.
    if (e.kind != platform::EntryKind::file) {
      ++out.special;
      continue;
    }
    LocalFile f;
    f.path = platform::joinPath(folder, e.name);
    if (e.facts) {
      f.size = e.size;
      f.mod = e.mod;
    } else if (platform::fileFacts(f.path, f.size, f.mod).failed()) {
      ++out.unreadable;  // gone, replaced by a link, or unreadable since the listing
      continue;
    }
    f.name = e.name;
    f.ext = extOf(e.name);
    items.push_back(std::move(f));
  }
  assignIDs(items, platform::namesTellCaseApart());
  sortByLowerName(items, [](const LocalFile& f) -> const std::string& { return f.name; });
  return items;
}

Outcome<std::vector<Dir>> listDirs(const std::string& folder) {
  // Files are dropped as they are read: only folders are sorted.
  std::vector<std::string> names;
  Error err = platform::eachEntry(folder, [&](const platform::DirEntry& e) {
    if (e.kind == platform::EntryKind::folder && !neverListedDir(e.name) && usableName(e.name))
      names.push_back(e.name);
    return true;
  });
  if (err.failed()) return err;
  std::vector<Dir> dirs;
  std::sort(names.begin(), names.end());
  // The cut is made in byte order, before the case-insensitive sort.
  if (names.size() > kMaxDirs) names.resize(kMaxDirs);
  dirs.reserve(names.size());
  for (std::string& name : names) {
    Dir d;
    d.path = platform::joinPath(folder, name);
    d.name = std::move(name);
    d.files = countFiles(d.path);
    dirs.push_back(std::move(d));
  }
  sortByLowerName(dirs, [](const Dir& d) -> const std::string& { return d.name; });
  return dirs;
}

int countFiles(const std::string& folder) {
  int n = 0;
  // A folder that cannot be read counts nothing.
  (void)platform::eachEntry(folder, [&](const platform::DirEntry& e) {
    // Unlike the scan, office lock files ("~$...") count here.
    if (e.kind != platform::EntryKind::file || startsWith(e.name, ".") || !supported(e.name)) return true;
    if (!usableName(e.name)) return true;
    return ++n < kMaxCount;
  });
  return n;
}

ojson dirJSON(const Dir& d) {
  ojson o = ojson::object();
  o["name"] = d.name;
  o["path"] = d.path;
  o["files"] = d.files;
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

namespace {

// The folder's backup folder, made (and hidden) when it is not there yet.
Outcome<std::string> backupHolder(const std::string& folder) {
  std::string holder = platform::joinPath(folder, kBackupDir);
  if (platform::absent(holder)) {
    if (Error e = platform::makeDirs(holder); e.failed()) return e;
    // Hidden once, when made; a folder the user has un-hidden stays so.
    platform::hide(holder);
  }
  // A link in either place would send the copies elsewhere, and the
  // cleaning would later delete whatever it names.
  if (!platform::isRealFolder(holder))
    return Error::of(std::string(kBackupDir) + " is not a folder of its own (a link?)");
  return holder;
}

}  // namespace

std::string fileDigest(const std::string& path, platform::FileIdentity* identity) {
  std::unique_ptr<platform::ReadFile> f;
  if (platform::ReadFile::open(path, f).failed()) return "";
  if (identity && platform::identityOf(*f, *identity).failed()) return "";
  platform::Sha256 sha;
  char buf[65536];
  std::uint64_t at = 0;
  for (;;) {
    std::size_t n = 0;
    if (f->readAt(at, buf, sizeof buf, n).failed() || n == 0) break;
    sha.add({buf, n});
    at += n;
  }
  return at == 0 || at < f->size() ? "" : sha.hex();
}

Error checkSetAside(const std::string& folder) {
  Outcome<std::string> holder = backupHolder(folder);
  if (holder.failed()) return holder.error();
  unsigned char nonce[8];
  if (Error e = platform::randomBytes(nonce, sizeof nonce); e.failed()) return e;
  const std::string probe = platform::joinPath(holder.value(), ".check-" + hexLower(nonce, sizeof nonce));
  const std::string renamed = probe + "-renamed";
  Error e = platform::writePrivateFile(probe, "");
  if (e.ok()) e = platform::renameNoReplace(probe, renamed);
  for (const std::string& p : {probe, renamed})
    if (!platform::absent(p)) logIgnored(platform::removeEntry(p), "a check file in a backup folder could not be removed");
  return e;
}

Outcome<std::string> stashTarget(const std::string& path, const std::string& runID) {
  if (!usableRunID(runID)) return Error::of("The run id cannot be used as a folder name.");
  Outcome<std::string> holderMade = backupHolder(platform::parentPath(path));
  if (holderMade.failed()) return holderMade.error();
  const std::string& holder = holderMade.value();
  std::string runDir = platform::joinPath(holder, runID);
  if (Error e = platform::makeDirs(runDir); e.failed()) return e;
  if (!platform::isRealFolder(runDir))
    return Error::of("the run's backup folder is not a folder of its own (a link?)");
  std::string name = platform::fileName(path);
  return freeName(platform::joinPath(runDir, name));
}

Error putAside(const std::string& path, const std::string& target) {
  return platform::renameNoReplace(path, target);
}

Outcome<std::string> stash(const std::string& path, const std::string& runID) {
  Outcome<std::string> target = stashTarget(path, runID);
  if (target.failed()) return target;
  if (Error e = putAside(path, target.value()); e.failed()) return e;
  return target;
}

Outcome<std::string> unstash(const std::string& backup, const std::string& former) {
  std::string target = freeName(former);
  if (Error e = platform::renameNoReplace(backup, target); e.failed()) return e;
  return target;
}

void cleanOld(Store& st, int days) { cleanOld(st, days, nowSeconds()); }

void cleanOld(Store& st, int days, std::int64_t now) {
  // Under the Store lock for the whole cleaning, deletions included, so two
  // cleanings in a row run one after the other and never race a save of the
  // records.
  st.editRuns([&](Store::Records& records) {
    const std::int64_t cutoff = now - (static_cast<std::int64_t>(days) + 1) * 86400;
    std::vector<std::pair<std::uint64_t, std::string>> kept;  // serial, backup folder
    std::vector<std::uint64_t> dropped;
    records.each([&](const LocalRun& r, std::size_t files) {
      if (isDroppedRun(r, files, cutoff, now)) dropped.push_back(r.serial);
      else kept.emplace_back(r.serial, platform::cleanPath(r.backup));
    });
    if (dropped.empty()) return;  // nothing changed: no file is rewritten
    // Only a kept record with a folder of a dropped one can need what that
    // one names (a copy is in its folder): those alone are read whole.
    std::set<std::string> droppedFolders;
    for (std::uint64_t s : dropped) {
      const LocalRun& r = *records.read(s);
      droppedFolders.insert(platform::cleanPath(r.backup));
      for (const auto& [from, copy] : r.files) droppedFolders.insert(platform::cleanPath(platform::parentPath(copy)));
    }
    std::vector<const LocalRun*> mayShare;
    for (const auto& [serial, backup] : kept) {
      const std::vector<std::string>* folders = records.folders(serial);
      bool shares = !folders || droppedFolders.count(backup);
      for (std::size_t i = 0; folders && !shares && i < folders->size(); ++i) shares = droppedFolders.count((*folders)[i]);
      if (shares) mayShare.push_back(records.read(serial));
    }
    const Needed needed = neededBy(mayShare);
    for (std::uint64_t s : dropped) deleteBackup(*records.read(s), needed);
    for (std::uint64_t s : dropped) records.remove(s);
    logIgnored(records.save(), Store::kRunsNotSaved);  // the old files stay
  });
}

}  // namespace vintor
