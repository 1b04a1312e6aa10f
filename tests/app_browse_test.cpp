// The folder browser's levels, the folder dialog route and showing the
// current folder.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "files/files.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/shell.h"
#include "support/app_harness.h"
#include "support/env.h"
#include "support/wait.h"

namespace vintor {
namespace {

using nlohmann::json;
using test::AppHarness;
using test::TempDir;
using test::touch;
namespace fs = std::filesystem;


std::string dirsTarget(const std::string& path) {
  std::string t = "/api/dirs?path=";
  static constexpr char hex[] = "0123456789ABCDEF";
  // Unsigned, because a byte of 128 or more could be negative as a plain char: undefined for
  // isalnum and a wrong index into hex.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
      t += static_cast<char>(c);
    } else {
      // The high four bits come first: a space, 0x20, becomes %20, and a two-byte UTF-8 letter
      // becomes two such groups.
      t += '%';
      t += hex[c >> 4];
      t += hex[c & 15];
    }
  }
  return t;
}

struct BrowseTest : ::testing::Test {
  AppHarness h;
  TempDir dir;
  void SetUp() override {
    // Two names differ only in case, so the tree needs a file system that tells case apart. The
    // dot folders, $Recycle.Bin and the capitalised system folder must be absent from the listing.
    for (const char* d : {"beta", "Alpha", "alpha2", ".hidden", ".pellaro-moved", "$Recycle.Bin",
                          "System Volume Information", "system volume information", "empty"})
      fs::create_directory(dir.path / d);
    // Five of these seven count: f.mkv and the hidden .g.pdf are left out, while b.PDF shows that
    // the case of an extension does not matter.
    for (const char* f : {"a.pdf", "b.PDF", "c.pdf", "d.txt", "e.txt", "f.mkv", ".g.pdf"})
      touch(dir.path / "Alpha" / f, "x");
    touch(dir.path / "beta" / "~$lock.docx", "x");
    touch(dir.path / "top.xlsx", "x");
    touch(dir.path / "top.jpg", "x");
    touch(dir.path / "top.zip", "x");
  }
};

TEST_F(BrowseTest, OneFolderLevel) {
  auto r = h.get(dirsTarget(dir.str()));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("cache-control"), "no-store");
  const std::string base = dir.str();
  json want = {
      {"path", base},
      {"parent", platform::parentPath(base)},
      {"dirs", json::array({
                   {{"name", "Alpha"}, {"path", base + "/Alpha"}, {"files", 5}},
                   {{"name", "alpha2"}, {"path", base + "/alpha2"}, {"files", 0}},
                   {{"name", "beta"}, {"path", base + "/beta"}, {"files", 1}},
                   {{"name", "empty"}, {"path", base + "/empty"}, {"files", 0}},
                   // only the exact spelling is never listed
                   {{"name", "system volume information"},
                    {"path", base + "/system volume information"},
                    {"files", 0}},
               })},
      {"files", 2},
  };
  // This comparison ignores the order of members, so the order needs the text search below.
  EXPECT_EQ(r.json(), want);
  // Members of each entry in their one order (name first, then path), so
  // that the same level is the same text in every answer.
  EXPECT_NE(r.body.find(R"({"name":"Alpha","path":")"), std::string::npos) << r.body;
}

