// The direct JSON writer gives the very bytes of dumpCompact, for any text,
// valid UTF-8 or not, and never throws.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_writer.h"

namespace vintor {
namespace {

std::string viaTree(const std::string& s) { return dumpCompact(ojson(s)); }

std::string viaWriter(std::string_view s) {
  std::string out;
  appendJSONString(out, s);
  return out;
}

std::string hexOf(std::string_view s) {
  std::string h;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x ", c);
    h += b;
  }
  return h;
}

TEST(JSONWriter, StringsAsDumpCompactWritesThem) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;  // the writer's bytes, spelt out where they say something
  } cases[] = {
      {"empty", "", R"("")"},
      {"plain", "Invoice 12.pdf", R"("Invoice 12.pdf")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other control bytes", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"DEL stays", "\x7f", "\"\x7f\""},
      {"slash stays", "a/b", R"("a/b")"},
      {"two-byte", "März", "\"März\""},
      {"three-byte", "₹ 500", "\"₹ 500\""},
      {"four-byte", "\xF0\x9F\x93\x84", "\"\xF0\x9F\x93\x84\""},
      {"U+2028 and U+2029 stay", "\xE2\x80\xA8\xE2\x80\xA9", "\"\xE2\x80\xA8\xE2\x80\xA9\""},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
      {"lone continuation", "a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"0xFF", "\xFF", "\"\xEF\xBF\xBD\""},
      {"0xFE 0xFF", "\xFE\xFF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"truncated at the end", "ab\xE2\x82", "\"ab\xEF\xBF\xBD\""},
      {"lead alone at the end", "ab\xF0", "\"ab\xEF\xBF\xBD\""},
      {"truncated before ASCII", "\xE2\x82z", "\"\xEF\xBF\xBDz\""},
      {"truncated before a quote", "\xE2\x82\"", "\"\xEF\xBF\xBD\\\"\""},
      {"truncated before a valid sequence", "\xE2\x82\xC3\xA4", "\"\xEF\xBF\xBD\xC3\xA4\""},
      {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong three-byte", "\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong four-byte", "\xF0\x80\x80\xAF", ""},
      {"surrogate encoded", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate pair encoded", "\xED\xA0\xBD\xED\xB3\x84", ""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", ""},
      {"control byte inside a sequence", "\xE2\x0A", "\"\xEF\xBF\xBD\\n\""},
      {"mixed", "R\xC3\xA9sum\xE9 \"x\"\t\xF0\x9F", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string want;
    ASSERT_NO_THROW(want = viaTree(c.text));
    EXPECT_EQ(viaWriter(c.text), want) << "writer " << hexOf(viaWriter(c.text)) << "\ntree   " << hexOf(want);
    if (!c.expected.empty()) {
      EXPECT_EQ(want, c.expected) << hexOf(want);
    }
  }
}

// Every text of up to three bytes drawn from the bytes where the UTF-8 rules
// change, and every two-byte text: the writer agrees with dumpCompact on all.
TEST(JSONWriter, AgreesWithDumpCompactOnEveryShortText) {
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      std::string s{char(a), char(b)};
      ASSERT_EQ(viaWriter(s), viaTree(s)) << hexOf(s);
    }
  const unsigned char edges[] = {0x00, 0x1F, 0x22, 0x41, 0x5C, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1,
                                 0xF3, 0xF4, 0xF5, 0xFF};
  std::string s(4, '\0');
  for (auto a : edges)
    for (auto b : edges)
      for (auto c : edges)
        for (auto d : edges) {
          s[0] = char(a), s[1] = char(b), s[2] = char(c), s[3] = char(d);
          ASSERT_EQ(viaWriter(s), viaTree(s)) << hexOf(s);
        }
}

// Long plain text is looked at eight bytes at a time: any byte value at any
// place in it, and sequences that straddle two such words, must come out as
// they do a byte at a time.
TEST(JSONWriter, AgreesWithDumpCompactAnywhereInLongText) {
  const std::string plain = "Ankit Traders 2024.pdf";  // longer than two words
  for (std::size_t at = 0; at < plain.size(); ++at)
    for (int b = 0; b < 256; ++b) {
      std::string s = plain;
      s[at] = char(b);
      ASSERT_EQ(viaWriter(s), viaTree(s)) << hexOf(s);
    }
  const std::string pieces[] = {"\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x93\x84", "\xE2\x82", "\xED\xA0\x80",
                                "\\\"",     "\r\n",         "\x7F\x80"};
  for (const auto& piece : pieces)
    for (std::size_t at = 0; at + piece.size() <= plain.size(); ++at) {
      std::string s = plain;
      s.replace(at, piece.size(), piece);
      ASSERT_EQ(viaWriter(s), viaTree(s)) << hexOf(s);
      ASSERT_EQ(viaWriter(s + s), viaTree(s + s)) << hexOf(s + s);
    }
}

TEST(JSONWriter, NumbersBooleansNull) {
  const std::int64_t numbers[] = {0, 1, -1, 5'000'000'000, INT64_MAX, INT64_MIN};
  for (auto n : numbers) {
    std::string out;
    appendJSONInt(out, n);
    EXPECT_EQ(out, dumpCompact(ojson(n)));
  }
  std::string out;
  appendJSONBool(out, true);
  out += ' ';
  appendJSONBool(out, false);
  out += ' ';
  appendJSONNull(out);
  EXPECT_EQ(out, "true false null");
}

TEST(JSONWriter, ObjectsWithCommasOnlyBetweenMembers) {
  std::string out = "x";  // appends, never replaces
  JSONObjectWriter(out).close();
  EXPECT_EQ(out, "x{}");

  out.clear();
  JSONObjectWriter o(out);
  o.textIfAny("gone", "").text("a", "1").textIfAny("b", "2").integer("n", -3).boolean("t", true).null("z");
  std::string& v = o.member("raw");
  v += "[1]";
  o.textIfAny("gone", "");
  o.close();
  EXPECT_EQ(out, R"({"a":"1","b":"2","n":-3,"t":true,"z":null,"raw":[1]})");

  out.clear();
  JSONObjectWriter k(out);
  k.text("we\"ird", "v").close();
  EXPECT_EQ(out, R"({"we\"ird":"v"})");
}

}  // namespace
}  // namespace vintor
