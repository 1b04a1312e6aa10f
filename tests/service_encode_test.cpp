/*
 * Checks how text is escaped for URL paths and for forms, which ids may stand as a path segment,
 * and how RFC 3339 times are read into Unix seconds. Each test runs a table of inputs against
 * exact results or a plain yes or no, and a failing row prints its input. The tests share no state
 * and can run in any order.
 */
#include "service/encode.h"

#include <gtest/gtest.h>

namespace vintor {
namespace {

struct EscapeCase {
  std::string in, segment, form;
};

TEST(Encode, PathSegmentAndForm) {
  // The two forms differ on the space, %20 against +, and on $&+:=@, which a path segment keeps.
  // The row with a zero byte needs its explicit length of 3, or the text would end before it.
  const EscapeCase cases[] = {
      {"", "", ""},
      {"Invoice-2024_v1.~pdf", "Invoice-2024_v1.~pdf", "Invoice-2024_v1.~pdf"},
      {"a b", "a%20b", "a+b"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {"/;,?#%", "%2F%3B%2C%3F%23%25", "%2F%3B%2C%3F%23%25"},
      {"\"'<>[]\\", "%22%27%3C%3E%5B%5D%5C", "%22%27%3C%3E%5B%5D%5C"},
      // each byte of a non-ASCII letter, upper-case hex
      {"Müller é.pdf", "M%C3%BCller%20%C3%A9.pdf", "M%C3%BCller+%C3%A9.pdf"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF", "%00%7F%FF"},
      {"C:\\Docs\\a.pdf", "C:%5CDocs%5Ca.pdf", "C%3A%5CDocs%5Ca.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathSegmentEscape(c.in), c.segment) << c.in;
    EXPECT_EQ(formEscape(c.in), c.form) << c.in;
  }
}

TEST(Encode, UsablePathID) {
  for (const char* id : {"f1", "run-2026.12.01_7", "a b", "...", "..x", "~$x", "\xC3\xA9"})
    EXPECT_TRUE(usablePathID(id)) << id;
  // Only the exact names "." and ".." are refused as dots, so "..." passes above. "%2e%2e" is
  // refused too, as it decodes to "..".
  for (const char* id : {"", ".", "..", "a/b", "a\\b", "c?x=1", "c#y", "%2e%2e", "a\tb", "a\x7f", "\x1b"})
    EXPECT_FALSE(usablePathID(id)) << id;
  // The length keeps the zero byte inside the view; a bare literal would stop at "a".
  EXPECT_FALSE(usablePathID(std::string_view("a\0b", 3)));
}

TEST(Encode, RFC3339Accepted) {
  // Offsets are taken off to reach UTC: 15:30 at +05:30 is 10:00Z. Fractions of a second are
  // dropped.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-01T10:00:00Z", 1796119200},
      {"2026-12-01T10:00:00.123456789Z", 1796119200},
      {"2026-12-01T15:30:00+05:30", 1796119200},
      {"2026-12-01T05:00:00-05:00", 1796119200},
      {"2026-12-01t10:00:00z", 1796119200},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"0001-01-01T00:00:00Z", kZeroTime},
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const auto& [text, want] : cases) {
    // The result is asserted before it is dereferenced, since a refused text gives no value.
    auto got = parseRFC3339(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(Encode, RFC3339Refused) {
  const char* cases[] = {
      "",
      "yesterday",
      "2026-12-01",                 // no time
      "2026-12-01T10:00:00",        // no zone
      "2026-12-01 10:00:00Z",       // space for T
      "2026-12-01T10:00Z",          // no seconds
      "2026-12-01T10:00:00.Z",      // empty fraction
      "2026-13-01T10:00:00Z",       // month
      "2026-00-01T10:00:00Z",
      "2025-02-29T10:00:00Z",       // not a leap year
      "2026-04-31T10:00:00Z",
      "2026-12-01T24:00:00Z",
      "2026-12-01T10:60:00Z",
      "2026-12-01T10:00:60Z",
      "2026-12-01T10:00:00+0530",   // offset without colon
      "2026-12-01T10:00:00+24:00",
      "2026-12-01T10:00:00Zjunk",
      "26-12-01T10:00:00Z",
      "2026-1-01T10:00:00Z",
  };
  for (const char* text : cases) EXPECT_FALSE(parseRFC3339(text)) << text;
}

}  // namespace
}  // namespace vintor
