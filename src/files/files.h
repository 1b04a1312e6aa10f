// Supported document types, file naming rules, folder listing and counting,
// free names and the local backups of moved files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/outcome.h"
#include "base/json.h"
#include "base/unicode.h"
#include "platform/file.h"

namespace vintor {

class Store;

// Media type of a supported extension (lower case, no dot); null when unsupported.
const char* typeOf(std::string_view ext);
// Media type to send for a name: the table's, else "application/octet-stream".
std::string mediaTypeFor(std::string_view name);
// Lower-cased extension without the dot; "" when none.
std::string extOf(std::string_view name);
// 16 lower-case hex digits: the first 8 bytes of SHA-1 of the lower-cased path.
std::string idOf(std::string_view path);

// One listed document: what the folder tells of it. The scan makes its
// items from these.
struct LocalFile {
  std::string path, id, name, ext;
  std::int64_t size = 0, mod = 0;  // bytes; whole Unix seconds
};
// What a scan's listing passed over that the user would take for documents
// (names with a supported extension), by reason, so that the scan says so
// instead of letting them vanish.
struct LeftOut {
  int links = 0;          // links: on Windows also junctions and other reparse points
  int unaddressable = 0;  // names Windows cannot open: CON.pdf, "bill.pdf."
  std::string example;    // the first of those
  int notText = 0;        // names that are not valid UTF-8
  int special = 0;        // pipes, sockets, devices
  int unreadable = 0;     // size or time could not be read
  int overCap = 0;        // documents past the first 2000
  // The sentence to show; "" when nothing was left out.
  std::string note() const;
};
// Gives each listed file its id (idOf), as the folder tells names apart:
// where it does not by rule, two names that differ in case alone in one
// listing still get two ids.
void assignIDs(std::vector<LocalFile>& files, bool namesTellCaseApart);
// Supported documents directly in the folder, at most 2000, sorted by
// lower-cased name; links are not followed and never listed. What was left
// out goes to leftOut when given.
Outcome<std::vector<LocalFile>> listFiles(const std::string& folder, LeftOut* leftOut = nullptr);

struct Dir {
  std::string name, path;
  int files = 0;
};
// Kept sub-folders (at most 500; links to folders are none), sorted by
// lower-cased name; a failure when unreadable.
Outcome<std::vector<Dir>> listDirs(const std::string& folder);
// Supported documents directly in the folder (plain files, never links), 0..999; never fails.
int countFiles(const std::string& folder);
// A folder-browser entry as JSON: name, path, files.
ojson dirJSON(const Dir& d);

// A path under which a new file can be made: the path itself, or "stem (n).ext".
std::string freeName(const std::string& path);
// freeName with an injectable clock (Unix seconds) for the last resort.
std::string freeName(const std::string& path, std::int64_t now);
// Moves the file into <folder>/.pellaro-moved/<runID>/; the backup copy's path.
Outcome<std::string> stash(const std::string& path, const std::string& runID);
// stash in two steps, so that the copy's path can be put on record before
// the file goes there: the folders made (real folders, never links) and the
// free name in the run folder; then the rename, which never replaces.
Outcome<std::string> stashTarget(const std::string& path, const std::string& runID);
Error putAside(const std::string& path, const std::string& target);
// The SHA-256 of a file's bytes, streamed through once, with the identity
// of the file that was read when asked; "" when it cannot be read whole.
// Opened without waiting (a pipe in a file's place would hold the caller).
// An empty file has no digest: it holds no document, so two of them are not
// the same document twice.
std::string fileDigest(const std::string& path, platform::FileIdentity* identity = nullptr);
// Whether the folder's files can be set aside at all, tried without moving
// any of them: its backup folder made (or there), and a file made, renamed
// and removed in it.
Error checkSetAside(const std::string& folder);
// Moves the backup copy back under a free name; the path it was put back under.
Outcome<std::string> unstash(const std::string& backup, const std::string& former);
// Drops run records older than days + 1 whose `undo_until` has passed too,
// deletes the backup copies they name and then their run folders if empty.
void cleanOld(Store& st, int days);
void cleanOld(Store& st, int days, std::int64_t now);

inline constexpr const char* kBackupDir = ".pellaro-moved";

// A run id names a folder inside the backup folder; one that would name
// anything else (a separator, "." or "..") must never steer where files go
// or which folder the cleaning later deletes.
constexpr bool usableRunID(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace vintor
