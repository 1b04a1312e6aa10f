// Lexical path rules: one table per rule and per rule set.
#include "base/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace vintor {
namespace {

struct Case {
  std::string in;
  std::string want;
};

struct JoinCase {
  std::string dir;
  std::string name;
  std::string want;
};

TEST(WinPath, Clean) {
  const Case cases[] = {
      {"C:/Users/Ann/", "C:\\Users\\Ann"},
      {"C:\\Users\\Ann\\..\\Bob", "C:\\Users\\Bob"},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"C:\\\\Users\\\\\\Ann", "C:\\Users\\Ann"},
      {"C:\\.\\Users\\.\\Ann\\.", "C:\\Users\\Ann"},
      {"C:\\Users\\Ann\\Docs\\..\\..", "C:\\Users"},
      {"C:\\..", "C:\\"},  // ".." at a root stays at the root
      {"C:\\..\\..\\Windows", "C:\\Windows"},
      {"D:\\a\\b\\..\\..\\..\\c", "D:\\c"},
      {"c:\\users", "c:\\users"},  // letter case is kept
      {"C:", "C:."},
      {"C:Docs\\..\\..\\x", "C:..\\x"},  // drive-relative: ".." with nothing to take is kept
      {"\\Users\\Ann\\", "\\Users\\Ann"},
      {"Users/Ann", "Users\\Ann"},
      {"..\\a", "..\\a"},
      {"a\\..", "."},
      {"", "."},
      {"C:\\Users\\Änne\\Belege 2024", "C:\\Users\\Änne\\Belege 2024"},
      {"C:\\a..b\\.c\\..d", "C:\\a..b\\.c\\..d"},  // dots inside names are names
      // A share is a root of its own: its leading "\\" stays, ".." stops at it.
      {"\\\\fileserver\\docs\\Clients", "\\\\fileserver\\docs\\Clients"},
      {"//fileserver/docs/Clients/", "\\\\fileserver\\docs\\Clients"},
      {"\\\\fileserver\\docs\\", "\\\\fileserver\\docs"},
      {"\\\\fileserver\\\\docs\\\\Clients", "\\\\fileserver\\docs\\Clients"},
      {"\\\\fileserver\\docs\\..\\..\\x", "\\\\fileserver\\docs\\x"},
      {"\\\\fileserver\\docs\\a\\.\\b\\..", "\\\\fileserver\\docs\\a"},
      {"\\\\fileserver", "\\\\fileserver"},
      {"\\\\fileserver\\..\\x", "\\\\fileserver\\x"},  // ".." is no share name
      {"\\\\", "\\"},
      {"\\\\\\x", "\\x"},  // three separators name no server
      // The long forms keep their prefix.
      {"\\\\?\\C:\\Users\\..\\Docs\\", "\\\\?\\C:\\Docs"},
      {"\\\\?\\C:", "\\\\?\\C:\\"},
      {"\\\\?\\C:\\..", "\\\\?\\C:\\"},
      {"\\\\?\\UNC\\fileserver\\docs\\..\\..\\Clients", "\\\\?\\UNC\\fileserver\\docs\\Clients"},
      {"\\\\?\\UNC\\fileserver\\docs\\", "\\\\?\\UNC\\fileserver\\docs"},
      {"\\\\?\\Volume{1b3c}\\Docs", "\\\\?\\Volume{1b3c}\\Docs"},
  };
  for (const auto& c : cases) EXPECT_EQ(winpath::clean(c.in), c.want) << "clean(" << c.in << ")";
}

