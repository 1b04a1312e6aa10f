// The HTTP date parser (three forms) and the service's RFC 3339 parser: no
// text makes either misbehave, and a date read back from our own form is the
// same second.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "http/server.h"
#include "service/encode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto t = vintor::http::parseHttpDate(text)) {
    std::string again = vintor::http::httpDate(*t);
    auto back = vintor::http::parseHttpDate(again);
    FUZZ_EXPECT(back && *back == *t, again);
  }
  if (auto t = vintor::parseRFC3339(text)) {
    // Years 0000-9999 with an offset of under a day.
    FUZZ_EXPECT(*t >= -62167219200 - 86400 && *t <= 253402300799 + 86400, text);
  }
  return 0;
}
