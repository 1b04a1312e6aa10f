// Pieces of the POSIX layer that are reachable from tests although callers
// go through platform.h: the rename fallback only runs on file systems
// without an atomic no-replace rename, which the test machine may not have.
#pragma once

#include <string_view>

namespace vintor::platform::posix_detail {

// Moves `from` to `to` without ever replacing `to`, for file systems where
// renameat2(RENAME_NOREPLACE) is refused. Files go by link + unlink; folders
// claim the target name with mkdir and then rename onto that empty folder.
// Returns 0 or the errno of the failing step; `from` stays in place on failure.
int renameByClaim(std::string_view from, std::string_view to);

}  // namespace vintor::platform::posix_detail
