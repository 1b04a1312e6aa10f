// File modes and special files, for tests that check what the code under
// test made or that put a pipe where a file should be. Queries answer plain
// values; what can fail returns an Error, empty on success, as in src/platform.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace vintor::test {

// The permission bits of a path (following a link), setuid, setgid and
// sticky included (07777); -1 when it cannot be read.
int modeOf(const std::filesystem::path& path);
// Makes a named pipe, readable and writable by the owner only.
Error makeFifo(const std::string& path);
// Locks the file or folder against every change (the immutable flag, which
// binds root too), or lifts the lock. Fails where the file system or the
// user's rights do not allow it: a test then has nothing to show.
Error lockAgainstChanges(const std::filesystem::path& path, bool locked);
// Lifts the lock when it goes, so a failed test leaves no folder that its
// clean-up cannot remove.
struct ChangeLock {
  std::filesystem::path path;
  Error made;
  explicit ChangeLock(std::filesystem::path p) : path(std::move(p)), made(lockAgainstChanges(path, true)) {}
  ~ChangeLock() {
    if (made.ok()) (void)lockAgainstChanges(path, false);
  }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;
};

}  // namespace vintor::test
