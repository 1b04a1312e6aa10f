// The desktop programs the organizer starts, played by fake programs on a
// temporary PATH that record how they were started; and the browser roots.
// POSIX only, as it tests that side of src/platform: shell scripts stand in for
// the programs, and the descriptors a started program inherits are checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/shell.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace vintor {
namespace {

using test::slurp;

namespace fs = std::filesystem;
namespace pf = platform;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

using test::ScopedEnv;

// The end of the text adds no empty line: "a\nb\n" gives {"a", "b"}, and empty text gives no
// lines. A fake started without arguments still writes one newline, which reads back as one empty
// line.
Lines linesOf(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Looks at existence alone, not content, so the file must appear complete. The fakes see to that
// by renaming a finished .tmp file to .args.
bool waitForFile(const fs::path& p) {
  return test::waitUntil([&] { return fs::exists(p); });
}

// Children of this process that have not been reaped, zombies included;
// nullopt when the kernel does not tell.
std::optional<std::string> unreapedChildren() {
  std::string all;
  bool told = false;
  // Linux lists a child under the thread that started it, so the lists of all the threads are
  // joined; the main thread's alone could miss one.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    if (!in) continue;
    told = true;
    all += std::string(std::istreambuf_iterator<char>(in), {});
  }
  // An empty string means that there are no children, nullopt that no list could be read. Callers
  // test for nullopt before they take the string.
  if (!told) return std::nullopt;
  return all;
}

// A folder of fake desktop programs that is the whole PATH while it lives.
// Each fake writes its arguments, one per line, to out/<name>.args, and
// what its standard input and error are and whether it inherited a
// descriptor of ours to out/<name>.fds.
class FakeDesktop {
 public:
  // Declared first because bin and out are built from it. Members are destroyed in reverse order,
  // so it also outlives path_, which points PATH into it.
  test::TempDir dir;
  fs::path bin = dir.path / "bin";
  fs::path out = dir.path / "out";

  FakeDesktop() {
    fs::create_directories(bin);
    fs::create_directories(out);
    int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    // F_DUPFD gives the lowest free number from 150 up and leaves the copy without close-on-exec,
    // so a plain fork and exec would hand it on. A number this high is unlikely to be one the
    // shell opened for itself, so a fake that finds it open has inherited it.
    probe_ = ::fcntl(fd, F_DUPFD, 150);
    ::close(fd);
    // With bin as the whole PATH, programs installed on the machine are not found by name. The
    // scripts therefore call readlink and mv by their full paths.
    path_.emplace("PATH", bin.string());
  }
  ~FakeDesktop() { ::close(probe_); }

  // `tail` runs after the recording; `firstLine` replaces the interpreter line.
  fs::path fake(const std::string& name, const std::string& tail = "", const std::string& firstLine = "#!/bin/sh",
                const fs::path& where = {}) {
    const std::string o = (out / name).string();
    // The order matters: the arguments go to a .tmp file, then the streams to .fds, and the rename
    // to .args comes last. Once .args exists, both records are complete, but the tail may still be
    // running. $$ is the shell's own process, so the links read are the script's streams and not
    // those of readlink.
    std::string script = firstLine + "\n" +
                         "o='" + o + "'\n"
                         "printf '%s\\n' \"$@\" > \"$o.tmp\"\n"
                         "{ /bin/readlink /proc/$$/fd/0; /bin/readlink /proc/$$/fd/2; "
                         "if [ -e /proc/$$/fd/" + std::to_string(probe_) + " ]; then echo leaked; else echo closed; fi; } > \"$o.fds\"\n"
                         "/bin/mv \"$o.tmp\" \"$o.args\"\n" +
                         tail + "\n";
    const fs::path file = (where.empty() ? bin : where) / name;
    { std::ofstream(file, std::ios::binary) << script; }
    // The block above has closed the stream by now, which writes out the text; Linux also refuses
    // to execute a file that is still open for writing. Tests that want a program that cannot be
    // started take the execute bits away again afterwards.
    fs::permissions(file, fs::perms(0755));
    return file;
  }

