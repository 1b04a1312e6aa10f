#include "store/lenient.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vintor {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at s[i] (no overlong forms, no
// surrogates, nothing above U+10FFFF); 0 when there is none.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = at(i);
  if (b < 0x80) return 1;
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  if (n == 0 || b > 0xF4 || i + n > s.size()) return 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b == 0xE0) lo = 0xA0;
  if (b == 0xED) hi = 0x9F;
  if (b == 0xF0) lo = 0x90;
  if (b == 0xF4) hi = 0x8F;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  return n;
}

int hexValue(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool numberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The number at in[i], outside strings: one too large for any number type
// becomes null. Gives where the text after it begins.
std::size_t mendNumber(std::string_view in, std::size_t i, std::string& out, bool& repaired) {
  std::size_t end = i;
  while (end < in.size() && numberChar(in[end])) ++end;
  std::string token(in.substr(i, end - i));
  if (std::isinf(std::strtod(token.c_str(), nullptr))) {
    out += "null";
    repaired = true;
  } else {
    out += token;
  }
  return end;
}

// The \u escape at in[i]: a surrogate pair stays, a lone surrogate becomes
// U+FFFD, and a malformed escape stays for the reader to refuse.
std::size_t mendUnicodeEscape(std::string_view in, std::size_t i, std::string& out, bool& repaired) {
  int v = hexValue(in, i + 2);
  bool high = v >= 0xD800 && v <= 0xDBFF, low = v >= 0xDC00 && v <= 0xDFFF;
  if (high && i + 12 <= in.size() && in[i + 6] == '\\' && in[i + 7] == 'u') {
    int w = hexValue(in, i + 8);
    if (w >= 0xDC00 && w <= 0xDFFF) {
      out.append(in.substr(i, 12));
      return i + 12;
    }
  }
  if (high || low) {
    out += "\\ufffd";
    repaired = true;
    return i + 6;
  }
  out.append(in.substr(i, 2));
  return i + 2;
}

// One character of a string's content at in[i] (not its closing quote):
// control characters escaped, bytes that are not UTF-8 made U+FFFD. Gives
// where the next one begins.
std::size_t mendStringChar(std::string_view in, std::size_t i, std::string& out, bool& repaired) {
  const char c = in[i];
  if (c == '\\' && i + 1 < in.size()) {
    if (in[i + 1] == 'u') return mendUnicodeEscape(in, i, out, repaired);
    out.append(in.substr(i, 2));
    return i + 2;
  }
  if (auto byte = static_cast<unsigned char>(c); byte < 0x20) {
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\u%04x", byte);
    out += esc;
    repaired = true;
    return i + 1;
  }
  if (std::size_t n = utf8Length(in, i)) {
    out.append(in.substr(i, n));
    return i + n;
  }
  out += kReplacement;
  repaired = true;
  return i + 1;
}

}  // namespace

std::string repairJSONText(std::string_view in, bool& repaired) {
  repaired = false;
  std::string out;
  out.reserve(in.size());
  bool inString = false;
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (inString && c != '"') {
      i = mendStringChar(in, i, out, repaired);
    } else if (!inString && (c == '-' || (c >= '0' && c <= '9'))) {
      i = mendNumber(in, i, out, repaired);
    } else {
      if (c == '"') inString = !inString;
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace vintor
