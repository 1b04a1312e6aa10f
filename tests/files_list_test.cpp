// Listing a folder for a scan, listing sub-folders and counting documents
// for the folder browser, against real folders in a temporary place.
#include <set>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "files/files.h"
#include "platform/file.h"
#include "support/file_modes.h"
#include "support/tempdir.h"
#include "support/unprivileged.h"

namespace vintor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::touch;

// Raw name bytes can only be made where paths are byte strings.
constexpr bool kByteNames = std::is_same_v<fs::path::value_type, char>;
const std::string kNotUTF8 = "bad\xFF\xFE";

// True when the folder really cannot be read by this user (never so for
// root, so the callers run as an unprivileged user).
bool lockOut(const fs::path& dir) {
  fs::permissions(dir, fs::perms::none);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  return bool(ec);
}

std::vector<std::string> names(const std::vector<LocalFile>& items) {
  std::vector<std::string> v;
  for (const auto& it : items) v.push_back(it.name);
  return v;
}

std::vector<std::string> names(const std::vector<Dir>& dirs) {
  std::vector<std::string> v;
  for (const auto& d : dirs) v.push_back(d.name);
  return v;
}

TEST(ListFiles, WhichEntriesAreListedAndInWhatOrder) {
  TempDir t;
  struct Case {
    std::string name;
    enum Kind { File, Folder } kind;
    bool listed;
  } cases[] = {
      {"invoice.pdf", Case::File, true},
      {"Bill.PDF", Case::File, true},
      {"photo.JPEG", Case::File, true},
      {"~note.docx", Case::File, true},  // "~" alone is no lock file
      {"sheet.xlsx", Case::File, true},
      {"z.txt", Case::File, true},
      {"\xC3\x89t\xC3\xA9.csv", Case::File, true},  // Été: sorts as "été", after "~"
      {"A report.pdf", Case::File, true},
      {".hidden.pdf", Case::File, false},
      {".pdf", Case::File, false},
      {"~$invoice.docx", Case::File, false},
      {"archive.zip", Case::File, false},
      {"README", Case::File, false},
      {"ends in dot.", Case::File, false},
      {"report.pdf.bak", Case::File, false},
      {"folder.pdf", Case::Folder, false},
      {".pellaro-moved", Case::Folder, false},
  };
  for (const auto& c : cases) {
    if (c.kind == Case::Folder)
      fs::create_directory(t.path / c.name);
    else
      touch(t.path / c.name, "x");
  }
  // The listing never enters sub-folders.
  touch(t.path / "folder.pdf" / "inside.pdf");
  touch(t.path / ".pellaro-moved" / "moved.pdf");

  auto listed = listFiles(t.str());
  ASSERT_TRUE(listed.ok()) << listed.error().msg;
  auto& items = listed.value();
  EXPECT_EQ(names(items), (std::vector<std::string>{"A report.pdf", "Bill.PDF", "invoice.pdf", "photo.JPEG",
                                                    "sheet.xlsx", "z.txt", "~note.docx",
                                                    "\xC3\x89t\xC3\xA9.csv"}));
  auto all = names(items);
  for (const auto& c : cases)
    EXPECT_EQ(std::find(all.begin(), all.end(), c.name) != all.end(), c.listed) << c.name;
}

TEST(ListFiles, FileFacts) {
  TempDir t;
  fs::path file = t.path / "Scan.PDF";
  touch(file, "12345");
  // A known time, with a fraction of a second that must be cut off.
  auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000)) +
                                                std::chrono::milliseconds(750));
  fs::last_write_time(file, when);

  auto listed = listFiles(t.str() + "/");
  ASSERT_TRUE(listed.ok()) << listed.error().msg;
  auto& items = listed.value();
  ASSERT_EQ(items.size(), 1u);
  const LocalFile& it = items[0];
  std::string path = platform::joinPath(t.str(), "Scan.PDF");
  EXPECT_EQ(it.path, path);
  EXPECT_EQ(it.id, idOf(path));
  EXPECT_EQ(it.name, "Scan.PDF");
  EXPECT_EQ(it.size, 5);
  EXPECT_EQ(it.mod, 1700000000);
  EXPECT_EQ(it.ext, "pdf");

  // Same folder again: same identity; a renamed file gets a new one.
  auto again = listFiles(t.str());
  ASSERT_TRUE(again.ok()) << again.error().msg;
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ(again.value()[0].id, it.id);
  fs::rename(file, t.path / "Scan2.PDF");
  auto renamed = listFiles(t.str());
  ASSERT_TRUE(renamed.ok()) << renamed.error().msg;
  ASSERT_EQ(renamed->size(), 1u);
  EXPECT_NE(renamed.value()[0].id, it.id);
}

