// Free names, moving files into their backup folders and back, and the
// cleaning of old backups with their run records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/store.h"
#include "files/files.h"
#include "platform/file.h"
#include "support/records.h"
#include "support/tempdir.h"
#include "support/unprivileged.h"

namespace vintor {
namespace {

using test::namesIn;
using test::slurp;
using test::touch;

namespace fs = std::filesystem;
using test::TempDir;


fs::perms permsOf(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

// Whether this file system keeps owner/group/other modes at all.
bool keepsModes(const fs::path& dir) {
  fs::path probe = dir / "mode-probe";
  fs::create_directory(probe);
  fs::permissions(probe, fs::perms::owner_all);
  bool kept = permsOf(probe) == fs::perms::owner_all;
  fs::remove(probe);
  return kept;
}

// True when the folder really cannot be entered by this user (never so for
// root, so the callers run as an unprivileged user).
bool lockOut(const fs::path& dir) {
  fs::permissions(dir, fs::perms::none);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  return bool(ec);
}

TEST(FreeName, NumberGoesBeforeTheExtensionOfTheLastElement) {
  TempDir t;
  for (const char* f : {"Invoice.pdf", "Invoice (2).pdf", "scan.tar.gz", "README", ".pdf", "Report.pdf"})
    touch(t.path / f);
  fs::create_directory(t.path / "Report (2).pdf");  // a folder takes the name as a file would
  fs::create_directory(t.path / "v1.2");
  touch(t.path / "v1.2" / "notes");

  struct Case {
    std::string in, out;
  } cases[] = {
      {t / "Absent.pdf", t / "Absent.pdf"},
      {t / "Invoice.pdf", t / "Invoice (3).pdf"},
      {t / "scan.tar.gz", t / "scan.tar (2).gz"},
      {t / "README", t / "README (2)"},
      {t / ".pdf", t / " (2).pdf"},
      {t / "Report.pdf", t / "Report (3).pdf"},
      {t / "v1.2/notes", t / "v1.2/notes (2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(freeName(c.in, 1), c.out) << c.in;
}

TEST(FreeName, AllNumbersTakenFallsBackToTheClock) {
  TempDir t;
  touch(t.path / "Invoice.pdf");
  char name[32];
  for (int n = 2; n <= 999; ++n) {
    std::snprintf(name, sizeof name, "Invoice (%d).pdf", n);
    touch(t.path / name);
  }
  EXPECT_EQ(freeName(t / "Invoice.pdf", 1700000123), t / "Invoice (1700000123).pdf");
  fs::remove(t.path / "Invoice (999).pdf");
  EXPECT_EQ(freeName(t / "Invoice.pdf", 1700000123), t / "Invoice (999).pdf");
}

TEST(FreeName, AQueryThatFailsCountsAsTaken) {
  test::runUnprivileged([] {
    TempDir t;
    fs::create_directory(t.path / "locked");
    ASSERT_TRUE(lockOut(t.path / "locked"));
    // Nothing inside can be looked at: no name there is known to be free.
    EXPECT_EQ(freeName(t / "locked/x.pdf", 42), t / "locked/x (42).pdf");
  });
}

TEST(Stash, MovesIntoAPrivateRunFolder) {
  TempDir t;
  touch(t.path / "Invoice.pdf", "first");
  Outcome<std::string> stashed = stash(t / "Invoice.pdf", "run-1");
  ASSERT_TRUE(stashed.ok()) << stashed.error().msg;
  const std::string copy = stashed.value();
  fs::path holder = t.path / ".pellaro-moved";
  EXPECT_EQ(copy, platform::joinPath(platform::joinPath(holder.string(), "run-1"), "Invoice.pdf"));
  EXPECT_FALSE(fs::exists(t.path / "Invoice.pdf"));
  EXPECT_EQ(slurp(copy), "first");
  if (keepsModes(t.path)) {
    EXPECT_EQ(permsOf(holder), fs::perms::owner_all);
    EXPECT_EQ(permsOf(holder / "run-1"), fs::perms::owner_all);
  }

  // The same name again in the same run takes the next free name.
  touch(t.path / "Invoice.pdf", "second");
  Outcome<std::string> copy2 = stash(t / "Invoice.pdf", "run-1");
  ASSERT_TRUE(copy2.ok()) << copy2.error().msg;
  EXPECT_EQ(copy2.value(), (holder / "run-1" / "Invoice (2).pdf").string());
  EXPECT_EQ(slurp(copy2.value()), "second");
  EXPECT_EQ(slurp(copy), "first");

  // A later run shares the backup folder.
  touch(t.path / "Other.pdf");
  Outcome<std::string> other = stash(t / "Other.pdf", "run-2");
  ASSERT_TRUE(other.ok()) << other.error().msg;
  EXPECT_EQ(other.value(), (holder / "run-2" / "Other.pdf").string());
}

TEST(Stash, AnExistingBackupFolderIsUsedAsItIs) {
  TempDir t;
  fs::create_directory(t.path / ".pellaro-moved");
  fs::permissions(t.path / ".pellaro-moved", fs::perms(0755));
  touch(t.path / "a.pdf");
  Outcome<std::string> stashed = stash(t / "a.pdf", "r");
  ASSERT_TRUE(stashed.ok()) << stashed.error().msg;
  if (keepsModes(t.path)) {
    EXPECT_EQ(permsOf(t.path / ".pellaro-moved"), fs::perms(0755));
    EXPECT_EQ(permsOf(t.path / ".pellaro-moved" / "r"), fs::perms::owner_all);
  }
}

TEST(Stash, Failures) {
  TempDir t;
  touch(t.path / "a.pdf", "keep");
  // Run ids that would name something other than one folder in the backup folder.
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b", std::string("a\0b", 3)}) {
    EXPECT_TRUE(stash(t / "a.pdf", id).failed()) << id;
  }
  EXPECT_EQ(slurp(t.path / "a.pdf"), "keep");
  EXPECT_FALSE(fs::exists(t.path / ".pellaro-moved"));

  EXPECT_TRUE(stash(t / "missing.pdf", "r").failed());

  // The backup folder cannot be made: the file stays where it was.
  fs::create_directory(t.path / "ro");
  touch(t.path / "ro" / "b.pdf", "stay");
  fs::permissions(t.path / "ro", fs::perms(0500));
  Outcome<std::string> copy = stash(t / "ro/b.pdf", "r");
  bool enforced = !fs::exists(t.path / "ro" / ".pellaro-moved");
  fs::permissions(t.path / "ro", fs::perms::owner_all);
  if (enforced) {
    EXPECT_TRUE(copy.failed());
    EXPECT_EQ(slurp(t.path / "ro" / "b.pdf"), "stay");
  }
}

// A backup folder or run folder that is a link is refused: the file stays.
TEST(Stash, LinksAreRefused) {
  for (const char* linked : {".pellaro-moved", ".pellaro-moved/r"}) {
    SCOPED_TRACE(linked);
    TempDir t;
    fs::create_directories(t.path / "docs" / ".pellaro-moved");
    fs::create_directories(t.path / "elsewhere");
    fs::remove(t.path / "docs" / linked);
    fs::create_directory_symlink(t.path / "elsewhere", t.path / "docs" / linked);
    touch(t.path / "docs" / "a.pdf", "stay");
    EXPECT_TRUE(stash(t / "docs/a.pdf", "r").failed());
    EXPECT_EQ(slurp(t.path / "docs" / "a.pdf"), "stay");
    EXPECT_TRUE(fs::is_empty(t.path / "elsewhere"));
  }
}

TEST(Unstash, PutsBackUnderAFreeName) {
  TempDir t;
  touch(t.path / "Invoice.pdf", "old");
  Outcome<std::string> copy = stash(t / "Invoice.pdf", "r");
  ASSERT_TRUE(copy.ok()) << copy.error().msg;
  Outcome<std::string> back = unstash(copy.value(), t / "Invoice.pdf");
  ASSERT_TRUE(back.ok()) << back.error().msg;
  EXPECT_EQ(back.value(), t / "Invoice.pdf");
  EXPECT_EQ(slurp(t.path / "Invoice.pdf"), "old");
  EXPECT_FALSE(fs::exists(copy.value()));

  // A new file of that name appeared meanwhile: it stays, the old one comes back beside it.
  copy = stash(t / "Invoice.pdf", "r");
  ASSERT_TRUE(copy.ok()) << copy.error().msg;
  touch(t.path / "Invoice.pdf", "new");
  Outcome<std::string> beside = unstash(copy.value(), t / "Invoice.pdf");
  ASSERT_TRUE(beside.ok()) << beside.error().msg;
  EXPECT_EQ(beside.value(), t / "Invoice (2).pdf");
  EXPECT_EQ(slurp(t.path / "Invoice.pdf"), "new");
  EXPECT_EQ(slurp(t.path / "Invoice (2).pdf"), "old");
}

TEST(Unstash, Failures) {
  TempDir t;
  touch(t.path / "Invoice.pdf", "new");
  // The backup copy is gone: an error, and the file in the folder is untouched.
  EXPECT_TRUE(unstash(t / ".pellaro-moved/r/Invoice.pdf", t / "Invoice.pdf").failed());
  EXPECT_EQ(slurp(t.path / "Invoice.pdf"), "new");
  EXPECT_FALSE(fs::exists(t.path / "Invoice (2).pdf"));

  // The former folder is gone: not made again, the copy stays in the backup.
  fs::create_directory(t.path / "sorted");
  touch(t.path / "sorted" / "a.pdf", "a");
  Outcome<std::string> stashed = stash(t / "sorted/a.pdf", "r");
  ASSERT_TRUE(stashed.ok()) << stashed.error().msg;
  fs::rename(t.path / "sorted", t.path / "elsewhere");
  fs::path copyPath = t.path / "elsewhere" / ".pellaro-moved" / "r" / "a.pdf";
  EXPECT_TRUE(unstash(copyPath.string(), t / "sorted/a.pdf").failed());
  EXPECT_FALSE(fs::exists(t.path / "sorted"));
  EXPECT_EQ(slurp(copyPath), "a");
}

// A store in a temporary folder, with backup folders on disk.
struct CleanFixture : ::testing::Test {
  static constexpr std::int64_t T = 1700000000;
  static constexpr std::int64_t kDay = 86400;
  TempDir t;
  Store st{t.str()};
  fs::path holder;

  void SetUp() override {
    fs::create_directory(t.path / "docs");
    holder = t.path / "docs" / ".pellaro-moved";
  }
  // A run record; with a backup folder when `backup` is set, holding the
  // copy x.pdf that the record names unless an undo put it back.
  LocalRun run(const std::string& id, std::int64_t created, const std::string& backup, bool undone = false,
               bool filesLeft = false) {
    LocalRun r;
    r.id = id;
    r.created = created;
    r.folder = t / "docs";
    r.backup = backup;
    r.undone = undone;
    if (backup.empty()) return r;
    fs::create_directories(backup);
    if (undone && !filesLeft) return r;
    r.files[t / "docs/x.pdf"] = backup + "/x.pdf";
    touch(fs::path(backup) / "x.pdf");
    return r;
  }
  std::string backupOf(const std::string& id) { return (holder / id).string(); }
  std::vector<std::string> ids() {
    std::vector<std::string> v;
    for (const auto& r : st.runs()) v.push_back(r.id);
    return v;
  }
  fs::path runsFile() { return t.path / "runs" / "index.json"; }
};

TEST_F(CleanFixture, DropsOldRunsAndDeletesTheirBackupFolders) {
  const std::int64_t cutoff = T - 8 * kDay;  // 7 days of undo, and one more
  test::setRuns(st, {
      run("past-cutoff", cutoff - 1, backupOf("past-cutoff")),
      run("at-cutoff", cutoff, backupOf("at-cutoff")),
      run("undone-with-files", 0, backupOf("undone-with-files"), true, true),
      run("undone-empty", cutoff - kDay, backupOf("undone-empty"), true, false),
      run("not-undone-with-files", cutoff - 1, backupOf("not-undone-with-files"), false, true),
      run("received", 0, ""),
      run("outside", 0, (t.path / "docs" / "keep").string()),
      run("wrong-case", 0, (t.path / "docs" / ".PELLARO-MOVED" / "w").string()),
      run("recent", T, backupOf("recent")),
  });
  cleanOld(st, 7, T);

  EXPECT_EQ(ids(), (std::vector<std::string>{"at-cutoff", "undone-with-files", "recent"}));
  for (const char* gone : {"past-cutoff", "undone-empty", "not-undone-with-files"})
    EXPECT_FALSE(fs::exists(backupOf(gone))) << gone;
  for (const char* kept : {"at-cutoff", "undone-with-files", "recent"})
    EXPECT_TRUE(fs::exists(fs::path(backupOf(kept)) / "x.pdf")) << kept;
  // Dropped without touching the disk.
  EXPECT_TRUE(fs::exists(t.path / "docs" / "keep" / "x.pdf"));
  EXPECT_TRUE(fs::exists(t.path / "docs" / ".PELLARO-MOVED" / "w" / "x.pdf"));
  // The shared backup folder itself stays.
  EXPECT_TRUE(fs::is_directory(holder));

  auto saved = loadStore(t.str());
  std::vector<std::string> savedIds;
  for (const auto& r : saved->runs()) savedIds.push_back(r.id);
  EXPECT_EQ(savedIds, ids());
  ASSERT_EQ(saved->runs().size(), 3u);
  EXPECT_EQ(saved->runs()[1].files.size(), 1u);
}

// The cleaning deletes the copies that the dropped record names and nothing
// else: a copy whose journal line never reached the disk (the power went
// first), or a file someone put there, may be the only one of a document.
TEST_F(CleanFixture, WhatNoRecordNamesStaysWithItsRunFolder) {
  LocalRun r = run("old", 0, backupOf("old"));
  touch(fs::path(backupOf("old")) / "unrecorded.pdf", "only copy");
  // A copy on record that has become a link: the link goes, never what it names.
  touch(t.path / "elsewhere.pdf", "elsewhere");
  fs::create_symlink(t.path / "elsewhere.pdf", fs::path(backupOf("old")) / "linked.pdf");
  r.files[t / "docs/linked.pdf"] = backupOf("old") + "/linked.pdf";
  test::setRuns(st, {r});
  cleanOld(st, 7, T);
  EXPECT_TRUE(st.runs().empty());
  EXPECT_EQ(namesIn(backupOf("old")), (std::set<std::string>{"unrecorded.pdf"}));
  EXPECT_EQ(slurp(fs::path(backupOf("old")) / "unrecorded.pdf"), "only copy");
  EXPECT_EQ(slurp(t.path / "elsewhere.pdf"), "elsewhere");
}

// The service's end of the undo period holds the backups too, on this
// computer's clock: a run made while that clock was far behind looks old by
// its `created`, but may still be undone at the service.
TEST_F(CleanFixture, UndoUntilOfTheServiceKeepsABackupUntilItHasPassed) {
  struct Case {
    const char* what;
    std::string undoUntil;
    bool kept;
  };
  const std::string atT = "2023-11-14T22:13:20Z";  // T
  const std::vector<Case> cases = {
      {"still ahead by a second", "2023-11-14T22:13:21Z", true},
      {"exactly now", atT, true},
      {"ahead, written with an offset", "2023-11-15T03:43:21+05:30", true},
      {"passed a second ago", "2023-11-14T22:13:19Z", false},
      {"passed, written with an offset", "2023-11-15T03:43:19+05:30", false},
      {"none on record (an older file)", "", false},
      {"not a time", "next week", false},
  };
  for (const Case& c : cases) {
    LocalRun r = run("run", T - 40 * kDay, backupOf("run"));
    r.undoUntil = c.undoUntil;
    test::setRuns(st, {r});
    cleanOld(st, 7, T);
    EXPECT_EQ(st.runs().size(), c.kept ? 1u : 0u) << c.what;
    EXPECT_EQ(fs::exists(fs::path(backupOf("run")) / "x.pdf"), c.kept) << c.what;
  }
  // Written as it came, and read back.
  LocalRun r = run("kept", T - 40 * kDay, backupOf("kept"));
  r.undoUntil = "2023-11-20T00:00:00+05:30";
  test::setRuns(st, {r});
  ASSERT_TRUE(st.saveRuns().ok());
  EXPECT_EQ(loadStore(t.str())->runs().at(0).undoUntil, "2023-11-20T00:00:00+05:30");
}

// Old records whose backups may still be the only copies are kept however
// old: an undo asked and not answered, files taken back and not yet put back,
// an age that did not decode.
TEST_F(CleanFixture, RecordsThatMayHoldTheOnlyCopiesAreKept) {
  struct Case {
    const char* name;
    void (*mark)(LocalRun&);
  } cases[] = {
      {"undo pending", [](LocalRun& r) { r.undoPending = true; }},
      {"undone, files still to restore", [](LocalRun& r) {
         r.undone = true;
         r.restore = {"/docs/x.pdf"};
       }},
      {"created a string", [](LocalRun& r) { r.createdAsRead = json("2026-01-01"); }},
      {"created a fraction", [](LocalRun& r) { r.createdAsRead = json(1.5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalRun r = run("old", 0, backupOf("old"));
    c.mark(r);
    test::setRuns(st, {r});
    cleanOld(st, 7, T);
    EXPECT_EQ(ids(), (std::vector<std::string>{"old"}));
    EXPECT_TRUE(fs::exists(fs::path(backupOf("old")) / "x.pdf"));
  }
}

// A run id that came twice: the old record goes, the folder that the newer
// record still names stays, and so do the copies another record holds.
TEST_F(CleanFixture, AFolderThatAKeptRecordNamesIsNeverDeleted) {
  LocalRun older = run("run-1", 0, backupOf("run-1"));
  LocalRun newer = run("run-1", T, backupOf("run-1"));
  LocalRun elsewhere = run("run-2", 0, backupOf("run-2"));
  LocalRun holder2 = run("run-3", T, backupOf("run-3"));
  holder2.files[t / "docs/y.pdf"] = backupOf("run-2") + "/x.pdf";  // a copy in run-2's folder
  test::setRuns(st, {older, newer, elsewhere, holder2});
  cleanOld(st, 7, T);
  EXPECT_EQ(ids(), (std::vector<std::string>{"run-1", "run-3"}));
  EXPECT_TRUE(fs::exists(fs::path(backupOf("run-1")) / "x.pdf"));
  EXPECT_TRUE(fs::exists(fs::path(backupOf("run-2")) / "x.pdf"));
}

// A backup folder or run folder that is a link is never followed: the
// folder it names, one of the user's, stays whole.
TEST_F(CleanFixture, LinksAreNeverFollowedWhenDeleting) {
  fs::path mine = t.path / "mine";
  fs::create_directories(mine / "run-1");
  touch(mine / "run-1" / "tax.pdf", "mine");
  fs::create_directories(mine / "sub");
  touch(mine / "sub" / "deep.pdf", "deep");

  // The run folder itself a link.
  fs::create_directories(holder);
  fs::create_directory_symlink(mine / "run-1", holder / "run-1");
  // The backup folder of another folder a link to the user's folder.
  fs::create_directories(t.path / "other");
  fs::create_directory_symlink(mine, t.path / "other" / ".pellaro-moved");
  // A real run folder with a link inside it.
  fs::create_directories(holder / "run-3");
  fs::create_directory_symlink(mine / "sub", holder / "run-3" / "link");

  LocalRun a, b, c;
  a.id = "run-1", a.backup = (holder / "run-1").string();
  b.id = "run-1", b.backup = (t.path / "other" / ".pellaro-moved" / "run-1").string();
  // And a record naming a copy inside that linked folder: through the link,
  // one of the user's own files.
  b.files[(t.path / "other" / "tax.pdf").string()] = (t.path / "other" / ".pellaro-moved" / "run-1" / "tax.pdf").string();
  c.id = "run-3", c.backup = (holder / "run-3").string();
  test::setRuns(st, {a, b, c});
  cleanOld(st, 7, T);
  EXPECT_TRUE(st.runs().empty());
  EXPECT_EQ(slurp(mine / "run-1" / "tax.pdf"), "mine");
  EXPECT_EQ(slurp(mine / "sub" / "deep.pdf"), "deep");
  // A link in a real run folder that no record names stays where it is, not followed.
  EXPECT_TRUE(fs::is_symlink(holder / "run-3" / "link"));
}

TEST_F(CleanFixture, RecordsWithoutBackupsAreDroppedAndSaved) {
  test::setRuns(st, {run("received", 0, "")});
  cleanOld(st, 30, T);
  EXPECT_TRUE(st.runs().empty());
  EXPECT_TRUE(fs::exists(runsFile()));
  EXPECT_TRUE(loadStore(t.str())->runs().empty());
}

TEST_F(CleanFixture, NothingDroppedWritesNothing) {
  test::setRuns(st, {run("recent", T - 8 * kDay, backupOf("recent")), run("kept", 0, backupOf("kept"), true, true)});
  cleanOld(st, 7, T);
  EXPECT_EQ(ids(), (std::vector<std::string>{"recent", "kept"}));
  EXPECT_FALSE(fs::exists(runsFile()));

  test::setRuns(st, {});
  cleanOld(st, 7, T);
  EXPECT_FALSE(fs::exists(runsFile()));
}

TEST_F(CleanFixture, WaitsForTheStoreLock) {
  test::setRuns(st, {run("old", 0, backupOf("old"))});
  std::atomic<bool> finished{false};
  std::thread cleaner;
  st.editRuns([&](Store::Records&) {
    cleaner = std::thread([&] {
      cleanOld(st, 7, T);
      finished = true;
    });
    // Nothing to wait for: the check is that it does not end while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(finished.load());
    EXPECT_TRUE(fs::exists(backupOf("old")));
  });
  cleaner.join();
  EXPECT_TRUE(st.runs().empty());
  EXPECT_FALSE(fs::exists(backupOf("old")));
}

TEST_F(CleanFixture, TheClockOverloadUsesNow) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  test::setRuns(st, {run("old", now - 3 * kDay - 60, backupOf("old")), run("new", now - 3 * kDay + 60, backupOf("new"))});
  cleanOld(st, 2);
  EXPECT_EQ(ids(), (std::vector<std::string>{"new"}));
}

}  // namespace
}  // namespace vintor
