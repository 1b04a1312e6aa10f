// The path-segment and form encoders and the server's percent decoding:
// an encoded text holds only the characters its grammar keeps, decodes back
// to the bytes it came from, and a query built from encoded pairs reads back
// as those pairs.
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.h"
#include "http/url.h"
#include "service/encode.h"

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

bool hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Every % starts an escape of two upper-case digits; every other byte passes `kept`.
template <class Kept>
void checkShape(std::string_view encoded, Kept kept) {
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    auto c = static_cast<unsigned char>(encoded[i]);
    if (c == '%') {
      FUZZ_EXPECT(i + 2 < encoded.size() && hex(encoded[i + 1]) && hex(encoded[i + 2]), encoded);
      i += 2;
    } else {
      FUZZ_EXPECT(kept(c), encoded);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vintor;
  FuzzedDataProvider in(data, size);
  std::string a = in.ConsumeRandomLengthString(500);
  std::string b = in.ConsumeRemainingBytesAsString();

  std::string seg = pathSegmentEscape(a);
  checkShape(seg, [](unsigned char c) {
    return unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
  });
  FUZZ_EXPECT(seg.find('/') == std::string::npos && seg.find('?') == std::string::npos, seg);
  auto back = http::detail::percentDecode(seg, false);
  FUZZ_EXPECT(back && *back == a, seg);

  std::string fa = formEscape(a), fb = formEscape(b);
  checkShape(fa, [](unsigned char c) { return unreserved(c) || c == '+'; });
  auto formBack = http::detail::percentDecode(fa, true);
  FUZZ_EXPECT(formBack && *formBack == a, fa);
  if (!a.empty()) {
    auto pairs = http::detail::parseQuery(fa + "=" + fb + "&" + fb + "=" + fa);
    FUZZ_EXPECT(pairs.size() == 2, fa);
    FUZZ_EXPECT(pairs[0].first == a && pairs[0].second == b, fa);
    FUZZ_EXPECT(pairs[1].first == b && pairs[1].second == a, fa);
  }

  // Decoding arbitrary text never fails in any other way than nullopt.
  (void)http::detail::percentDecode(b, false);
  (void)http::detail::parseQuery(b);
  return 0;
}
