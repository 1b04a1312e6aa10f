// For tests only: the environment setting VINTOR_ORGANIZER_TEST_KILL_AT
// "step:n" ends the process at once, with nothing flushed or unwound, as a
// kill would, the n-th time the program reaches that step. It lets a test
// stop a move or an undo at each of its steps instead of at moments that
// depend on timing. Unset (always, outside tests) it costs one comparison.
#pragma once

#include <string_view>

namespace vintor {

void testPoint(std::string_view step);

}  // namespace vintor
