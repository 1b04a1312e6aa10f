// Paths and files. Every operation that can fail returns an Error: empty on
// success, else the system's own message, ready to show. Values come back
// through the out-parameters. Queries (absent, the path rules) cannot fail.
//
// Also what the backups and their records rely on: what tells one file from
// another (a file is set aside only while its path still names the file that
// was sent), folders reached without following links (the backup folders are
// used and deleted only as real folders, never through a link; on Windows a
// junction or any other reparse point), and appends that outlive the process
// (the record of a running move).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vintor::platform {

// UTF-8 text <-> std::filesystem::path without code-page surprises.
std::filesystem::path fsPath(std::string_view utf8);
std::string utf8(const std::filesystem::path& p);
// Lexical path rules of this platform (POSIX here, Windows in the Windows build).
std::string cleanPath(std::string_view p);
std::string joinPath(std::string_view dir, std::string_view name);
std::string parentPath(std::string_view p);  // "" for a root
std::string fileName(std::string_view p);    // the last element; "" after a trailing separator
// Whether the file system tells names apart by letter case alone ("A.pdf"
// and "a.pdf" two files), as Linux's do; Windows' do not.
bool namesTellCaseApart();

// What a folder entry is, as the folder itself tells it; a link is never
// followed to find out. `link` is a symbolic link, or on Windows a junction
// or any other reparse point that is not a cloud-file placeholder (those are
// files and folders whose content the sync client fetches on demand).
// `other`: pipes, sockets, devices.
enum class EntryKind { file, folder, link, other };
struct DirEntry {
  // UTF-8 when the name is text; a name that is not (raw bytes on Linux, a
  // lone surrogate on Windows) comes through as invalid UTF-8.
  std::string name;
  EntryKind kind = EntryKind::other;
  // Size in bytes and last write time in whole Unix seconds, when the
  // listing gives them at no extra cost (Windows); facts is false otherwise.
  bool facts = false;
  std::int64_t size = 0, mod = 0;
};
// Calls `each` for every entry of the folder ("." and ".." left out), in
// the system's order, until it returns false. The entry passed is reused
// from call to call. A folder that cannot be read, or a listing that breaks
// off, is an error: never taken for an empty folder.
Error eachEntry(std::string_view folder, const std::function<bool(const DirEntry&)>& each);
// Every entry of the folder, in the system's order; none on failure.
inline Error listDirectory(std::string_view folder, std::vector<DirEntry>& out) {
  out.clear();
  Error e = eachEntry(folder, [&](const DirEntry& d) {
    out.push_back(d);
    return true;
  });
  if (e.failed()) out.clear();
  return e;
}
// Size and last write time (whole Unix seconds) of the regular file the path
// names itself; a link, folder or anything else in its place is an error.
Error fileFacts(std::string_view path, std::int64_t& size, std::int64_t& mod);
// Whether a name from a folder can be used in paths here: on Windows, not a
// device name such as CON or nul.txt and not ending in a dot or a space,
// which the system's path rules would change into another name.
bool addressableName(std::string_view name);

// Creates the folder and any missing parents with owner-only access (0700).
Error makeDirs(std::string_view path);
// True only when the query for the path reports exactly "does not exist";
// every other outcome (it exists, access denied, ...) counts as taken.
bool absent(std::string_view path);
// Renames within a volume and never replaces an existing target, even if one
// appears between the caller's check and the rename.
Error renameNoReplace(std::string_view from, std::string_view to);
// Writes the bytes to a new or emptied file readable by the owner only (0600),
// flushed to disk.
Error writePrivateFile(std::string_view path, std::string_view bytes);
// Renames, replacing the target if it exists (the last step of an atomic save).
Error replaceFile(std::string_view from, std::string_view to);
// Puts the folder's entries (names made, renamed or removed in it) on the
// disk itself, so that they outlive a power cut. Where the system keeps
// them lasting by itself (Windows, with write-through renames) it does nothing.
Error syncFolder(std::string_view path);
// Reads a whole regular file into out.
Error readFile(std::string_view path, std::string& out);
// Sends the process's standard error (the log) to this file, created 0600 and
// emptied. On failure the log stays where it was.
Error redirectLog(std::string_view path);

// A regular file open for reading at any offset, from several threads at
// once; closed when the object goes.
class ReadFile {
 public:
  // Opens a regular file without waiting on it: a pipe or device in the
  // file's place is refused, never waited on. So is a link ("it is a link"):
  // a symbolic link, or on Windows a junction or any reparse point that is
  // not a cloud-file placeholder; the folders above it may be links.
  static Error open(std::string_view path, std::unique_ptr<ReadFile>& file);
  // A file with no name, in memory, holding a copy of these bytes: what a
  // socket can be handed without copying (sendFile), where a string would be
  // copied into the socket by every send. Fails where the system has no such
  // file.
  static Error holding(std::string_view bytes, std::unique_ptr<ReadFile>& file);
  ~ReadFile();
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;

  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads up to n bytes at offset into buf; got is the count, 0 at the end.
  Error readAt(std::uint64_t offset, char* buf, std::size_t n, std::size_t& got) const;
  std::intptr_t handle() const { return handle_; }

 private:
  ReadFile(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}
  std::intptr_t handle_;
  std::uint64_t size_;
};

// ---- what setting a file aside needs ----

// Why the open file cannot be renamed out of its folder now; none when it
// can, as far as the system tells without moving it. `held`: another program
// has it open without letting it be moved (on Windows, a viewer or an office
// program that shares it for reading only). Asked before a file is filed, so
// that a file that could not leave its folder afterwards is never filed.
struct Unmovable {
  Error why;
  bool held = false;
  bool failed() const { return why.failed(); }
};
Unmovable whyUnmovable(std::string_view path, const ReadFile& file);

// ---- identity, real folders, removal without following links, appends ----

// One file's identity and the facts that change when it is written to: the
// volume and the file's number on it (device and inode here; volume serial
// number and file index on Windows), its size and its last write time.
struct FileIdentity {
  // index and indexHigh: the 128-bit file id where the file system has one
  // (ReFS), else the 64-bit number and 0.
  std::uint64_t volume = 0, index = 0, indexHigh = 0, size = 0;
  std::int64_t modified = 0;  // in the system's finest unit (nanoseconds here)
  bool operator==(const FileIdentity&) const = default;
};

// The identity of an open file.
Error identityOf(const ReadFile& file, FileIdentity& out);
// The identity of what the path names now, links followed (as opening does).
Error identityOf(std::string_view path, FileIdentity& out);

// True when the path names a folder itself: not a link to one, not a
// junction or other reparse point, and not anything else.
bool isRealFolder(std::string_view path);
// Deletes the folder and everything in it. A link met inside is removed
// itself, never what it names; a path that is not a real folder is refused
// and nothing is deleted.
Error removeTree(std::string_view path);
// Removes the one entry the path names itself: a file, a link (never what it
// names) or an empty folder. A folder with anything in it is refused.
Error removeEntry(std::string_view path);

// Appends the bytes to the file, made owner-only (0600) when new, in one
// write that is handed to the system before this returns: it survives the
// process being killed. With `toDisk` the bytes are on the disk itself when
// this returns (and a new file's name in its folder), so they survive a
// power cut or a crash of the system too.
Error appendPrivate(std::string_view path, std::string_view bytes, bool toDisk = false);

}  // namespace vintor::platform
