// Digests of file contents, taken apart from the code under test, to tell
// whether a document came through a move or an undo byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace vintor::test {

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace vintor::test
