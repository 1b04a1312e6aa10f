// Percent-decoding of request targets: the path and the query parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vintor::http::detail {

// Undoes %XX escapes (and "+" as a space when plusIsSpace); nullopt when an
// escape is broken ("%", "%4", "%zz").
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// The path part of a target: everything before the first "?".
std::string_view targetPath(std::string_view target);
// The query part of a target: everything after the first "?" ("" when none).
std::string_view targetQuery(std::string_view target);

// name=value pairs of a query in order, decoded; a pair with a broken escape is
// left out, as if it had not been sent.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);

}  // namespace vintor::http::detail
