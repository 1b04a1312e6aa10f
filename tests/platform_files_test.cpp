// Folders, existence, renames that never replace, and the log redirection.
// POSIX only, as it tests that side of src/platform: modes under any umask,
// the rename fallback of posix_internal.h, standard error moved by dup2.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/posix_internal.h"
#include "support/file_modes.h"
#include "support/tempdir.h"
#include "support/unprivileged.h"

namespace vintor {
namespace {

using test::modeOf;
using test::slurp;

namespace fs = std::filesystem;
namespace pf = platform;

// Runs the file calls of the platform layer against a real file system and checks both the error
// they return and what is left on disk. Apart from the file name table, the tests work in
// temporary folders, so they share no files. Two pieces of process-wide state are touched, the
// umask and standard error; ScopedUmask and RedirectLogTest put them back in their destructors, so
// a test that stops early still restores them. The rename tests are written once against
// RenameTest, which sends every call through the way of renaming given as its parameter, so both
// ways must meet the same expectations.
class ScopedUmask {
 public:
  // Setting the umask returns the previous one, so one call both changes and saves it. The mask
  // belongs to the whole process, not to the thread.
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Replaces whatever the file held. The stream closes on return, so the bytes can be read back by
// the next statement; a failed write is not reported here.
void put(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// ---- makeDirs ---------------------------------------------------------------

TEST(MakeDirs, CreatesEveryMissingFolderOwnerOnlyWhateverTheUmask) {
  // The last mask is the hard one: 0700 under 0277 would come out as 0500, and without write
  // permission on "a" an ordinary user could not make "b" inside it. Mask 0 shows the opposite,
  // that group and others get nothing even when the umask would let them.
  for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077), mode_t(0277)}) {
    // Declared before the umask changes, so it is created and destroyed under the original mask.
    test::TempDir dir;
    ScopedUmask um(mask);
    EXPECT_EQ(pf::makeDirs((dir.path / "a" / "b" / "c").string()).msg, "") << "umask " << mask;
    for (const fs::path& p : {dir.path / "a", dir.path / "a" / "b", dir.path / "a" / "b" / "c"})
      EXPECT_EQ(modeOf(p), 0700) << p << " under umask " << mask;
  }
}

TEST(MakeDirs, ExistingFoldersAreFineAndKeepTheirMode) {
  test::TempDir dir;
  fs::create_directories(dir.path / "old");
  fs::permissions(dir.path / "old", fs::perms(0755));
  EXPECT_EQ(pf::makeDirs((dir.path / "old").string()).msg, "");
  // Doubled and trailing slashes must not count as empty folder names. Only "new" is missing here,
  // so it alone gets 0700 while "old" keeps 0755.
  EXPECT_EQ(pf::makeDirs(dir.str() + "//old///new/").msg, "");
  EXPECT_EQ(modeOf(dir.path / "old"), 0755);
  EXPECT_EQ(modeOf(dir.path / "old" / "new"), 0700);
  EXPECT_EQ(pf::makeDirs((dir.path / "old" / "new").string()).msg, "");
}

TEST(MakeDirs, AFileInTheWayIsAnError) {
  test::TempDir dir;
  put(dir.path / "file", "x");
  EXPECT_NE(pf::makeDirs((dir.path / "file").string()).msg, "");
  EXPECT_NE(pf::makeDirs((dir.path / "file" / "sub").string()).msg, "");
  EXPECT_NE(pf::makeDirs("").msg, "");
  EXPECT_EQ(slurp(dir.path / "file"), "x");
}

// ---- absent -----------------------------------------------------------------

TEST(Absent, OnlyDoesNotExistCountsAsAbsent) {
  test::TempDir dir;
  put(dir.path / "file", "x");
  fs::create_directory(dir.path / "folder");
  // The target is never created, so a query that follows the link would find nothing although the
  // name itself is in use.
  fs::create_symlink(dir.path / "nowhere", dir.path / "dangling");
  struct Case {
    fs::path path;
    bool absent;
  };
  const Case cases[] = {
      {dir.path / "missing", true},
      {dir.path / "missing" / "deeper", true},
      {dir.path / "file", false},
      {dir.path / "folder", false},
      {dir.path / "dangling", false},        // a rename onto it would replace the link
      {dir.path / "file" / "inside", false},  // not a folder: the query fails otherwise
  };
  for (const auto& c : cases) EXPECT_EQ(pf::absent(c.path.string()), c.absent) << c.path;
}

TEST(Absent, AccessDeniedCountsAsTaken) {
  // Root passes permission checks, so the denial can only be seen without its rights.
  test::runUnprivileged([] {
    test::TempDir dir;
    fs::create_directory(dir.path / "locked");
    fs::permissions(dir.path / "locked", fs::perms::none);
    // Nothing by that name exists, but without search permission on the folder the system cannot
    // say so. The answer has to be "not absent", because a caller takes absent to mean that the
    // name is free.
    EXPECT_FALSE(pf::absent((dir.path / "locked" / "anything").string()));
    // Gives the owner access back before the temporary folder goes, as a folder without
    // permissions cannot be opened to be walked.
    fs::permissions(dir.path / "locked", fs::perms::owner_all);
  });
}

// ---- folder entries ---------------------------------------------------------------

TEST(ListDirectory, EachEntryWithTheKindItHasItself) {
  test::TempDir dir;
  put(dir.path / "plain.pdf", "x");
  fs::create_directory(dir.path / "sub");
  fs::create_symlink(dir.path / "plain.pdf", dir.path / "to-file");
  fs::create_symlink(dir.path / "sub", dir.path / "to-folder");
  fs::create_symlink(dir.path / "missing", dir.path / "dangling");
  ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
  std::vector<pf::DirEntry> entries;
  ASSERT_EQ(pf::listDirectory(dir.str(), entries).msg, "");
  // Keyed by name because the system lists entries in no fixed order.
  std::map<std::string, pf::EntryKind> got;
  for (const auto& e : entries) {
    EXPECT_FALSE(e.facts) << "the POSIX listing reads no facts";
    got[e.name] = e.kind;
  }
  const std::map<std::string, pf::EntryKind> want = {
      {"plain.pdf", pf::EntryKind::file},  {"sub", pf::EntryKind::folder},    {"to-file", pf::EntryKind::link},
      {"to-folder", pf::EntryKind::link}, {"dangling", pf::EntryKind::link}, {"pipe", pf::EntryKind::other},
  };
  EXPECT_EQ(got, want);  // "." and ".." are not entries
}

TEST(ListDirectory, StopsWhenAskedAndFailsLoudly) {
  test::TempDir dir;
  for (const char* n : {"a", "b", "c"}) put(dir.path / n, "");
  int seen = 0;
  // The callback's result says whether to go on: the first entry gives 1 < 2 and continues, the
  // second gives 2 < 2 and stops, so the third is not visited. Stopping this way is not an error.
  ASSERT_EQ(pf::eachEntry(dir.str(), [&](const pf::DirEntry&) { return ++seen < 2; }).msg, "");
  EXPECT_EQ(seen, 2);

  // A folder that is not there, or is a file, is an error, never empty.
  for (const fs::path& bad : {dir.path / "missing", dir.path / "a", fs::path()}) {
    std::vector<pf::DirEntry> entries;
    EXPECT_NE(pf::listDirectory(bad.string(), entries).msg, "") << bad;
    EXPECT_TRUE(entries.empty());
  }
  // Root could read the folder in spite of its mode, and the expected failure would not come.
  if (::geteuid() != 0) {
    fs::create_directory(dir.path / "locked");
    fs::permissions(dir.path / "locked", fs::perms::none);
    std::vector<pf::DirEntry> entries;
    EXPECT_NE(pf::listDirectory((dir.path / "locked").string(), entries).msg, "");
    fs::permissions(dir.path / "locked", fs::perms::owner_all);
  }
}

TEST(FileFacts, OfARegularFileOnlyNeverThroughALink) {
  test::TempDir dir;
  put(dir.path / "a.pdf", "12345");
  ::timespec times[2] = {{1700000000, 999999999}, {1700000000, 999999999}};
  // Set after the file is written, since writing would move the time again. The fraction is one
  // nanosecond short of the next second, so the expected 1700000000 shows that it is cut off, not
  // rounded up.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path / "a.pdf").c_str(), times, 0), 0);
  fs::create_symlink(dir.path / "a.pdf", dir.path / "link.pdf");
  fs::create_directory(dir.path / "sub");
  std::int64_t size = -1, mod = -1;
  ASSERT_EQ(pf::fileFacts((dir.path / "a.pdf").string(), size, mod).msg, "");
  EXPECT_EQ(size, 5);
  EXPECT_EQ(mod, 1700000000);
  // The link leads to a regular file whose facts were just read, so a call that followed it would
  // succeed.
  for (const char* bad : {"link.pdf", "sub", "missing"})
    EXPECT_NE(pf::fileFacts((dir.path / bad).string(), size, mod).msg, "") << bad;
}

TEST(ReadFileOpen, NeverThroughALink) {
  test::TempDir dir;
  put(dir.path / "a.pdf", "bytes");
  fs::create_symlink(dir.path / "a.pdf", dir.path / "link.pdf");
  std::unique_ptr<pf::ReadFile> f;
  ASSERT_EQ(pf::ReadFile::open((dir.path / "a.pdf").string(), f).msg, "");
  EXPECT_EQ(f->size(), 5u);
  // The pointer still holds the file opened just before, so the check that follows shows that a
  // failed open empties it instead of leaving the earlier file in place.
  EXPECT_EQ(pf::ReadFile::open((dir.path / "link.pdf").string(), f).msg, "it is a link");
  EXPECT_FALSE(f);
}

// ---- renameNoReplace ------------------------------------------------------------

// Both ways of renaming: the public one (renameat2 on this file system) and
// the fallback for file systems without it.
using RenameFn = std::function<std::string(const std::string&, const std::string&)>;

// One way of renaming under test. The function returns an empty string on success and the error's
// text otherwise; the name becomes part of the test's name.
struct RenameWay {
  const char* name;
  RenameFn fn;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RenameWay; without it a failure would print the parameter as raw bytes.
void PrintTo(const RenameWay& w, std::ostream* os) { *os << w.name; }

const RenameWay kWays[] = {
    {"renameat2", [](const std::string& a, const std::string& b) { return pf::renameNoReplace(a, b).msg; }},
    {"fallback",
     [](const std::string& a, const std::string& b) {
       // The fallback reports an errno value, with 0 for success, which is turned into the same
       // kind of string as the public call gives.
       int e = pf::posix_detail::renameByClaim(a, b);
       return e == 0 ? std::string() : std::string(std::strerror(e));
     }},
};

class RenameTest : public ::testing::TestWithParam<RenameWay> {
 protected:
  test::TempDir dir;
  std::string rename(const fs::path& a, const fs::path& b) { return GetParam().fn(a.string(), b.string()); }
};

TEST_P(RenameTest, MovesAFileToAFreeName) {
  put(dir.path / "Invoice.pdf", "pdf bytes");
  fs::create_directories(dir.path / ".pellaro-moved" / "run1");
  const fs::path to = dir.path / ".pellaro-moved" / "run1" / "Invoice.pdf";
  EXPECT_EQ(rename(dir.path / "Invoice.pdf", to), "");
  EXPECT_FALSE(fs::exists(dir.path / "Invoice.pdf"));
  EXPECT_EQ(slurp(to), "pdf bytes");
}

TEST_P(RenameTest, MovesAFolderToAFreeName) {
  fs::create_directories(dir.path / "src" / "inner");
  put(dir.path / "src" / "inner" / "f", "x");
  EXPECT_EQ(rename(dir.path / "src", dir.path / "dst"), "");
  EXPECT_FALSE(fs::exists(dir.path / "src"));
  EXPECT_EQ(slurp(dir.path / "dst" / "inner" / "f"), "x");
}

TEST_P(RenameTest, NeverReplacesWhatIsThere) {
  // Each target already exists when the rename runs, as when it appeared
  // after the caller found the name free.
  struct Target {
    // The text does more than label failures: the checks below compare it with "folder" to tell
    // the filled folder from the empty one, so the two must change together.
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  // A plain POSIX rename would replace several of these silently: a file or a link when a file is
  // moved, an empty folder when a folder is moved.
  const Target targets[] = {
      {"file", [](const fs::path& p) { put(p, "theirs"); }},
      {"empty folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"folder", [](const fs::path& p) {
         fs::create_directory(p);
         put(p / "kept", "theirs");
       }},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
  };
  for (bool sourceIsFolder : {false, true}) {
    for (const auto& t : targets) {
      // A new folder for each of the eight pairs of source and target, so no pair sees what
      // another left.
      test::TempDir d;
      const fs::path from = d.path / "mine", to = d.path / "target";
      if (sourceIsFolder) {
        fs::create_directory(from);
        put(from / "f", "mine");
      } else {
        put(from, "mine");
      }
      EXPECT_TRUE(pf::absent(to.string()));
      t.make(to);
      const std::string what = std::string(t.what) + (sourceIsFolder ? " (moving a folder)" : " (moving a file)");
      EXPECT_NE(rename(from, to), "") << what;
      EXPECT_EQ(slurp(sourceIsFolder ? from / "f" : from), "mine") << what;
      // Links come first because the other queries follow them, and this one leads nowhere.
      if (fs::is_symlink(to))
        EXPECT_EQ(fs::read_symlink(to), "nowhere") << what;
      else if (fs::is_regular_file(to))
        EXPECT_EQ(slurp(to), "theirs") << what;
      else if (std::string(t.what) == "folder")
        EXPECT_EQ(slurp(to / "kept"), "theirs") << what;
      else
        EXPECT_TRUE(fs::is_empty(to)) << what;
    }
  }
}

TEST_P(RenameTest, AMissingSourceIsAnError) {
  EXPECT_NE(rename(dir.path / "gone", dir.path / "to"), "");
  // A failed rename must not leave anything behind under the new name either.
  EXPECT_FALSE(fs::exists(dir.path / "to"));
}

TEST_P(RenameTest, OfManyAtOnceOnToOneNameExactlyOneWins) {
  constexpr int kRacers = 8;
  for (int round = 0; round < 20; ++round) {
    test::TempDir d;
    for (int i = 0; i < kRacers; ++i) put(d.path / ("src" + std::to_string(i)), "from " + std::to_string(i));
    const fs::path to = d.path / "target";
    // Each thread writes only its own element and the vector is read after the joins, so it needs
    // no lock.
    std::vector<std::string> errs(kRacers);
    // A starting gate: each thread adds itself and spins until all eight have arrived, so the
    // renames overlap as far as possible. The twenty rounds give a rare interleaving more chances
    // to show.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kRacers; ++i) {
      // The index is captured by value, as the loop changes it while the threads run.
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kRacers) std::this_thread::yield();
        errs[i] = rename(d.path / ("src" + std::to_string(i)), to);
      });
    }
    for (auto& t : threads) t.join();
    int winners = 0;
    for (int i = 0; i < kRacers; ++i) {
      const fs::path src = d.path / ("src" + std::to_string(i));
      if (errs[i].empty()) {
        ++winners;
        // The content names its source, so this ties the reported success to the file that really
        // arrived: if racer 3 wins, the target reads "from 3" and src3 is gone.
        EXPECT_EQ(slurp(to), "from " + std::to_string(i));
        EXPECT_FALSE(fs::exists(src));
      } else {
        EXPECT_EQ(slurp(src), "from " + std::to_string(i)) << "a loser lost its file";
      }
    }
    // Zero winners would be wrong too: the racers may not all refuse because of each other.
    ASSERT_EQ(winners, 1) << "round " << round;
  }
}

