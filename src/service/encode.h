// Small text encoders and the service's time format, shared by the scan and
// move jobs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/rfc3339.h"  // the service's time format

namespace vintor {

// One URL path segment (RFC 3986): letters, digits and - _ . ~ $ & + : = @
// stay; every other byte becomes %XX with upper-case digits.
std::string pathSegmentEscape(std::string_view s);

// Form encoding of a query value or key: letters, digits and - _ . ~ stay, a
// space becomes "+", every other byte becomes %XX with upper-case digits.
std::string formEscape(std::string_view s);

// Whether an id the service gave (a run's, a received file's) can stand as
// one segment of a service path as it is: not empty, not "." or "..", and
// without "/", "\\", "?", "#", "%" or control characters, any of which would
// make the path name something else than that id.
bool usablePathID(std::string_view id);


// Seconds of 0001-01-01T00:00:00Z: the time of a received file whose
// creation time is missing or unreadable.
inline constexpr std::int64_t kZeroTime = -62135596800;

}  // namespace vintor
