// Paths past the 260 characters of the old limit, on Windows' own file
// calls: the long form every call is given, a deep folder through every
// operation a move needs, and the manifest built into the program.
#include <gtest/gtest.h>

#include <string>

#include "files/files.h"
#include "platform/file.h"
#include "platform/windows_internal.h"
#include "windows/win_support.h"

namespace vintor::test {
namespace {

using platform::windows_detail::narrow;
using platform::windows_detail::sysPath;

TEST(WindowsLongPaths, EveryCallGetsTheLongForm) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"C:\\Users\\Ann\\Docs", "\\\\?\\C:\\Users\\Ann\\Docs"},
      {"C:\\", "\\\\?\\C:\\"},
      // The long form is taken literally: what the system would clean is cleaned first.
      {"C:/Users/Ann/../Bob/./x.pdf", "\\\\?\\C:\\Users\\Bob\\x.pdf"},
      {"z:\\Kunden ü\\", "\\\\?\\z:\\Kunden ü"},
      {"\\\\fileserver\\docs\\Clients", "\\\\?\\UNC\\fileserver\\docs\\Clients"},
      {"//fileserver/docs/", "\\\\?\\UNC\\fileserver\\docs"},
      // Already long, or a device: as given.
      {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
      {"\\\\?\\UNC\\fileserver\\docs\\x", "\\\\?\\UNC\\fileserver\\docs\\x"},
      {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
      // Relative to a current folder the system knows and we do not.
      {"Docs\\a.pdf", "Docs\\a.pdf"},
      {"\\Docs", "\\Docs"},
      {"C:Docs", "C:Docs"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(narrow(sysPath(c.in)), c.want) << "sysPath(" << c.in << ")";
}

// A client folder 340 characters deep: made, written, read, renamed, its
// file set aside into the backup folder (which adds to the length) and put
// back.
TEST(WindowsLongPaths, AFolderPastTheOldLimitWorksThroughAMove) {
  WinTempDir tmp;
  const std::string top = tmp / "deep";
  std::string deep = top;
  for (int n = 0; deep.size() < 340; ++n) deep = platform::joinPath(deep, "Mandant Müller " + std::to_string(n));
  ASSERT_GE(deep.size(), 340u);
  ASSERT_EQ(platform::makeDirs(deep).msg, "");
  EXPECT_TRUE(platform::isRealFolder(deep));

  const std::string file = platform::joinPath(deep, "Rechnung 2024.pdf");
  EXPECT_TRUE(platform::absent(file));
  ASSERT_EQ(platform::writePrivateFile(file, "%PDF-1.4 deep").msg, "");
  EXPECT_FALSE(platform::absent(file));
  std::string back;
  ASSERT_EQ(platform::readFile(file, back).msg, "");
  EXPECT_EQ(back, "%PDF-1.4 deep");
  {
    auto opened = openRead(file);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->size(), 13u);
  }
  platform::FileIdentity before, after;
  ASSERT_EQ(platform::identityOf(file, before).msg, "");

  Outcome<std::string> stashed = stash(file, "run-deep");
  ASSERT_TRUE(stashed.ok()) << stashed.error().msg;
  const std::string copy = stashed.value();
  EXPECT_EQ(platform::parentPath(platform::parentPath(copy)), platform::joinPath(deep, kBackupDir));
  EXPECT_TRUE(platform::absent(file));
  const DWORD holder = ::GetFileAttributesW(sysPath(platform::joinPath(deep, kBackupDir)).c_str());
  EXPECT_TRUE(holder != INVALID_FILE_ATTRIBUTES && (holder & FILE_ATTRIBUTE_HIDDEN)) << "the backup folder is hidden";
  ASSERT_EQ(platform::identityOf(copy, after).msg, "");
  EXPECT_EQ(before, after) << "the same file, renamed";

  Outcome<std::string> returned = unstash(copy, file);
  ASSERT_TRUE(returned.ok()) << returned.error().msg;
  EXPECT_EQ(returned.value(), file);
  ASSERT_EQ(platform::readFile(file, back).msg, "");
  EXPECT_EQ(back, "%PDF-1.4 deep");

  // The folder the runtime's own calls could not remove either.
  EXPECT_EQ(platform::removeTree(top).msg, "");
  EXPECT_TRUE(platform::absent(top));
}

// What the system reads from the program before it starts it.
TEST(WindowsLongPaths, TheProgramDeclaresLongPathsItsRightsAndItsSystems) {
  const std::string program = platform::joinPath(platform::parentPath(testFolder()), "VintorFolderOrganizer.exe");
  HMODULE exe = ::LoadLibraryExW(sysPath(program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(exe, nullptr) << program;
  HRSRC res = ::FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(res, nullptr) << "no manifest";
  HGLOBAL data = ::LoadResource(exe, res);
  const std::string manifest(static_cast<const char*>(::LockResource(data)), ::SizeofResource(exe, res));
  ::FreeLibrary(exe);
  for (const char* want : {
           "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
           "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10 and 11
       })
    EXPECT_NE(manifest.find(want), std::string::npos) << want;
}

}  // namespace
}  // namespace vintor::test