// The suffix from the parameter gives names such as
// Ways/RenameTest.MovesAFileToAFreeName/fallback. Suffixes must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ways, RenameTest, ::testing::ValuesIn(kWays),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- redirectLog ----------------------------------------------------------------

// Puts the test's own standard error back when done.
class RedirectLogTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Taken while the fixture is constructed, before a test body can move descriptor 2 to a log.
  int saved = ::dup(STDERR_FILENO);
  ~RedirectLogTest() override {
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
  }
  // Writes to the descriptor itself, past any stream buffer, so the text is in the log when this
  // returns.
  static void say(std::string_view text) { ASSERT_EQ(::write(STDERR_FILENO, text.data(), text.size()), ssize_t(text.size())); }
};

TEST_F(RedirectLogTest, NewLogIsOwnerOnlyWhateverTheUmask) {
  for (mode_t mask : {mode_t(0), mode_t(0277)}) {
    // The mask in decimal gives each round its own file, organizer0.log and then organizer191.log,
    // so both logs are new. Under 0277 a plain create with 0600 would leave 0400.
    const fs::path log = dir.path / ("organizer" + std::to_string(mask) + ".log");
    ScopedUmask um(mask);
    ASSERT_EQ(pf::redirectLog(log.string()).msg, "");
    EXPECT_EQ(modeOf(log), 0600) << "umask " << mask;
    say("line\n");
    EXPECT_EQ(slurp(log), "line\n");
  }
}

