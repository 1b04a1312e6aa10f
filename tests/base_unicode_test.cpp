// Lower-casing against Python's str.lower over every code point, and the
// strict UTF-8 check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "support/child.h"

namespace vintor {
namespace {

std::string utf8Of(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Runs a program (argument vector, no shell) and returns its standard
// output; false when it could not be started or did not exit with 0.
bool capture(const std::vector<std::string>& argv, std::string& out) {
  std::unique_ptr<test::Child> child;
  if (test::Child::start({.args = argv, .out = test::Stream::pipe}, child).failed()) return false;
  int status = -1;
  return child->readAll(out).ok() && child->wait(status).ok() && status == 0;
}

// Every code point alone, so the final-sigma rule never applies. Lines:
// "V <unicode version>", "M <cp hex> <utf-8 of lower hex>" where lower
// differs, "U <first hex> <last hex>" for runs of unassigned code points.
constexpr const char* kPython = R"PY(
import unicodedata
print("V", unicodedata.unidata_version)
run = None
for cp in range(0x110000):
    if 0xD800 <= cp <= 0xDFFF:
        continue
    c = chr(cp)
    lo = c.lower()
    if lo != c:
        print("M %X %s" % (cp, lo.encode("utf-8").hex()))
    if unicodedata.category(c) == "Cn":
        if run and run[1] == cp - 1:
            run[1] = cp
        else:
            if run:
                print("U %X %X" % tuple(run))
            run = [cp, cp]
if run:
    print("U %X %X" % tuple(run))
)PY";

struct Reference {
  std::string version;
  std::map<char32_t, std::string> lower;
  std::vector<std::pair<char32_t, char32_t>> unassigned;
  bool isUnassigned(char32_t cp) const {
    auto it = std::upper_bound(unassigned.begin(), unassigned.end(), std::make_pair(cp, char32_t(0x7FFFFFFF)));
    return it != unassigned.begin() && cp <= std::prev(it)->second;
  }
};

TEST(LowerText, MatchesPythonForEveryCodePoint) {
  std::string text;
  if (!capture({"python3", "-c", kPython}, text)) GTEST_SKIP() << "python3 is not available";
  Reference ref;
  std::istringstream in(text);
  std::string kind;
  while (in >> kind) {
    if (kind == "V") {
      in >> ref.version;
    } else if (kind == "M") {
      std::string cp, hex;
      in >> cp >> hex;
      ref.lower[char32_t(std::stoul(cp, nullptr, 16))] = fromHex(hex);
    } else if (kind == "U") {
      std::string a, b;
      in >> a >> b;
      ref.unassigned.emplace_back(char32_t(std::stoul(a, nullptr, 16)), char32_t(std::stoul(b, nullptr, 16)));
    }
  }
  ASSERT_GT(ref.lower.size(), 1000u) << "the reference looks incomplete";

  std::vector<char32_t> wrong, tolerated;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string alone = utf8Of(cp);
    auto it = ref.lower.find(cp);
    const std::string& expected = it == ref.lower.end() ? alone : it->second;
    if (lowerText(alone) == expected) continue;
    // Python's database may be older than the table: only code points it
    // does not know yet may differ.
    (ref.isUnassigned(cp) ? tolerated : wrong).push_back(cp);
  }
  std::ostringstream msg;
  for (std::size_t i = 0; i < wrong.size() && i < 20; ++i) msg << std::hex << "U+" << unsigned(wrong[i]) << " ";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " code points differ from Python " << ref.version
                             << ": " << msg.str();
  std::ostringstream tol;
  for (char32_t cp : tolerated) tol << std::hex << "U+" << unsigned(cp) << " ";
  std::printf("Python's Unicode %s; %zu code points differ only where Python has them unassigned: %s\n",
              ref.version.c_str(), tolerated.size(), tol.str().c_str());
}

TEST(LowerText, TextsAndBytesThatAreNotUTF8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Invoice-2024_Q1.PDF", "invoice-2024_q1.pdf"},
      {"\xC3\x84RGER \xC3\x89T\xC3\x89", "\xC3\xA4rger \xC3\xa9t\xC3\xa9"},                // ÄRGER ÉTÉ
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                                             // İ -> i + dot above
      {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1"},  // ΣΟΦΙΑ, no final form
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                                            // Deseret, 4 bytes
      {"A\xFF" "B", "a\xFF" "b"},
      {"\xC3", "\xC3"},                                                                   // cut short
      {"\xC3" "A", "\xC3" "a"},
      {"\xC0\x81" "Z", "\xC0\x81" "z"},                                                   // overlong
      {"\xED\xA0\x80", "\xED\xA0\x80"},                                                   // surrogate
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},                                           // above U+10FFFF
      {"\x80\xC3\x84", "\x80\xC3\xA4"},
  };
  for (const auto& c : cases) EXPECT_EQ(lowerText(c.in), c.out) << c.in;
}

TEST(ValidUTF8, StrictRules) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {std::string("nul\0inside", 10), true},
      {"\xC3\xA9", true},
      {"\xED\x9F\xBF", true},          // U+D7FF
      {"\xEE\x80\x80", true},          // U+E000
      {"\xEF\xBF\xBF", true},          // U+FFFF
      {"\xF0\x90\x80\x80", true},      // U+10000
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {"\x80", false},                 // lone continuation
      {"\xC3", false},                 // cut short
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xC3\x28", false},             // bad continuation
      {"\xC0\x80", false},             // overlong NUL
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},         // overlong three bytes
      {"\xF0\x8F\xBF\xBF", false},     // overlong four bytes
      {"\xED\xA0\x80", false},         // U+D800
      {"\xED\xBF\xBF", false},         // U+DFFF
      {"\xF4\x90\x80\x80", false},     // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xFE", false},
      {"\xFF", false},
      {"ok \xC3\xA9 then \xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validUTF8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(ValidUTF8, EveryScalarValueEncodedIsValid) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    ASSERT_TRUE(validUTF8(utf8Of(cp))) << std::hex << unsigned(cp);
  }
}

TEST(CutText, KeepsWholeCharacters) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc" + ellipsis},
      {"", 0, ""},
      {"a", 0, ellipsis},
      // two-, three- and four-byte characters count as one each
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x", 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + ellipsis},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC" + ellipsis},
  };
  for (const auto& c : cases) EXPECT_EQ(cutText(c.in, c.max), c.out) << c.in << " " << c.max;
}

}  // namespace
}  // namespace vintor
