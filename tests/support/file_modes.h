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

}  // namespace vintor::test
