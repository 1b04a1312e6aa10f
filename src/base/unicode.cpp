// Full Unicode lower-casing and strict UTF-8 checking. The standard library
// only lower-cases in the C locale's narrow sense, and names of documents
// come in every script, so the mapping is our own table, generated from the
// Unicode Character Database by tools/gen-lower-table.py.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode.h"

namespace vintor {

namespace {

struct LowerRun {
  char32_t first, last;
  int stride;
  int delta;
};

struct LowerMulti {
  char32_t cp;
  const char* utf8;
};

#include "base/unicode_lower_table.inc"

constexpr char32_t kNone = 0xFFFFFFFF;

// Decodes one well-formed UTF-8 sequence at s[i]: no overlong forms, no
// surrogates, nothing above U+10FFFF. Returns the code point and sets len,
// or kNone when the bytes there are not a well-formed sequence.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  std::size_t n;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return kNone;
  }
  if (i + n > s.size()) return kNone;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char b = byte(i + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return kNone;
    cp = (cp << 6) | (b & 0x3F);
  }
  len = n;
  return cp;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t lowerSingle(char32_t cp) {
  auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                             [](char32_t c, const LowerRun& r) { return c < r.first; });
  if (it == std::begin(kLowerRuns)) return cp;
  const LowerRun& r = *(it - 1);
  if (cp > r.last || (cp - r.first) % static_cast<char32_t>(r.stride) != 0) return cp;
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + r.delta);
}

void appendLower(char32_t cp, std::string& out) {
  for (const LowerMulti& m : kLowerMulti) {
    if (m.cp == cp) {
      out += m.utf8;
      return;
    }
  }
  encode(lowerSingle(cp), out);
}

}  // namespace

std::string lowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + ('a' - 'A')) : static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = decode(s, i, len);
    if (cp == kNone) {
      out += s[i];  // not UTF-8: keep the byte as it is
      ++i;
      continue;
    }
    appendLower(cp, out);
    i += len;
  }
  return out;
}

bool validUTF8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    if (decode(s, i, len) == kNone) return false;
    i += len;
  }
  return true;
}

std::string cutText(std::string_view s, std::size_t maxChars) {
  // A character starts at every byte that is not a continuation byte, so
  // the cut never leaves half a character (invalid bytes count as one each).
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars == maxChars) return std::string(s.substr(0, i)) + "\xE2\x80\xA6";  // …
    ++chars;
  }
  return std::string(s);
}

}  // namespace vintor
