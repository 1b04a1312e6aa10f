// RFC 3339 dates and times, as the service writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vintor {

// An RFC 3339 date and time ("2026-12-01T10:00:00Z", fractional seconds and a
// numeric offset accepted) as whole seconds since the Unix epoch, fractions
// dropped; nullopt when the text is not one.
std::optional<std::int64_t> parseRFC3339(std::string_view s);

}  // namespace vintor
