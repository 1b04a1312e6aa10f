// The folder listing on Windows' own calls: entries with their kind and
// facts from the folder itself, names Windows cannot open left out and
// said, links and junctions refused, cloud-file placeholders taken as what
// they stand for, and folders deeper than the old path limit.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "files/files.h"
#include "windows/win_support.h"

namespace vintor::test {
namespace {

namespace pf = platform;

// Made through the long form, which takes a name as it is: the ordinary form
// would open the console for CON.pdf, or drop the dot of "bill.pdf.".
bool makeRawFile(const std::string& path) {
  HANDLE h = ::CreateFileW((L"\\\\?\\" + wide(path)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  ::WriteFile(h, "x", 1, &wrote, nullptr);
  ::CloseHandle(h);
  return true;
}
bool makeRawFolder(const std::string& path) {
  return ::CreateDirectoryW((L"\\\\?\\" + wide(path)).c_str(), nullptr) != 0;
}

// Removes such names the same way, before the temporary folder goes: the
// ordinary calls of its removal would reach the device instead (and under
// Wine, wait on the console).
struct RawNames {
  std::string dir;
  std::vector<std::string> files, folders;
  ~RawNames() {
    for (const auto& f : files) ::DeleteFileW((L"\\\\?\\" + wide(platform::joinPath(dir, f))).c_str());
    for (const auto& f : folders) ::RemoveDirectoryW((L"\\\\?\\" + wide(platform::joinPath(dir, f))).c_str());
  }
};

std::vector<std::string> names(const std::vector<LocalFile>& items) {
  std::vector<std::string> v;
  for (const auto& it : items) v.push_back(it.name);
  return v;
}

TEST(WindowsListing, EntriesCarryTheirKindAndFacts) {
  WinTempDir dir;
  ASSERT_EQ(pf::writePrivateFile(dir / "Grüße.pdf", "12345").msg, "");
  ASSERT_EQ(pf::makeDirs(dir / "sub ✓").msg, "");
  // A known write time: 2023-11-14 22:13:20 UTC and a fraction, cut off.
  HANDLE h = ::CreateFileW(wide(dir / "Grüße.pdf").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const std::uint64_t t = (1700000000ULL * 10000000ULL) + 116444736000000000ULL + 7500000ULL;
  FILETIME ft{DWORD(t & 0xffffffffu), DWORD(t >> 32)};
  ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &ft));
  ::CloseHandle(h);

  std::vector<pf::DirEntry> entries;
  ASSERT_EQ(pf::listDirectory(dir.str(), entries).msg, "");
  ASSERT_EQ(entries.size(), 2u) << "no . and ..";
  std::map<std::string, pf::DirEntry> byName;
  for (const auto& e : entries) byName[e.name] = e;
  ASSERT_TRUE(byName.count("Grüße.pdf"));
  ASSERT_TRUE(byName.count("sub ✓"));
  EXPECT_EQ(byName["Grüße.pdf"].kind, pf::EntryKind::file);
  EXPECT_TRUE(byName["Grüße.pdf"].facts);
  EXPECT_EQ(byName["Grüße.pdf"].size, 5);
  EXPECT_EQ(byName["Grüße.pdf"].mod, 1700000000);
  EXPECT_EQ(byName["sub ✓"].kind, pf::EntryKind::folder);

  std::int64_t size = 0, mod = 0;
  ASSERT_EQ(pf::fileFacts(dir / "Grüße.pdf", size, mod).msg, "");
  EXPECT_EQ(size, 5);
  EXPECT_EQ(mod, 1700000000);
  EXPECT_NE(pf::fileFacts(dir / "sub ✓", size, mod).msg, "");

  // A folder that is not there, or a file, is an error, never an empty folder.
  for (const std::string& bad : {dir / "missing", dir / "Grüße.pdf", dir / "missing\\deeper"}) {
    EXPECT_NE(pf::listDirectory(bad, entries).msg, "") << bad;
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(listFiles(bad).failed()) << bad;
  }
}

TEST(WindowsListing, NamesWindowsCannotOpenAreLeftOutAndSaid) {
  WinTempDir dir;
  ASSERT_EQ(pf::writePrivateFile(dir / "real.pdf", "x").msg, "");
  RawNames raw{dir.str()};
  for (const char* name : {"CON.pdf", "nul.txt", "bill.pdf.", "scan.pdf "}) {
    raw.files.push_back(name);
    ASSERT_TRUE(makeRawFile(dir / name)) << name << ": " << ::GetLastError();
  }
  raw.folders.push_back("Clients.");
  ASSERT_TRUE(makeRawFolder(dir / "Clients."));
  ASSERT_EQ(pf::makeDirs(dir / "Clients").msg, "");

  LeftOut left;
  auto items = listFiles(dir.str(), &left);
  ASSERT_TRUE(items.ok()) << items.error().msg;
  EXPECT_EQ(names(items.value()), (std::vector<std::string>{"real.pdf"}));
  EXPECT_EQ(left.unaddressable, 4);
  EXPECT_EQ(left.example, "CON.pdf");  // the first in byte order
  EXPECT_EQ(left.note(), "Left out: 4 files whose names Windows cannot open, such as \u201cCON.pdf\u201d.");

  // Neither counted nor offered as folders in the browser.
  EXPECT_EQ(countFiles(dir.str()), 1);
  auto dirs = listDirs(dir.str());
  ASSERT_TRUE(dirs.ok()) << dirs.error().msg;
  ASSERT_EQ(dirs->size(), 1u);
  EXPECT_EQ(dirs.value()[0].name, "Clients");
}

// A junction to a folder, made the way mklink /J makes one.
bool makeJunction(const std::string& link, const std::string& target) {
  if (!::CreateDirectoryW(wide(link).c_str(), nullptr)) return false;
  const std::wstring sub = L"\\??\\" + wide(target), print = wide(target);
  std::vector<char> buf(sizeof(DWORD) + 2 * sizeof(WORD) + 4 * sizeof(WORD) + (sub.size() + print.size() + 2) * 2);
  auto* words = reinterpret_cast<WORD*>(buf.data());
  *reinterpret_cast<DWORD*>(buf.data()) = IO_REPARSE_TAG_MOUNT_POINT;
  words[2] = WORD(buf.size() - 8);               // ReparseDataLength
  words[4] = 0;                                  // SubstituteNameOffset
  words[5] = WORD(sub.size() * 2);               // SubstituteNameLength
  words[6] = WORD((sub.size() + 1) * 2);         // PrintNameOffset
  words[7] = WORD(print.size() * 2);             // PrintNameLength
  auto* path = reinterpret_cast<wchar_t*>(buf.data() + 16);
  std::memcpy(path, sub.c_str(), (sub.size() + 1) * 2);
  std::memcpy(path + sub.size() + 1, print.c_str(), (print.size() + 1) * 2);
  HANDLE h = ::CreateFileW(wide(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD got = 0;
  BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), DWORD(buf.size()), nullptr, 0, &got, nullptr);
  ::CloseHandle(h);
  if (!ok) ::RemoveDirectoryW(wide(link).c_str());
  return ok;
}

TEST(WindowsListing, LinksAndJunctionsAreNoDocumentsNorFolders) {
  WinTempDir dir, outside;
  ASSERT_EQ(pf::writePrivateFile(outside / "secret.pdf", "private").msg, "");
  ASSERT_EQ(pf::makeDirs(outside / "Elsewhere").msg, "");
  ASSERT_EQ(pf::writePrivateFile(dir / "real.pdf", "x").msg, "");
  // Where the system says it made a link, it must be there: Wine 8 answers
  // success for links it never makes.
  auto made = [&](const std::string& path, BOOL ok) {
    DWORD a = ::GetFileAttributesW(wide(path).c_str());
    return ok && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
  };
  const bool fileLink = made(dir / "link.pdf", ::CreateSymbolicLinkW(wide(dir / "link.pdf").c_str(),
                                                                      wide(outside / "secret.pdf").c_str(),
                                                                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  const bool folderLink =
      made(dir / "Linked", ::CreateSymbolicLinkW(wide(dir / "Linked").c_str(), wide(outside / "Elsewhere").c_str(),
                                                 SYMBOLIC_LINK_FLAG_DIRECTORY |
                                                     SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  const bool junction = made(dir / "Junction", makeJunction(dir / "Junction", outside / "Elsewhere"));
  std::string missing = std::string(fileLink ? "" : " file links,") + (folderLink ? "" : " folder links,") +
                        (junction ? "" : " junctions,");
  if (!fileLink && !folderLink && !junction) GTEST_SKIP() << "this system makes none of" << missing;

  std::vector<pf::DirEntry> entries;
  ASSERT_EQ(pf::listDirectory(dir.str(), entries).msg, "");
  for (const auto& e : entries)
    if (e.name != "real.pdf") EXPECT_EQ(e.kind, pf::EntryKind::link) << e.name;

  LeftOut left;
  auto items = listFiles(dir.str(), &left);
  ASSERT_TRUE(items.ok()) << items.error().msg;
  EXPECT_EQ(names(items.value()), (std::vector<std::string>{"real.pdf"}));
  EXPECT_EQ(left.links, fileLink ? 1 : 0);
  EXPECT_EQ(countFiles(dir.str()), 1);
  auto dirs = listDirs(dir.str());
  ASSERT_TRUE(dirs.ok()) << dirs.error().msg;
  EXPECT_TRUE(dirs->empty());
  if (!missing.empty()) std::printf("note: this system makes none of%s\n", missing.c_str());
}

TEST(WindowsListing, CloudPlaceholderTagsAreTheirOwnFiles) {
  const struct {
    DWORD tag;
    bool cloud;
  } cases[] = {
      {IO_REPARSE_TAG_CLOUD, true},         {IO_REPARSE_TAG_CLOUD_1, true},
      {IO_REPARSE_TAG_CLOUD_7, true},       {IO_REPARSE_TAG_CLOUD_F, true},
      {IO_REPARSE_TAG_SYMLINK, false},      {IO_REPARSE_TAG_MOUNT_POINT, false},
      {IO_REPARSE_TAG_DEDUP, false},        {0, false},
      {IO_REPARSE_TAG_CLOUD | 0x10000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(pf::windows_detail::isCloudPlaceholder(c.tag), c.cloud) << std::hex << c.tag;
}

// Each backup adds ".pellaro-moved\<run>\" to a path: a folder past the old
// limit of 260 characters must list as it is, not look empty.
TEST(WindowsListing, FoldersPastTheOldPathLimit) {
  WinTempDir dir;
  std::string deep = dir.str();
  while (deep.size() < 340) {
    deep += "\\Client folder with a long name";
    ASSERT_TRUE(makeRawFolder(deep) || ::GetLastError() == ERROR_ALREADY_EXISTS) << deep.size();
  }
  ASSERT_TRUE(makeRawFile(deep + "\\invoice.pdf"));
  ASSERT_TRUE(makeRawFolder(deep + "\\Sub"));
  auto items = listFiles(deep);
  ASSERT_TRUE(items.ok()) << items.error().msg;
  EXPECT_EQ(names(items.value()), (std::vector<std::string>{"invoice.pdf"}));
  EXPECT_EQ(countFiles(deep), 1);
  auto dirs = listDirs(deep);
  ASSERT_TRUE(dirs.ok()) << dirs.error().msg;
  ASSERT_EQ(dirs->size(), 1u);
  EXPECT_EQ(dirs.value()[0].name, "Sub");
}

}  // namespace
}  // namespace vintor::test
