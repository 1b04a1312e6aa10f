// Pieces shared by the POSIX files of this folder, and reachable from the
// platform tests: the rename fallback only runs on file systems without an
// atomic no-replace rename, which the test machine may not have.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vintor::platform::posix_detail {

// The failure for an errno value, worded by the system.
Error sysError(int e);

// An XDG base folder: the variable when it holds an absolute path, else the
// given folder below $HOME; "" without either.
std::string xdgBase(const char* var, std::string_view belowHome);

// Renames without replacing the target; 0 or the errno of the failing step.
int renameNoReplaceErrno(const std::string& from, const std::string& to);

// Moves `from` to `to` without ever replacing `to`, for file systems where
// renameat2(RENAME_NOREPLACE) is refused. Files go by link + unlink; folders
// claim the target name with mkdir and then rename onto that empty folder.
// Returns 0 or the errno of the failing step; `from` stays in place on failure.
int renameByClaim(std::string_view from, std::string_view to);

}  // namespace vintor::platform::posix_detail