  fs::path argsFile(const std::string& name) const { return out / (name + ".args"); }
  // Looks once, without waiting. A false answer proves something only after the caller has waited
  // long enough for a started fake to have made its record.
  bool ran(const std::string& name) const { return fs::exists(argsFile(name)); }
  Lines args(const std::string& name) const { return linesOf(slurp(argsFile(name))); }
  // Waits until the fake has recorded its start.
  Lines awaitArgs(const std::string& name) const {
    EXPECT_TRUE(waitForFile(argsFile(name))) << name << " was not started";
    return args(name);
  }
  // Three lines: the target of standard input, the target of standard error, then "leaked" or
  // "closed" for the probe descriptor. They are complete as soon as the .args file exists.
  Lines streams(const std::string& name) const { return linesOf(slurp(out / (name + ".fds"))); }

 private:
  int probe_ = -1;
  // Optional so that the constructor can change PATH after it has made the folders.
  std::optional<ScopedEnv> path_;
};

const Lines kWindowArgs = {"--app=http://127.0.0.1:47322/", "--window-size=1400,880"};
// The order is part of what is tested: an earlier name must win over the later ones.
const std::vector<std::string> kBrowsers = {"microsoft-edge", "microsoft-edge-stable", "chromium", "chromium-browser",
                                            "google-chrome"};

// ---- openWindow -----------------------------------------------------------------

TEST(OpenWindow, StartsTheFirstBrowserInOrderWithTheTwoArguments) {
  // For each browser: present together with every browser after it.
  for (std::size_t first = 0; first < kBrowsers.size(); ++first) {
    // A new desktop for each round, so no record of an earlier round counts. With first = 2,
    // chromium, chromium-browser and google-chrome are present, and chromium must be the one
    // started.
    FakeDesktop d;
    for (std::size_t i = first; i < kBrowsers.size(); ++i) d.fake(kBrowsers[i]);
    d.fake("xdg-open");
    pf::openWindow("http://127.0.0.1:47322/");
    EXPECT_EQ(d.awaitArgs(kBrowsers[first]), kWindowArgs) << kBrowsers[first];
    // Every child ended and reaped: any other that was started has written
    // down its arguments by now.
    if (unreapedChildren()) {
      // The check above has shown that the kernel tells, so the result is used here without
      // testing for nullopt.
      EXPECT_TRUE(test::waitUntil([] { return unreapedChildren()->empty(); }));
    }
    for (const auto& other : kBrowsers)
      if (other != kBrowsers[first]) EXPECT_FALSE(d.ran(other)) << other << " started besides " << kBrowsers[first];
    EXPECT_FALSE(d.ran("xdg-open"));
  }
}

TEST(OpenWindow, WithoutABrowserOpensTheAddressWithXdgOpen) {
  FakeDesktop d;
  d.fake("xdg-open");
  pf::openWindow("http://127.0.0.1:47322/");
  EXPECT_EQ(d.awaitArgs("xdg-open"), Lines{"http://127.0.0.1:47322/"});
}

TEST(OpenWindow, SkipsWhatCannotBeStarted) {
  FakeDesktop d;
  // Not executable, a folder, and a program whose interpreter is missing.
  fs::permissions(d.fake("microsoft-edge"), fs::perms(0644));
  // A folder normally has execute bits too, so a look at the permissions alone would take it for a
  // program.
  fs::create_directory(d.bin / "microsoft-edge-stable");
  // The file itself is executable, so the failure shows only when it is started. google-chrome is
  // reached only if the search goes on after a failed start.
  d.fake("chromium", "", "#!/nonexistent/interpreter");
  d.fake("google-chrome");
  pf::openWindow("http://127.0.0.1:47322/");
  EXPECT_EQ(d.awaitArgs("google-chrome"), kWindowArgs);
  EXPECT_FALSE(d.ran("microsoft-edge"));
}

TEST(OpenWindow, BrowserOrderWinsOverPathOrder) {
  FakeDesktop d;
  fs::create_directory(d.dir.path / "bin2");
  d.fake("google-chrome");
  d.fake("microsoft-edge", "", "#!/bin/sh", d.dir.path / "bin2");
  // Going folder by folder would find google-chrome in bin first; going browser by browser finds
  // microsoft-edge in bin2. The empty entry between the two colons must not stop the search.
  ScopedEnv path("PATH", d.bin.string() + "::" + (d.dir.path / "bin2").string());
  pf::openWindow("http://127.0.0.1:47322/");
  EXPECT_EQ(d.awaitArgs("microsoft-edge"), kWindowArgs);
}

TEST(OpenWindow, ChildGetsNullStreamsNoDescriptorOfOursAndIsReaped) {
  FakeDesktop d;
  d.fake("chromium");
  pf::openWindow("http://127.0.0.1:47322/");
  d.awaitArgs("chromium");
  EXPECT_EQ(d.streams("chromium"), (Lines{"/dev/null", "/dev/null", "closed"}));
  if (!unreapedChildren()) GTEST_SKIP() << "the kernel does not list children";
  // The result is not used, as the next line checks the same thing and shows the process ids that
  // are left.
  test::waitUntil([] { return unreapedChildren()->empty(); });
  EXPECT_EQ(*unreapedChildren(), "") << "a finished browser stays a zombie";
}

// No browser and no xdg-open on PATH: the start goes on without a window,
// so nothing is said on the streams (the program's log is its standard
// error) and no child is started only to fail.
TEST(OpenWindow, NothingToStartIsQuiet) {
  FakeDesktop d;
  // Compared with the list afterwards instead of with an empty one, so a child left from before
  // does not matter. Where the kernel does not tell, both are nullopt and compare equal.
  const std::optional<std::string> childrenBefore = unreapedChildren();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  pf::openWindow("http://127.0.0.1:47322/");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(unreapedChildren(), childrenBefore) << "a child was started with nothing to start";
}

// ---- pickFolder -------------------------------------------------------------------

TEST(PickFolder, ZenityAnswerComesBackIntactAndTrimmed) {
  FakeDesktop d;
  // Blanks and newlines surround the path and must go, while the spaces inside it must stay. The
  // literal is split before the d because a hex escape takes in every hex digit that follows, and
  // d is one.
  d.fake("zenity", "printf '  /home/ann/\xC3\x84rger Belege/\xC3\x9Cn\xC3\xAF c\xC3\xB8" "d\xC3\xA9 2024 \\n\\n'");
  d.fake("kdialog");
  EXPECT_EQ(pf::pickFolder(), "/home/ann/\xC3\x84rger Belege/\xC3\x9Cn\xC3\xAF c\xC3\xB8" "d\xC3\xA9 2024");
  // No wait is needed: the fake prints its answer in the tail, after its record is in place, and
  // pickFolder has returned that answer.
  EXPECT_EQ(d.args("zenity"), (Lines{"--file-selection", "--directory", "--title=Folder with files to sort"}));
  EXPECT_EQ(d.streams("zenity"), (Lines{"/dev/null", "/dev/null", "closed"}));
  EXPECT_FALSE(d.ran("kdialog"));
}

TEST(PickFolder, CancelledOrFailedDialogGivesNothing) {
  for (const char* status : {"1", "5"}) {
    FakeDesktop d;
    // A path is printed in both cases, so the exit status has to outweigh the output.
    d.fake("zenity", std::string("printf '/home/ann\\n'; exit ") + status);
    d.fake("kdialog", "printf '/home/ann\\n'");
    EXPECT_EQ(pf::pickFolder(), "") << "exit " << status;
    EXPECT_FALSE(d.ran("kdialog")) << "a second dialog after the first was closed";
  }
}

TEST(PickFolder, KdialogWhenThereIsNoZenity) {
  FakeDesktop d;
  // A zenity that cannot be started counts as absent and hands over to kdialog, unlike one that
  // ran and failed.
  fs::permissions(d.fake("zenity", "printf '/wrong\\n'"), fs::perms(0644));  // not executable
  d.fake("kdialog", "printf '/home/ann/Docs\\n'");
  EXPECT_EQ(pf::pickFolder(), "/home/ann/Docs");
  EXPECT_EQ(d.args("kdialog"), Lines{"--getexistingdirectory"});
  EXPECT_FALSE(d.ran("zenity"));
}

TEST(PickFolder, NoDialogProgramGivesNothing) {
  FakeDesktop d;
  EXPECT_EQ(pf::pickFolder(), "");
  // Before this PATH named a folder without programs; now it is empty, and the answer must be the
  // same.
  ScopedEnv noPath("PATH", "");
  EXPECT_EQ(pf::pickFolder(), "");
}

TEST(PickFolder, AnAnswerLongerThanAPipeBufferIsReadWhole) {
  FakeDesktop d;
  // A pipe on Linux holds 65536 bytes by default, so the fake blocks until its output is read.
  // Waiting for it to end before reading would hang. The answer is one slash and 300000 letters,
  // 300001 bytes in all.
  d.fake("zenity", "printf /; /usr/bin/head -c 300000 /dev/zero | /usr/bin/tr '\\000' a; printf '\\n'");
  std::string got = pf::pickFolder();
  EXPECT_EQ(got, "/" + std::string(300000, 'a'));
}

// ---- pickSaveFile --------------------------------------------------------------------

TEST(PickSaveFile, EachDialogOffersTheNameInTheFolderAndGivesTheChoice) {
  struct Case {
    std::string program;
    Lines args;
  };
  const std::string offered = "/home/ann/Documents/Filing report 2026-12-30 r1.csv";
  const Case cases[] = {
      {"zenity", {"--file-selection", "--save", "--title=Save filing report", "--filename=" + offered}},
      {"kdialog", {"--title", "Save filing report", "--getsavefilename", offered}},
  };
  // One program is present per round, so the kdialog round also shows that a missing zenity is
  // passed over.
  for (const auto& c : cases) {
    FakeDesktop d;
    // The choice differs from the offer in both folder and name, so the path checked below can
    // only come from the dialog's output.
    d.fake(c.program, "printf '/home/ann/out/r\xC3\xA9port, 1.csv\n'");
    std::string path;
    EXPECT_EQ(pf::pickSaveFile("Save filing report", "/home/ann/Documents", "Filing report 2026-12-30 r1.csv", path),
              pf::SaveChoice::Chosen)
        << c.program;
    EXPECT_EQ(path, "/home/ann/out/r\xC3\xA9port, 1.csv") << c.program;
    EXPECT_EQ(d.args(c.program), c.args);
  }
}

TEST(PickSaveFile, CancelledFailedOrAbsent) {
  struct Case {
    const char* what;
    std::string zenity;  // the fake's tail; none when absent
    pf::SaveChoice want;
  };
  // The last case exits with 0 but prints an empty line, so success without a path counts as
  // cancelled too.
  const Case cases[] = {
      {"cancelled", "exit 1", pf::SaveChoice::Cancelled},
      {"failed with a path", "printf '/home/ann/x.csv\n'; exit 5", pf::SaveChoice::Cancelled},
      {"closed without a path", "printf '\n'", pf::SaveChoice::Cancelled},
  };
  for (const auto& c : cases) {
    FakeDesktop d;
    d.fake("zenity", c.zenity);
    d.fake("kdialog", "printf '/home/ann/y.csv\n'");
    std::string path;
    EXPECT_EQ(pf::pickSaveFile("t", "/home/ann", "a.csv", path), c.want) << c.what;
    EXPECT_FALSE(d.ran("kdialog")) << c.what << ": a second dialog after the first was closed";
  }
  // With no dialog program at all the result is NoDialog, which a caller can tell from a user who
  // cancelled.
  FakeDesktop none;
  std::string path;
  EXPECT_EQ(pf::pickSaveFile("t", "/home/ann", "a.csv", path), pf::SaveChoice::NoDialog);
}

TEST(DocumentsDir, TheNamedFolderElseDocumentsElseHome) {
  test::TempDir home;
  ScopedEnv h("HOME", home.str());
  ScopedEnv x("XDG_DOCUMENTS_DIR", std::nullopt);
  EXPECT_EQ(pf::documentsDir(), home.str()) << "no Documents folder: home";
  fs::create_directory(home.path / "Documents");
  EXPECT_EQ(pf::documentsDir(), (home.path / "Documents").string());
  fs::create_directory(home.path / "Dokumente");
  ScopedEnv named("XDG_DOCUMENTS_DIR", (home.path / "Dokumente").string());
  EXPECT_EQ(pf::documentsDir(), (home.path / "Dokumente").string());
  ScopedEnv gone("XDG_DOCUMENTS_DIR", (home.path / "missing").string());
  // The Documents folder exists by now, so a named folder that is missing leads straight to home
  // and not to Documents.
  EXPECT_EQ(pf::documentsDir(), home.str()) << "a named folder that is not there";
}

// ---- reveal and hide ---------------------------------------------------------------

TEST(Reveal, OpensTheFolderAsOneArgument) {
  FakeDesktop d;
  d.fake("xdg-open");
  // A shell would split this at the spaces and the semicolon and would run the id command. Coming
  // back as a single line shows that it was passed on as one argument, unchanged.
  const std::string folder = "/home/ann/My Documents; echo oops $(id) 'x'";
  pf::reveal(folder);
  EXPECT_EQ(d.awaitArgs("xdg-open"), Lines{folder});
}

TEST(Reveal, HideChangesNothing) {
  test::TempDir dir;
  fs::create_directory(dir.path / ".pellaro-moved");
  const auto before = fs::status(dir.path / ".pellaro-moved").permissions();
  pf::hide((dir.path / ".pellaro-moved").string());
  // A path that does not exist must be accepted and must not be created.
  pf::hide((dir.path / "gone").string());
  EXPECT_EQ(fs::status(dir.path / ".pellaro-moved").permissions(), before);
  EXPECT_FALSE(fs::exists(dir.path / "gone"));
}

// ---- roots ---------------------------------------------------------------------------

TEST(Roots, HomeThenTheFileSystemRootWithoutDuplicates) {
  test::TempDir dir;
  fs::create_directory(dir.path / "home");
  {
    // The slash at the end of HOME must be gone from the result.
    ScopedEnv home("HOME", (dir.path / "home").string() + "/");
    auto r = pf::roots();
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[0], (dir.path / "home").string());
    EXPECT_EQ(r[1], "/");
    for (std::size_t i = 0; i < r.size(); ++i)
      for (std::size_t j = i + 1; j < r.size(); ++j) EXPECT_NE(r[i], r[j]);
  }
  {
    // Home and the file system root are the same folder here. Trimming the slash must not leave an
    // empty path, and the root must be listed once.
    ScopedEnv home("HOME", "/");
    auto r = pf::roots();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], "/");
    EXPECT_EQ(std::count(r.begin(), r.end(), "/"), 1);
  }
  {
    // A home folder that is not there is not offered.
    ScopedEnv home("HOME", (dir.path / "gone").string());
    auto r = pf::roots();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], "/");
  }
}

