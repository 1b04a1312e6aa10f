// What the backups and their records rely on in the file system: what
// tells one file from another (a file is set aside only while its path still
// names the file that was sent), folders reached without following links
// (the backup folders are used and deleted only as real folders, never
// through a link; on Windows a junction or any other reparse point), and
// appends that outlive the process (the record of a running move).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace vintor::platform {

class ReadFile;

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
