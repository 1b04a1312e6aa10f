#include "base/json_writer.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace vintor {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Printable ASCII that goes out as it is.
constexpr bool plainASCII(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Whether eight bytes are all printable ASCII other than '"' and '\\', tested
// at once: most of the snapshot's text is names and paths of this kind, and
// a byte at a time the test cost as much as the rest of the snapshot. Each
// term sets a byte's high bit when that byte is below 0x20, or equals '"' or
// '\\' (a byte that is zero after the XOR), or is 0x80 or more; a borrow can
// mark a byte wrongly only above one that is truly marked, so the answer for
// the word as a whole is exact.
bool plainWord(const unsigned char* p) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  const std::uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
  const std::uint64_t marked = ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) |
                               ((backslash - ones) & ~backslash) | w;
  return (marked & highs) == 0;
}

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      constexpr char hex[] = "0123456789abcdef";
      char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(u, sizeof u);
    }
  }
}

bool continuation(unsigned char c, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
  return c >= lo && c <= hi;
}

// The multi-byte sequence that starts at p[0] (a byte of 0x80 or more).
// Returns its length when it is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), else 0 with `bad` set to the bytes that
// one replacement character stands for: the lead and the continuation bytes
// that fitted, at least one. The byte that broke the sequence is read again as
// the start of the next one; a sequence cut off by the end of the text is
// replaced whole.
std::size_t sequence(const unsigned char* p, std::size_t n, std::size_t& bad) {
  const unsigned char c = p[0];
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;       // overlong
    else if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;       // overlong
    else if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    bad = 1;  // a lone continuation byte, C0, C1 or F5..FF
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (k == n) {
      bad = n;
      return 0;
    }
    if (!(k == 1 ? continuation(p[k], lo, hi) : continuation(p[k]))) {
      bad = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    while (n - i >= 8 && plainWord(p + i)) i += 8;
    if (i == n) break;
    const unsigned char c = p[i];
    if (plainASCII(c)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t bad = 0;
      if (std::size_t len = sequence(p + i, n - i, bad)) {
        i += len;
        continue;
      }
      out.append(s.data() + run, i - run);
      out += kReplacement;
      i += bad;
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    appendEscape(out, c);
    run = ++i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

void appendJSONInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void appendJSONBool(std::string& out, bool v) { out += v ? "true" : "false"; }

void appendJSONNull(std::string& out) { out += "null"; }

JSONObjectWriter::JSONObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }

std::string& JSONObjectWriter::member(std::string_view key) {
  if (!first_) out_.push_back(',');
  first_ = false;
  appendJSONString(out_, key);
  out_.push_back(':');
  return out_;
}

JSONObjectWriter& JSONObjectWriter::text(std::string_view key, std::string_view v) {
  appendJSONString(member(key), v);
  return *this;
}

JSONObjectWriter& JSONObjectWriter::textIfAny(std::string_view key, std::string_view v) {
  if (!v.empty()) text(key, v);
  return *this;
}

JSONObjectWriter& JSONObjectWriter::integer(std::string_view key, std::int64_t v) {
  appendJSONInt(member(key), v);
  return *this;
}

JSONObjectWriter& JSONObjectWriter::boolean(std::string_view key, bool v) {
  appendJSONBool(member(key), v);
  return *this;
}

JSONObjectWriter& JSONObjectWriter::null(std::string_view key) {
  appendJSONNull(member(key));
  return *this;
}

void JSONObjectWriter::close() { out_.push_back('}'); }

}  // namespace vintor