// ---- environment -------------------------------------------------------------------------

TEST(Environment, ConfigBaseRules) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string want;
  };
  // An absolute XDG_CONFIG_HOME is taken as it is, even without a HOME. An empty one counts as
  // unset, a slash at the end of HOME is not doubled, and with neither variable the result is
  // empty.
  const Case cases[] = {
      {"/cfg", "/home/ann", "/cfg"},
      {std::nullopt, "/home/ann", "/home/ann/.config"},
      {"", "/home/ann/", "/home/ann/.config"},
      {"relative/cfg", "/home/ann", "/home/ann/.config"},  // not a valid base: passed over
      {std::nullopt, std::nullopt, ""},
      {"/cfg", std::nullopt, "/cfg"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(pf::configBase(), c.want) << c.xdg.value_or("(unset)") << " / " << c.home.value_or("(unset)");
  }
}

TEST(Environment, GetEnvAndHostName) {
  ScopedEnv set("VINTOR_TEST_VALUE", "a b\xC3\xA9");
  EXPECT_EQ(pf::getEnv("VINTOR_TEST_VALUE"), "a b\xC3\xA9");
  ScopedEnv unset("VINTOR_TEST_VALUE", std::nullopt);
  // An unset variable reads as an empty string, so getEnv does not tell it from one that is set
  // but empty.
  EXPECT_EQ(pf::getEnv("VINTOR_TEST_VALUE"), "");
  char buf[256] = {};
  // gethostname need not end a name that it cuts short with a null. The buffer is zeroed and its
  // last byte held back, so buf is always a terminated string.
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(pf::hostName(), buf);
}

}  // namespace
}  // namespace vintor
