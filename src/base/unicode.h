// Unicode text helpers: full lower-casing and strict UTF-8 checking.
#pragma once

#include <string>
#include <string_view>

namespace vintor {

// Full Unicode lower-casing of UTF-8 text (invalid bytes pass through).
std::string lowerText(std::string_view s);
// True when the text is valid UTF-8.
bool validUTF8(std::string_view s);

}  // namespace vintor