TEST(WinPath, Join) {
  const JoinCase cases[] = {
      {"C:\\", "Users", "C:\\Users"},
      {"C:\\Users", "Ann", "C:\\Users\\Ann"},
      {"C:\\Users\\", "Ann", "C:\\Users\\Ann"},
      {"C:/Users", "Ann/Docs", "C:\\Users\\Ann\\Docs"},
      {"C:\\Users\\Ann", "..", "C:\\Users"},
      {"C:\\Docs", ".pellaro-moved", "C:\\Docs\\.pellaro-moved"},
      {"C:\\Docs", "Invoice (2).pdf", "C:\\Docs\\Invoice (2).pdf"},
      {"\\\\fileserver\\docs", "Clients", "\\\\fileserver\\docs\\Clients"},
      {"\\\\fileserver\\docs\\", "Clients\\Ann", "\\\\fileserver\\docs\\Clients\\Ann"},
      {"\\\\fileserver\\docs", "..", "\\\\fileserver\\docs"},
      {"\\\\server\\profiles\\ann", "Vintor", "\\\\server\\profiles\\ann\\Vintor"},
      {"\\\\?\\C:\\", "Docs", "\\\\?\\C:\\Docs"},
      {"\\\\?\\UNC\\fileserver\\docs", "Clients", "\\\\?\\UNC\\fileserver\\docs\\Clients"},
      {"C:\\", "", "C:\\"},
      {"", "Docs", "Docs"},
      {"", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(winpath::join(c.dir, c.name), c.want) << "join(" << c.dir << ", " << c.name << ")";
}

TEST(WinPath, Parent) {
  const Case cases[] = {
      {"C:\\Users", "C:\\"},
      {"C:\\Users\\Ann", "C:\\Users"},
      {"C:/Users/Ann/", "C:\\Users"},
      {"C:\\Users\\Ann\\..\\Bob", "C:\\Users"},
      {"C:\\", ""},
      {"C:/", ""},
      {"C:\\..", ""},
      {"D:\\Docs\\2024\\", "D:\\Docs"},
      {"\\Users", "\\"},
      {"\\", ""},
      {"Docs\\2024", "Docs"},
      {"Docs", "."},
      {".", ""},
      // The folder browser climbs to the share and no further.
      {"\\\\fileserver\\docs\\Clients\\Ann", "\\\\fileserver\\docs\\Clients"},
      {"\\\\fileserver\\docs\\Clients", "\\\\fileserver\\docs"},
      {"//fileserver/docs/Clients/", "\\\\fileserver\\docs"},
      {"\\\\fileserver\\docs", ""},
      {"\\\\fileserver\\docs\\", ""},
      {"\\\\fileserver", ""},
      {"\\\\?\\C:\\Docs", "\\\\?\\C:\\"},
      {"\\\\?\\C:\\", ""},
      {"\\\\?\\UNC\\fileserver\\docs\\Clients", "\\\\?\\UNC\\fileserver\\docs"},
      {"\\\\?\\UNC\\fileserver\\docs", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(winpath::parent(c.in), c.want) << "parent(" << c.in << ")";
}

// makeDirs starts below this: nothing of a root is a folder to make.
TEST(WinPath, RootLength) {
  const struct {
    std::string in;
    std::size_t want;
  } cases[] = {
      {"C:\\Users\\Ann", 3},
      {"C:\\", 3},
      {"C:Docs", 2},
      {"\\Users", 1},
      {"Docs\\2024", 0},
      {"", 0},
      {"\\\\fileserver\\docs\\Clients", 18},
      {"\\\\fileserver\\docs", 17},
      {"\\\\?\\C:\\Docs", 7},
      {"\\\\?\\UNC\\fileserver\\docs\\Clients", 24},
  };
  for (const auto& c : cases) EXPECT_EQ(winpath::rootLength(c.in), c.want) << "rootLength(" << c.in << ")";
}

TEST(PosixPath, Clean) {
  const Case cases[] = {
      {"/a//b/./c/../", "/a/b"},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../../etc", "/etc"},
      {"/home/ann/", "/home/ann"},
      {"/home/ann/Docs/../..", "/home"},
      {"a/b", "a/b"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"./a/./b/", "a/b"},
      {"a/..", "."},
      {".", "."},
      {"", "."},
      {"/home/ann/Ärger Belege", "/home/ann/Ärger Belege"},
      {"/a\\b", "/a\\b"},  // a backslash is part of a name here
      {"/a..b/...", "/a..b/..."},
  };
  for (const auto& c : cases) EXPECT_EQ(posixpath::clean(c.in), c.want) << "clean(" << c.in << ")";
}

TEST(PosixPath, Join) {
  const JoinCase cases[] = {
      {"/", "home", "/home"},
      {"/home/ann", "Docs", "/home/ann/Docs"},
      {"/home/ann/", "Docs/", "/home/ann/Docs"},
      {"/home/ann", "../bob", "/home/bob"},
      {"/docs", ".pellaro-moved", "/docs/.pellaro-moved"},
      {"rel", "x", "rel/x"},
      {"/", "", "/"},
      {"", "x", "x"},
      {"", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(posixpath::join(c.dir, c.name), c.want) << "join(" << c.dir << ", " << c.name << ")";
}

TEST(PosixPath, Parent) {
  const Case cases[] = {
      {"/a", "/"},
      {"/", ""},
      {"//", ""},
      {"/home/ann", "/home"},
      {"/home/ann/", "/home"},
      {"/home/ann/Docs/..", "/home"},
      {"/a//b/./c/../", "/a"},
      {"a/b", "a"},
      {"a", "."},
      {".", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(posixpath::parent(c.in), c.want) << "parent(" << c.in << ")";
}

// Names a Windows folder can hold (written through the long-path form, or
// by another system on a share) that Windows' own path rules turn into a
// device or another name.
TEST(WinPath, AddressableNames) {
  const struct {
    const char* name;
    bool addressable;
  } cases[] = {
      {"invoice.pdf", true},
      {"CON.pdf", false},
      {"con", false},
      {"nul.txt", false},
      {"Nul.tar.gz", false},
      {"NUL .txt", false},
      {"aux.docx", false},
      {"prn", false},
      {"COM1.pdf", false},
      {"lpt9.xls", false},
      {"COM0.pdf", false},
      {"COM\xC2\xB9.pdf", false},  // COM and a superscript one
      {"CONIN$.txt", false},
      {"conout$", false},
      {"bill.pdf.", false},
      {"bill.pdf ", false},
      {"folder.", false},
      {"", false},
      {"COM10.pdf", true},
      {"COM.pdf", true},
      {"LPTX.pdf", true},
      {"CONSOLE.pdf", true},
      {"con_2024.pdf", true},
      {"my con.pdf", true},
      {".pdf", true},
      {"COM\xC2\xB4.pdf", true},  // an accent, not a superscript digit
  };
  for (const auto& c : cases) EXPECT_EQ(winpath::addressable(c.name), c.addressable) << c.name;
}

}  // namespace
}  // namespace vintor
