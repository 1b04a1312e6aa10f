// JSON text written straight into a string, for answers too large to build
// as a tree first (the state snapshot). The bytes are the ones dumpCompact
// gives for the same values: the same escapes, and each invalid UTF-8
// sequence replaced by U+FFFD in the same places, so nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vintor {

// A quoted string: '"', '\\' and control characters escaped (the short forms
// \b \t \n \f \r where JSON has them, else \u00xx); all other text as UTF-8.
void appendJSONString(std::string& out, std::string_view s);
void appendJSONInt(std::string& out, std::int64_t v);
void appendJSONBool(std::string& out, bool v);
void appendJSONNull(std::string& out);

// One object's members in the order they are added, with the commas between
// them; the closing brace is written by close().
class JSONObjectWriter {
 public:
  explicit JSONObjectWriter(std::string& out);

  JSONObjectWriter& text(std::string_view key, std::string_view v);
  // Leaves the member out when the text is empty.
  JSONObjectWriter& textIfAny(std::string_view key, std::string_view v);
  JSONObjectWriter& integer(std::string_view key, std::int64_t v);
  JSONObjectWriter& boolean(std::string_view key, bool v);
  JSONObjectWriter& null(std::string_view key);
  // Writes the key; the caller then appends exactly one JSON value to the
  // returned string.
  std::string& member(std::string_view key);
  void close();

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace vintor