TEST_F(RedirectLogTest, ExistingLogIsEmptiedAndKeepsItsMode) {
  const fs::path log = dir.path / "organizer.log";
  put(log, "yesterday's lines\n");
  fs::permissions(log, fs::perms(0640));
  ASSERT_EQ(pf::redirectLog(log.string()).msg, "");
  EXPECT_EQ(slurp(log), "");
  say("today\n");
  EXPECT_EQ(slurp(log), "today\n");
  EXPECT_EQ(modeOf(log), 0640);
}

TEST_F(RedirectLogTest, UnopenableLogLeavesTheLogWhereItWas) {
  const fs::path first = dir.path / "first.log";
  ASSERT_EQ(pf::redirectLog(first.string()).msg, "");
  // Both failures come while standard error already goes to the first log. The line written
  // afterwards must land there, which shows that a failed call leaves the descriptor alone.
  EXPECT_TRUE(pf::redirectLog((dir.path / "missing" / "organizer.log").string()).failed());
  EXPECT_TRUE(pf::redirectLog(dir.str()).failed());  // a folder
  say("still here\n");
  EXPECT_EQ(slurp(first), "still here\n");
}

// ---- appends and folder syncs -----------------------------------------------

// Appends keep what was there, to the disk or not; a new file is owner-only
// whatever the umask, an existing one keeps its mode; a missing folder fails.
TEST(AppendPrivate, AppendsToANewOrExistingFileOwnerOnly) {
  // With no bits masked, the 0600 expected below has to come from the call itself.
  ScopedUmask open(0);
  test::TempDir t;
  const fs::path log = t.path / "runs.journal";
  for (bool toDisk : {true, false}) {
    SCOPED_TRACE(toDisk ? "to the disk" : "to the system");
    // Makes the first append of each round create the file. In the first round there is nothing to
    // remove, which is not an error for this call.
    fs::remove(log);
    ASSERT_TRUE(pf::appendPrivate(log.string(), "\none", toDisk).ok());
    ASSERT_TRUE(pf::appendPrivate(log.string(), "\ntwo", toDisk).ok());
    // The text goes in exactly as given: the line breaks are the caller's, and none is added.
    EXPECT_EQ(slurp(log), "\none\ntwo");
    EXPECT_EQ(modeOf(log), 0600);
  }
  ::chmod(log.c_str(), 0640);
  ASSERT_TRUE(pf::appendPrivate(log.string(), "\nthree", true).ok());
  EXPECT_EQ(modeOf(log), 0640);
  EXPECT_TRUE(pf::appendPrivate((t.path / "gone" / "runs.journal").string(), "x", true).failed());
  EXPECT_FALSE(fs::exists(t.path / "gone"));
}

