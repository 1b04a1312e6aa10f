// Lenient reading of the application's own JSON files. An editor that saves
// in the local code page, or a hand edit, can leave one odd byte in a file
// that is otherwise sound; the rest of the file must still be taken.
#pragma once

#include <string>
#include <string_view>

namespace vintor {

// The text with what keeps it from being read as JSON mended, leaving every
// sound part as it was: bytes that are not UTF-8 and lone surrogate escapes
// become U+FFFD, control characters inside strings are escaped, and numbers
// too large for any number type become null (a member that does not decode).
// `repaired` tells whether anything was changed.
std::string repairJSONText(std::string_view in, bool& repaired);

}  // namespace vintor
