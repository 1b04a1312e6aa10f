// What the backups rely on, on Windows' own file calls: file identity
// (volume serial number and file index), folders reached without following
// links, appends for the record of a running move.
#include <gtest/gtest.h>

#include "platform/file.h"
#include "windows/win_support.h"

namespace vintor::test {
namespace {

platform::FileIdentity idOfPath(const std::string& path) {
  platform::FileIdentity id;
  Error e = platform::identityOf(path, id);
  EXPECT_TRUE(e.ok()) << path << ": " << e.msg;
  return id;
}

TEST(WindowsFileIdentity, NamesTheFileNotThePath) {
  WinTempDir dir;
  const std::string a = dir / "Grüße.pdf", b = dir / "other.pdf";
  ASSERT_EQ(platform::writePrivateFile(a, "one").msg, "");
  ASSERT_EQ(platform::writePrivateFile(b, "two").msg, "");
  const auto first = idOfPath(a);
  EXPECT_NE(first.index, 0u);
  EXPECT_EQ(first.size, 3u);

  auto open = openRead(a);
  ASSERT_TRUE(open);
  platform::FileIdentity viaHandle;
  ASSERT_TRUE(platform::identityOf(*open, viaHandle).ok());
  EXPECT_EQ(viaHandle, first) << "the open file and its path agree";
  open.reset();

  const auto other = idOfPath(b);
  EXPECT_EQ(other.volume, first.volume);
  EXPECT_NE(other.index, first.index);

  // A second name of the same file is the same file; a renamed file too.
  ASSERT_TRUE(::CreateHardLinkW(wide(dir / "link.pdf").c_str(), wide(a).c_str(), nullptr));
  EXPECT_EQ(idOfPath(dir / "link.pdf"), first);
  ASSERT_EQ(platform::renameNoReplace(a, dir / "moved ✓.pdf").msg, "");
  EXPECT_EQ(idOfPath(dir / "moved ✓.pdf"), first);

  // Written to: same file, changed facts.
  ASSERT_EQ(platform::writePrivateFile(dir / "moved ✓.pdf", "one and more").msg, "");
  const auto written = idOfPath(dir / "moved ✓.pdf");
  EXPECT_EQ(written.index, first.index);
  EXPECT_NE(written, first);

  platform::FileIdentity none;
  EXPECT_TRUE(platform::identityOf(dir / "missing", none).failed());
}

// A folder link, where this system lets one be made without privileges.
bool makeFolderLink(const std::string& link, const std::string& target) {
  return ::CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

TEST(WindowsRealFolders, OnlyAFolderItself) {
  WinTempDir dir;
  ASSERT_EQ(platform::makeDirs(dir / "real ü").msg, "");
  ASSERT_EQ(platform::writePrivateFile(dir / "file", "x").msg, "");
  EXPECT_TRUE(platform::isRealFolder(dir / "real ü"));
  EXPECT_FALSE(platform::isRealFolder(dir / "file"));
  EXPECT_FALSE(platform::isRealFolder(dir / "missing"));
  if (!makeFolderLink(dir / "link", dir / "real ü")) GTEST_SKIP() << "no folder links here";
  EXPECT_FALSE(platform::isRealFolder(dir / "link"));
}

TEST(WindowsRealFolders, RemoveTreeDeletesEverythingButWhatALinkNames) {
  WinTempDir dir;
  const std::string tree = dir / "run-1", keep = dir / "kept";
  ASSERT_EQ(platform::makeDirs(tree + "\\a\\b ü").msg, "");
  ASSERT_EQ(platform::makeDirs(keep).msg, "");
  ASSERT_EQ(platform::writePrivateFile(tree + "\\a\\b ü\\doc.pdf", "x").msg, "");
  ASSERT_EQ(platform::writePrivateFile(tree + "\\ro.txt", "x").msg, "");
  ::SetFileAttributesW(wide(tree + "\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_EQ(platform::writePrivateFile(keep + "\\precious.pdf", "keep me").msg, "");
  const bool linked = makeFolderLink(tree + "\\link", keep);

  EXPECT_TRUE(platform::removeTree(dir / "kept\\precious.pdf").failed()) << "not a folder: refused";
  EXPECT_TRUE(platform::removeTree(tree).ok());
  EXPECT_TRUE(platform::absent(tree));
  std::string s;
  EXPECT_EQ(platform::readFile(keep + "\\precious.pdf", s).msg, "") << (linked ? "linked" : "no link made");
  EXPECT_EQ(s, "keep me");
}

// One entry goes, itself: a read-only copy, a folder link (its target
// stays whole), an empty folder; a folder with something in it is refused.
TEST(WindowsRealFolders, RemoveEntryRemovesOneEntryItself) {
  WinTempDir dir;
  const std::string run = dir / "run-1", keep = dir / "kept";
  ASSERT_EQ(platform::makeDirs(run).msg, "");
  ASSERT_EQ(platform::makeDirs(keep).msg, "");
  ASSERT_EQ(platform::writePrivateFile(run + "\\ro ü.pdf", "x").msg, "");
  ::SetFileAttributesW(wide(run + "\\ro ü.pdf").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_EQ(platform::writePrivateFile(keep + "\\precious.pdf", "keep me").msg, "");
  // Wine may answer success without making the link.
  const bool linked = makeFolderLink(run + "\\link", keep) && !platform::absent(run + "\\link");

  EXPECT_TRUE(platform::removeEntry(run).failed()) << "not empty: refused";
  EXPECT_EQ(platform::removeEntry(run + "\\ro ü.pdf").msg, "");
  if (linked) EXPECT_EQ(platform::removeEntry(run + "\\link").msg, "");
  EXPECT_EQ(platform::removeEntry(run).msg, "");
  EXPECT_TRUE(platform::absent(run));
  std::string s;
  EXPECT_EQ(platform::readFile(keep + "\\precious.pdf", s).msg, "");
  EXPECT_EQ(s, "keep me");
}

TEST(WindowsAppend, AppendsWholeWritesToAPrivateFile) {
  WinTempDir dir;
  const std::string log = dir / "journal ü.jsonl";
  ASSERT_TRUE(platform::appendPrivate(log, "one\n").ok());
  ASSERT_TRUE(platform::appendPrivate(log, "two ✓\n").ok());
  ASSERT_TRUE(platform::appendPrivate(log, "three, on the disk\n", true).ok()) << "flushed through the append handle";
  std::string s;
  ASSERT_EQ(platform::readFile(log, s).msg, "");
  EXPECT_EQ(s, "one\ntwo ✓\nthree, on the disk\n");
  EXPECT_TRUE(platform::appendPrivate(dir / "no folder\\x", "x").failed());
}

}  // namespace
}  // namespace vintor::test