// One entry goes, itself: a file, a link (what it names stays), an empty
// folder; a folder with something in it is refused and keeps it.
TEST(RemoveEntry, RemovesOneEntryItself) {
  test::TempDir t;
  fs::create_directories(t.path / "run" / "full");
  put(t.path / "run" / "full" / "kept.pdf", "kept");
  put(t.path / "run" / "copy.pdf", "copy");
  put(t.path / "mine.pdf", "mine");
  fs::create_symlink(t.path / "mine.pdf", t.path / "run" / "link.pdf");
  fs::create_directory_symlink(t.path / "run" / "full", t.path / "run" / "folder link");
  // Tried while the folder still holds a file; the check of kept.pdf further down shows that the
  // refusal removed nothing inside.
  EXPECT_TRUE(pf::removeEntry((t.path / "run" / "full").string()).failed()) << "not empty";
  for (const char* name : {"copy.pdf", "link.pdf", "folder link"})
    EXPECT_TRUE(pf::removeEntry((t.path / "run" / name).string()).ok()) << name;
  EXPECT_EQ(slurp(t.path / "mine.pdf"), "mine");
  EXPECT_EQ(slurp(t.path / "run" / "full" / "kept.pdf"), "kept");
  // Now the folder is empty and can go, and after it "run", whose other entries the loop has
  // already removed.
  fs::remove(t.path / "run" / "full" / "kept.pdf");
  EXPECT_TRUE(pf::removeEntry((t.path / "run" / "full").string()).ok());
  EXPECT_TRUE(pf::removeEntry((t.path / "run").string()).ok());
  EXPECT_FALSE(fs::exists(t.path / "run"));
  // Unlike the standard library's remove, a missing entry is a failure here.
  EXPECT_TRUE(pf::removeEntry((t.path / "run").string()).failed()) << "already gone";
}

// A backslash is a letter of a name here, never a separator: the name a
// backup copy gets must be the file's whole name.
TEST(FileName, TheLastElementByThePosixRules) {
  // A path ending in a slash has an empty last element, so "/docs/" gives "" and not "docs". The
  // doubled backslash is a single character in the string.
  const std::pair<const char*, const char*> cases[] = {
      {"/docs/a.pdf", "a.pdf"}, {"a.pdf", "a.pdf"}, {"/docs/x\\y.pdf", "x\\y.pdf"}, {"/docs/", ""}, {"/", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(pf::fileName(path), name) << path;
}

TEST(SyncFolder, SyncsAFolderAndFailsWithoutOne) {
  test::TempDir t;
  put(t.path / "file", "x");
  EXPECT_TRUE(pf::syncFolder(t.str()).ok());
  EXPECT_TRUE(pf::syncFolder((t.path / "gone").string()).failed());
  // A plain file can be opened and synced as well, so success on the descriptor alone would not
  // prove that the path is a folder.
  EXPECT_TRUE(pf::syncFolder((t.path / "file").string()).failed()) << "a file is not a folder";
}

}  // namespace
}  // namespace vintor