TEST_F(BrowseTest, PathIsCleanedAndParentFollows) {
  const std::string base = dir.str();
  // The parent must follow from the cleaned path: for base//beta/./ it is base, not something cut
  // from the text as asked.
  const std::pair<std::string, std::string> cases[] = {
      {base + "/", base},
      {base + "/Alpha/../beta", base + "/beta"},
      {base + "//beta/./", base + "/beta"},
  };
  for (const auto& [asked, cleaned] : cases) {
    auto r = h.get(dirsTarget(asked));
    ASSERT_EQ(r.status, 200) << asked;
    json j = r.json();
    EXPECT_EQ(j["path"], cleaned) << asked;
    EXPECT_EQ(j["parent"], platform::parentPath(cleaned)) << asked;
  }
  auto r = h.get(dirsTarget(base + "/empty"));
  ASSERT_EQ(r.status, 200);
  json j = r.json();
  EXPECT_EQ(j["parent"], base);
  // empty() is also true of null, so this check is what holds the answer to [] for a folder
  // without subfolders.
  EXPECT_TRUE(j["dirs"].is_array());
  EXPECT_TRUE(j["dirs"].empty());
  EXPECT_EQ(j["files"], 0);

  r = h.get(dirsTarget("/"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["path"], "/");
  EXPECT_EQ(r.json()["parent"], "");  // a root has none
}

TEST_F(BrowseTest, UnreadableFolder) {
  // A file, a missing name and a path leading through a file must all give the same message.
  for (const std::string& p : {dir / "top.jpg", dir / "no such folder", dir / "top.jpg/x"}) {
    auto r = h.get(dirsTarget(p));
    EXPECT_EQ(r.status, 400) << p;
    EXPECT_EQ(r.json(), json({{"error", "This folder cannot be opened."}})) << p;
  }
}

TEST_F(BrowseTest, TopLevelIsTheRoots) {
  json want = {{"path", ""}, {"parent", ""}, {"dirs", json::array()}, {"files", 0}};
  // The expected list is built from the machine's own roots, since they differ between computers.
  // A root's name is its full path.
  for (const auto& root : platform::roots())
    want["dirs"].push_back({{"name", root}, {"path", root}, {"files", countFiles(root)}});
  for (const char* target : {"/api/dirs", "/api/dirs?path="}) {
    auto r = h.get(target);
    ASSERT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.json(), want) << target;
  }
}

// Shell programs replaced by scripts on PATH, the way a desktop would run them.
struct ShellTest : ::testing::Test {
  AppHarness h;
  TempDir bin;
  // Read while the fixture is constructed, before SetUp changes PATH, so TearDown can put the old
  // value back for later tests.
  std::string savedPath = platform::getEnv("PATH");

  void script(const std::string& name, const std::string& body) {
    auto p = bin.path / name;
    // The temporary stream closes the file at the end of this statement. Left open for writing,
    // the script could not be executed on Linux.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
  }
  void SetUp() override { test::setEnv("PATH", bin.str() + ":" + savedPath); }
  void TearDown() override { test::setEnv("PATH", savedPath); }
};

TEST_F(ShellTest, PickAnswersTheChosenFolder) {
  script("zenity", "printf '%s\\n' '/home/ann/Kundenbelege Mär'\n");
  // Failing here means the expected path can only have come from zenity.
  script("kdialog", "exit 1\n");
  auto r = h.post("/api/pick");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), json({{"path", "/home/ann/Kundenbelege Mär"}}));

  script("zenity", "exit 1\n");  // cancelled
  r = h.post("/api/pick");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), json({{"path", ""}}));
}

TEST_F(ShellTest, OpenFolderRevealsTheCurrentFolderOnly) {
  const std::string log = bin / "opened.txt";
  // Logs the number of arguments and the first one, a line for each call.
  script("xdg-open", "printf '%s|%s\\n' \"$#\" \"$1\" >> '" + log + "'\n");

  auto r = h.post("/api/open-folder");  // no folder yet: nothing opens
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), json({{"ok", true}}));

  // The current folder is the one last scanned.
  TempDir docs;
  // Split by a shell, this name would end at the semicolon and arrive as more than one argument,
  // so the log would not start with 1.
  const fs::path folder = docs.path / "Client files; rm -rf x";
  fs::create_directory(folder);
  ASSERT_EQ(h.post("/api/scan", json{{"folder", folder.string()}, {"received", false}}).status, 200);
  h.waitNotBusy();
  r = h.post("/api/open-folder");
  EXPECT_EQ(r.json(), json({{"ok", true}}));
  std::string line;
  // The script may still be running when the answer arrives, so the log is polled. Only its first
  // line is read, so an opening by the earlier call without a folder would show up here too.
  test::waitUntil([&] {
    std::ifstream in(log);
    return bool(std::getline(in, line));
  });
  EXPECT_EQ(line, "1|" + folder.string());  // one argument, never a shell
}

}  // namespace
}  // namespace vintor
