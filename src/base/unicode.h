// Unicode text helpers: full lower-casing, strict UTF-8 checking and cutting
// a text at a character boundary.
#pragma once

#include <string>
#include <string_view>

namespace vintor {

// Full Unicode lower-casing of UTF-8 text (invalid bytes pass through).
std::string lowerText(std::string_view s);
// True when the text is valid UTF-8.
bool validUTF8(std::string_view s);
// The text whole when it has at most maxChars characters; else its first
// maxChars characters followed by "…", never splitting a character.
std::string cutText(std::string_view s, std::size_t maxChars);

}  // namespace vintor