// Two files whose names differ in case alone are two items here: one id
// for both would send a correction to one, the preview to the other and a
// move to both.
TEST(ListFiles, NamesThatDifferInCaseAloneAreTwoItems) {
  TempDir t;
  touch(t.path / "Bill.pdf", "upper");
  touch(t.path / "bill.pdf", "lower");
  auto listed = listFiles(t.str());
  ASSERT_TRUE(listed.ok()) << listed.error().msg;
  auto& items = listed.value();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_NE(items[0].id, items[1].id);
  for (const auto& it : items) EXPECT_EQ(it.id, idOf(it.path));
}

// Where names are one file whatever their case (Windows by rule), an id is
// of the lower-cased path; two names in one listing that differ in case
// alone are still two files (a folder that tells case apart), each with an
// id, and so a filing key, of its own.
TEST(ListFiles, CaseTwinsGetIdsOfTheirOwnWhereTheRuleWouldJoinThem) {
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    bool caseApart;
    bool twinsApart;
  } cases[] = {
      {"case-insensitive rule, no twins", {"/d/Bill.pdf", "/d/other.pdf"}, false, true},
      {"case-insensitive rule, twins", {"/d/Bill.pdf", "/d/bill.pdf", "/d/other.pdf"}, false, true},
      {"case-sensitive rule, twins", {"/d/Bill.pdf", "/d/bill.pdf"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<LocalFile> files;
    for (const auto& p : c.paths) files.push_back(LocalFile{p, "", "", "", 0, 0});
    assignIDs(files, c.caseApart);
    std::set<std::string> ids;
    for (const auto& f : files) ids.insert(f.id);
    EXPECT_EQ(ids.size(), files.size()) << "one id per file";
    // A file without a twin keeps the id the rule gives it, so it is the
    // same item from scan to scan.
    const LocalFile& other = files.back();
    if (!c.caseApart && other.path == "/d/other.pdf") {
      std::vector<LocalFile> alone{LocalFile{"/D/OTHER.PDF", "", "", "", 0, 0}};
      assignIDs(alone, false);
      EXPECT_EQ(alone[0].id, other.id);
    }
  }
}

TEST(ListFiles, CutAt2000InByteOrderBeforeTheSort) {
  TempDir t;
  // Capitals come before small letters in byte order, so the 1001 "B" files
  // all make the cut and the last "a" file does not.
  char name[32];
  for (int i = 0; i < 1000; ++i) {
    std::snprintf(name, sizeof name, "a%04d.pdf", i);
    touch(t.path / name);
  }
  for (int i = 0; i <= 1000; ++i) {
    std::snprintf(name, sizeof name, "B%04d.pdf", i);
    touch(t.path / name);
  }
  LeftOut left;
  auto listed = listFiles(t.str(), &left);
  ASSERT_TRUE(listed.ok()) << listed.error().msg;
  auto& items = listed.value();
  ASSERT_EQ(items.size(), 2000u);
  EXPECT_EQ(left.overCap, 1);
  auto all = names(items);
  EXPECT_EQ(all.front(), "a0000.pdf");
  EXPECT_EQ(all[998], "a0998.pdf");
  EXPECT_EQ(all[999], "B0000.pdf");
  EXPECT_EQ(all.back(), "B1000.pdf");
  EXPECT_EQ(std::find(all.begin(), all.end(), "a0999.pdf"), all.end());
}

// A link is no document, whatever it leads to: anyone who can write into the
// folder could otherwise have any file of the user's read and sent. What is
// left out that looks like a document is counted by reason; what does not
// look like one (a link named .zip, a hidden name) is not.
TEST(ListFiles, LinksAndUnusableEntriesAreLeftOutAndCounted) {
  TempDir t;
  TempDir outside;
  touch(outside.path / "secret.pdf", "private");
  touch(t.path / "real.pdf", "abc");
  fs::create_symlink(outside.path / "secret.pdf", t.path / "link.pdf");
  fs::create_symlink(t.path / "missing.pdf", t.path / "dangling.pdf");
  fs::create_directory(t.path / "dir");
  fs::create_directory_symlink(t.path / "dir", t.path / "dirlink.pdf");
  fs::create_symlink(outside.path / "secret.pdf", t.path / "archive.zip");
  fs::create_symlink(outside.path / "secret.pdf", t.path / ".hidden.pdf");
  ASSERT_EQ(test::makeFifo(t / "pipe.pdf").msg, "");
  if (kByteNames) touch(t.path / (kNotUTF8 + ".pdf"));

  LeftOut left;
  auto listed = listFiles(t.str(), &left);
  ASSERT_TRUE(listed.ok()) << listed.error().msg;
  auto& items = listed.value();
  EXPECT_EQ(names(items), (std::vector<std::string>{"real.pdf"}));
  EXPECT_EQ(left.links, 3);
  EXPECT_EQ(left.special, 1);
  EXPECT_EQ(left.notText, kByteNames ? 1 : 0);
  EXPECT_EQ(left.unaddressable, 0);
  EXPECT_EQ(left.unreadable, 0);
  EXPECT_EQ(left.overCap, 0);
  // The same without asking what was left out.
  auto plain = listFiles(t.str());
  ASSERT_TRUE(plain.ok()) << plain.error().msg;
  EXPECT_EQ(names(plain.value()), (std::vector<std::string>{"real.pdf"}));
}

TEST(ListFiles, WhatWasLeftOutIsSaidInOneSentence) {
  auto with = [](auto set) {
    LeftOut l;
    set(l);
    return l.note();
  };
  struct Case {
    std::string note, want;
  } cases[] = {
      {with([](LeftOut&) {}), ""},
      {with([](LeftOut& l) { l.links = 1; }), "Left out: 1 link, which is never read or moved."},
      {with([](LeftOut& l) { l.links = 2; }), "Left out: 2 links, which are never read or moved."},
      {with([](LeftOut& l) {
         l.unaddressable = 1;
         l.example = "CON.pdf";
       }),
       "Left out: 1 file whose name Windows cannot open (\u201cCON.pdf\u201d)."},
      {with([](LeftOut& l) {
         l.unaddressable = 3;
         l.example = "nul.txt";
       }),
       "Left out: 3 files whose names Windows cannot open, such as \u201cnul.txt\u201d."},
      {with([](LeftOut& l) {
         l.links = 1;
         l.notText = 2;
         l.special = 1;
         l.unreadable = 1;
         l.overCap = 500;
       }),
       "Left out: 1 link, which is never read or moved; 2 files whose names are not readable text; 1 entry that "
       "is not a plain file; 1 file whose size or date cannot be read; 500 documents past the first 2000, the "
       "most one scan takes."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.note, c.want);
}

TEST(ListFiles, FolderThatCannotBeRead) {
  TempDir t;
  touch(t.path / "file.pdf");
  for (std::string bad : {t / "missing", t / "file.pdf"}) {
    auto items = listFiles(bad);
    EXPECT_TRUE(items.failed()) << bad;
    EXPECT_FALSE(items.error().msg.empty());
  }
  test::runUnprivileged([] {
    TempDir u;
    fs::create_directory(u.path / "locked");
    touch(u.path / "locked" / "in.pdf");
    ASSERT_TRUE(lockOut(u.path / "locked"));
    EXPECT_TRUE(listFiles(u / "locked").failed());
  });
  // Nothing supported is an empty list, not an error.
  fs::create_directory(t.path / "other");
  touch(t.path / "other" / "movie.mp4");
  auto none = listFiles(t / "other");
  ASSERT_TRUE(none.ok()) << none.error().msg;
  EXPECT_TRUE(none->empty());
}

TEST(ListDirs, NeverListedNamesAndWhatCountsAsAFolder) {
  TempDir t;
  for (const char* d : {".git", ".pellaro-moved", "$Recycle.Bin", "$", "System Volume Information",
                        "system volume information", "System Volume Information2", "~$dir", "a$b", "Docs"})
    fs::create_directory(t.path / d);
  touch(t.path / "file.pdf");
  if (kByteNames) fs::create_directory(t.path / kNotUTF8);
  // A link to a folder is no folder of this one: the browser leaves it out.
  fs::create_directory_symlink(t.path / "Docs", t.path / "linked");

  auto listed = listDirs(t.str());
  ASSERT_TRUE(listed.ok()) << listed.error().msg;
  auto& dirs = listed.value();
  EXPECT_EQ(names(dirs), (std::vector<std::string>{"a$b", "Docs", "system volume information",
                                                   "System Volume Information2", "~$dir"}));
}

TEST(ListDirs, OrderPathsAndCounts) {
  TempDir t;
  for (const char* d : {"beta", "Alpha", "alpha2"}) fs::create_directory(t.path / d);
  touch(t.path / "Alpha" / "one.pdf");
  touch(t.path / "Alpha" / "two.txt");
  touch(t.path / "beta" / "three.png");
  fs::create_directory(t.path / "beta" / "deeper");
  touch(t.path / "beta" / "deeper" / "not counted.pdf");

  auto listed = listDirs(t.str());
  ASSERT_TRUE(listed.ok()) << listed.error().msg;
  auto& dirs = listed.value();
  ASSERT_EQ(names(dirs), (std::vector<std::string>{"Alpha", "alpha2", "beta"}));
  EXPECT_EQ(dirs[0].path, platform::joinPath(t.str(), "Alpha"));
  EXPECT_EQ(dirs[0].files, 2);
  EXPECT_EQ(dirs[1].files, 0);
  EXPECT_EQ(dirs[2].files, 1);
  ojson want = ojson::object();
  want["name"] = "Alpha";
  want["path"] = dirs[0].path;
  want["files"] = 2;
  EXPECT_EQ(dumpCompact(dirJSON(dirs[0])), dumpCompact(want));
}

TEST(ListDirs, CutAt500InByteOrderThenCaseInsensitiveSort) {
  TempDir t;
  char name[16];
  // "Z..." sorts before "a..." in byte order: all 300 Z folders and the
  // first 200 a folders make the cut; shown with the a folders first.
  for (int i = 0; i < 300; ++i) {
    std::snprintf(name, sizeof name, "Z%03d", i);
    fs::create_directory(t.path / name);
    std::snprintf(name, sizeof name, "a%03d", i);
    fs::create_directory(t.path / name);
  }
  auto listed = listDirs(t.str());
  ASSERT_TRUE(listed.ok()) << listed.error().msg;
  auto& dirs = listed.value();
  ASSERT_EQ(dirs.size(), 500u);
  EXPECT_EQ(dirs[0].name, "a000");
  EXPECT_EQ(dirs[199].name, "a199");
  EXPECT_EQ(dirs[200].name, "Z000");
  EXPECT_EQ(dirs[499].name, "Z299");
}

TEST(ListDirs, FoldersThatCannotBeRead) {
  TempDir t;
  touch(t.path / "file");
  for (std::string bad : {t / "missing", t / "file"}) {
    EXPECT_TRUE(listDirs(bad).failed()) << bad;
  }
  fs::create_directory(t.path / "empty");
  auto none = listDirs(t / "empty");
  ASSERT_TRUE(none.ok()) << none.error().msg;
  EXPECT_TRUE(none->empty());

  // A sub-folder that cannot be read is listed with no documents.
  test::runUnprivileged([] {
    TempDir u;
    fs::create_directory(u.path / "top");
    fs::create_directory(u.path / "top" / "locked");
    touch(u.path / "top" / "locked" / "in.pdf");
    ASSERT_TRUE(lockOut(u.path / "top" / "locked"));
    auto listed = listDirs(u / "top");
    ASSERT_TRUE(listed.ok()) << listed.error().msg;
    auto& dirs = listed.value();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0].files, 0);
  });
}

TEST(CountFiles, WhatCounts) {
  TempDir t;
  for (const char* f : {"a.pdf", "b.PDF", "c.pdf", "d.txt", "e.txt", "movie.mp4", "~$lock.docx", ".hidden.pdf",
                        "noext"})
    touch(t.path / f);
  fs::create_directory(t.path / "sub.pdf");
  if (kByteNames) touch(t.path / (kNotUTF8 + ".pdf"));
  fs::create_symlink(t.path / "a.pdf", t.path / "link.pdf");
  ASSERT_EQ(test::makeFifo(t / "pipe.pdf").msg, "");
  // 3 pdf + 2 txt + the lock file; not the video, the hidden file, the
  // folder, the link or the pipe.
  EXPECT_EQ(countFiles(t.str()), 6);
  fs::remove(t.path / "~$lock.docx");
  EXPECT_EQ(countFiles(t.str()), 5);
  EXPECT_EQ(countFiles(t / "missing"), 0);
  EXPECT_EQ(countFiles(t / "a.pdf"), 0);
}

TEST(CountFiles, StopsAt999) {
  TempDir t;
  char name[16];
  for (int i = 0; i < 1001; ++i) {
    std::snprintf(name, sizeof name, "%04d.pdf", i);
    touch(t.path / name);
  }
  EXPECT_EQ(countFiles(t.str()), 999);
  for (int i = 0; i < 3; ++i) {
    std::snprintf(name, sizeof name, "%04d.pdf", i);
    fs::remove(t.path / name);
  }
  EXPECT_EQ(countFiles(t.str()), 998);
}

}  // namespace
}  // namespace vintor
