// The Windows programs the organizer starts, with real child processes: the
// command-line quoting as the child's C runtime reads it back, the order in
// which the app window is looked for, the system's own programs rather than
// any on PATH, the folder dialog's output, the hidden attribute.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "windows/win_support.h"

namespace vintor::test {
namespace {

namespace wd = platform::windows_detail;

constexpr const char* kURL = "http://127.0.0.1:47322/";

// Each argument list goes to a real child, which must read back exactly
// what was given: spaces, quotes, backslashes before quotes and at the end.
TEST(WindowsQuoting, ChildReadsBackEveryArgument) {
  WinTempDir dir(" q ü");
  const std::string exe = dir / "standin ü.exe", log = dir / "log.txt";
  ASSERT_TRUE(placeStandin(exe));
  WinEnv logTo("VINTOR_STANDIN_LOG", log);
  const std::vector<std::vector<std::string>> cases = {
      {"plain"},
      {"with space", "two  spaces"},
      {""},
      {"say \"hi\"", "\"", "\"\""},
      {"trailing\\", "C:\\Program Files\\Vintor\\", "ends in space\\ "},
      {"a\\\\\"b", "\\\\server\\share\\", "\\\"", "back\\\\"},
      {"tab\there", "new\nline"},
      {"Käse ✓ данные", "C:\\Users\\Zoë\\Documents\\"},
      {"--app=http://127.0.0.1:47322/", "--window-size=1400,880"},
  };
  std::size_t done = 0;
  for (const auto& args : cases) {
    std::vector<std::wstring> w;
    for (const auto& a : args) w.push_back(wide(a));
    ASSERT_TRUE(wd::run(wide(exe), w, {.hidden = true, .wait = true}));
    auto runs = standinRuns(log, ++done);
    ASSERT_EQ(runs.size(), done);
    std::vector<std::string> got(runs.back().begin() + 1, runs.back().end());
    EXPECT_EQ(got, args);
  }
}

TEST(WindowsQuoting, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::wstring in, want;
  } cases[] = {
      {L"plain", L"plain"},
      {L"trailing\\", L"trailing\\"},
      {L"", L"\"\""},
      {L"a b\\", L"\"a b\\\\\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"mid\\dle x", L"\"mid\\dle x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(wd::quoteArg(c.in), c.want) << narrow(c.in);
}

// Three candidate folders, each named by its variable; the test puts
// stand-in Edges into some of them and sees which one opens the window.
class WindowLaunch : public ::testing::Test {
 protected:
  WinTempDir dir{" ü"};
  std::string log = dir / "log.txt";
  std::string x86 = dir / "Program Files (x86)", pf = dir / "Program Files", local = dir / "Local ü";
  WinEnv logTo{"VINTOR_STANDIN_LOG", log};
  // No rundll32 unless a test puts one there.
  WinEnv path{"PATH", dir / "bin"};

  static std::string edgeIn(const std::string& base) {
    return platform::joinPath(base, "Microsoft\\Edge\\Application\\msedge.exe");
  }
};

TEST_F(WindowLaunch, FirstExistingCandidateInTableOrder) {
  struct Case {
    const char* what;
    bool inX86, inPF, inLocal;
    int want;  // 0, 1, 2: which candidate; -1: none
  } cases[] = {
      {"all three", true, true, true, 0},
      {"ProgramFiles and LocalAppData", false, true, true, 1},
      {"LocalAppData only", false, false, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WinTempDir round;
    const std::string bases[] = {round / "x86", round / "pf", round / "Local ü"};
    const bool present[] = {c.inX86, c.inPF, c.inLocal};
    for (int i = 0; i < 3; ++i) {
      if (present[i]) {
        ASSERT_TRUE(placeStandin(edgeIn(bases[i])));
      }
    }
    const std::string roundLog = round / "log.txt";
    WinEnv a("ProgramFiles(x86)", bases[0]), b("ProgramFiles", bases[1]), l("LocalAppData", bases[2]);
    WinEnv to("VINTOR_STANDIN_LOG", roundLog);
    platform::openWindow(kURL);
    auto runs = standinRuns(roundLog, 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][0], edgeIn(bases[c.want]));
    EXPECT_EQ(std::vector<std::string>(runs[0].begin() + 1, runs[0].end()),
              (std::vector<std::string>{"--app=http://127.0.0.1:47322/", "--window-size=1400,880"}));
  }
}

TEST_F(WindowLaunch, UnsetOrEmptyVariablesAreSkipped) {
  ASSERT_TRUE(placeStandin(edgeIn(local)));
  WinEnv a("ProgramFiles(x86)", std::nullopt), b("ProgramFiles", ""), l("LocalAppData", local);
  platform::openWindow(kURL);
  auto runs = standinRuns(log, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0][0], edgeIn(local));
}

// Without Edge the address goes to the system's rundll32, never to one
// earlier on PATH. (Wine's own rundll32 hands it to the desktop's browser,
// which scripts/wine-tests sets to none.)
TEST_F(WindowLaunch, WithoutEdgeARundll32OnThePathIsNotRun) {
  ASSERT_TRUE(placeStandin(dir / "bin\\rundll32.exe"));
  WinEnv a("ProgramFiles(x86)", x86), b("ProgramFiles", pf), l("LocalAppData", local);
  platform::openWindow(kURL);
  EXPECT_TRUE(standinRuns(log, 1, std::chrono::milliseconds(500)).empty());
}

TEST(SystemPrograms, FromTheSystemFoldersNeverFromPath) {
  WinTempDir dir;
  for (const char* name : {"rundll32.exe", "explorer.exe", "nothing-here.exe"})
    ASSERT_TRUE(placeStandin(dir / ("bin\\" + std::string(name))));
  WinEnv path{"PATH", dir / "bin"};
  wchar_t sys[MAX_PATH + 1], win[MAX_PATH + 1];
  const std::wstring system(sys, ::GetSystemDirectoryW(sys, MAX_PATH + 1));
  const std::wstring windows(win, ::GetSystemWindowsDirectoryW(win, MAX_PATH + 1));
  EXPECT_EQ(narrow(wd::systemProgram(L"rundll32.exe")), narrow(system + L"\\rundll32.exe"));
  EXPECT_EQ(narrow(wd::systemProgram(L"explorer.exe", wd::SystemFolder::windows)), narrow(windows + L"\\explorer.exe"));
  EXPECT_EQ(narrow(wd::systemProgram(L"nothing-here.exe")), "") << "not there: nothing, not the one on PATH";
}

// Edge's file where it belongs, but nothing in it that starts (a broken or
// half-removed install): not a failure that ends the search, the next
// candidate still opens the window.
TEST_F(WindowLaunch, NothingToStartIsNotAFailure) {
  for (const std::string& base : {x86, pf}) {
    ASSERT_FALSE(platform::makeDirs(platform::parentPath(edgeIn(base))).failed());
    ASSERT_FALSE(platform::writePrivateFile(edgeIn(base), "not a program").failed());
  }
  ASSERT_TRUE(placeStandin(edgeIn(local)));
  WinEnv a("ProgramFiles(x86)", x86), b("ProgramFiles", pf), l("LocalAppData", local);
  platform::openWindow(kURL);
  auto runs = standinRuns(log, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0][0], edgeIn(local));
}

// PowerShell from the System folder; a stand-in on PATH is never run.
class FolderDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!underWine()) GTEST_SKIP() << "the System folder is Windows' own";
    ASSERT_TRUE(placeStandin(dir / "bin\\powershell.exe"));
  }
  WinTempDir dir;
  std::string log = dir / "log.txt";
  WinEnv logTo{"VINTOR_STANDIN_LOG", log};
  WinEnv path{"PATH", dir / "bin"};
  static constexpr const char* kPowerShell = "WindowsPowerShell\\v1.0\\powershell.exe";
};

TEST_F(FolderDialog, ScriptGoesAsOneArgumentAndTheUtf8AnswerComesBackTrimmed) {
  SystemStandin powershell(kPowerShell);
  ASSERT_TRUE(powershell.placed());
  WinEnv out("VINTOR_STANDIN_OUT", "  Z:\\Dokumente\\Käse ✓ данные\r\n");
  EXPECT_EQ(platform::pickFolder(), "Z:\\Dokumente\\Käse ✓ данные");
  auto runs = standinRuns(log, 1);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].size(), 5u);
  EXPECT_EQ(runs[0][0], powershell.path());
  EXPECT_EQ(runs[0][1], "-NoProfile");
  EXPECT_EQ(runs[0][2], "-STA");
  EXPECT_EQ(runs[0][3], "-Command");
  EXPECT_EQ(runs[0][4],
            "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object System.Windows.Forms.FolderBrowserDialog; "
            "$d.Description = 'Folder with files to sort'; $d.ShowNewFolderButton = $false; $f = New-Object "
            "System.Windows.Forms.Form; $f.TopMost = $true; if ($d.ShowDialog($f) -eq 'OK') { "
            "[Console]::OutputEncoding = [Text.Encoding]::UTF8; $d.SelectedPath }");
}

TEST_F(FolderDialog, CancelledFailedOrMissingGivesNothing) {
  {
    WinEnv out("VINTOR_STANDIN_OUT", "C:\\FromPath");
    EXPECT_EQ(platform::pickFolder(), "") << "the System folder's own (a stub under Wine), not the one on PATH";
    EXPECT_TRUE(standinRuns(log, 1, std::chrono::milliseconds(300)).empty());
  }
  SystemStandin powershell(kPowerShell);
  ASSERT_TRUE(powershell.placed());
  {
    WinEnv out("VINTOR_STANDIN_OUT", "\r\n");
    EXPECT_EQ(platform::pickFolder(), "") << "cancelled: nothing written";
  }
  WinEnv out("VINTOR_STANDIN_OUT", "C:\\Half");
  WinEnv code("VINTOR_STANDIN_EXIT", "1");
  EXPECT_EQ(platform::pickFolder(), "") << "a failing dialog";
}

// Each text the save dialog's script carries stays inside its literal,
// whatever quotes it holds.
TEST(PowerShellLiteral, EveryQuoteIsDoubled) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "''"},
      {"Filing report 2026-12-30.csv", "'Filing report 2026-12-30.csv'"},
      {"C:\\Users\\Zoë's PC\\Documents", "'C:\\Users\\Zoë''s PC\\Documents'"},
      {"'; Remove-Item C:\\ -Recurse; '", "'''; Remove-Item C:\\ -Recurse; '''"},
      {"\xE2\x80\x98" "a" "\xE2\x80\x99" "b" "\xE2\x80\x9A" "c" "\xE2\x80\x9B",
       "'\xE2\x80\x98\xE2\x80\x98" "a" "\xE2\x80\x99\xE2\x80\x99" "b" "\xE2\x80\x9A\xE2\x80\x9A" "c" "\xE2\x80\x9B\xE2\x80\x9B'"},
      {"$env:TEMP \"x\" `n", "'$env:TEMP \"x\" `n'"},
  };
  for (const auto& c : cases) EXPECT_EQ(wd::psLiteral(c.in), c.want) << c.in;
}

TEST_F(FolderDialog, SaveDialogOffersTheNameAndGivesTheChoice) {
  std::string path;
  // The System folder's own (under Wine a stub that shows nothing), never the one on PATH.
  EXPECT_NE(platform::pickSaveFile("Save filing report", "C:\\Docs", "r.csv", path), platform::SaveChoice::Chosen);
  EXPECT_TRUE(standinRuns(log, 1, std::chrono::milliseconds(300)).empty()) << "the one on PATH is not run";
  SystemStandin powershell(kPowerShell);
  ASSERT_TRUE(powershell.placed());
  {
    WinEnv out("VINTOR_STANDIN_OUT", "  Z:\\Berichte\\Käse ✓.csv\r\n");
    EXPECT_EQ(platform::pickSaveFile("Save filing report", "Z:\\Zoë's", "Filing report r1.csv", path),
              platform::SaveChoice::Chosen);
    EXPECT_EQ(path, "Z:\\Berichte\\Käse ✓.csv");
    auto runs = standinRuns(log, 1);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].size(), 5u);
    EXPECT_EQ(runs[0][3], "-Command");
    EXPECT_NE(runs[0][4].find("SaveFileDialog; $d.Title = 'Save filing report'; $d.InitialDirectory = 'Z:\\Zoë''s'; "
                              "$d.FileName = 'Filing report r1.csv';"),
              std::string::npos)
        << runs[0][4];
  }
  {
    WinEnv out("VINTOR_STANDIN_OUT", "\r\n");
    EXPECT_EQ(platform::pickSaveFile("t", "C:\\", "r.csv", path), platform::SaveChoice::Cancelled);
  }
  WinEnv out("VINTOR_STANDIN_OUT", "C:\\Half.csv");
  WinEnv code("VINTOR_STANDIN_EXIT", "1");
  EXPECT_EQ(platform::pickSaveFile("t", "C:\\", "r.csv", path), platform::SaveChoice::Cancelled) << "a failing dialog";
}

bool isHidden(const std::string& path) {
  DWORD a = ::GetFileAttributesW(wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN);
}

// The hidden attribute, on a name with spaces and non-ASCII letters.
TEST(Hide, MarksTheFolderHiddenAndIgnoresAMissingOne) {
  WinTempDir dir;
  const std::string folder = dir / "Backup ü ✓";
  ASSERT_EQ(platform::makeDirs(folder).msg, "");
  ASSERT_FALSE(isHidden(folder));
  platform::hide(folder);
  EXPECT_TRUE(isHidden(folder));
  platform::hide(dir / "gone");  // no failure, nothing made
  EXPECT_TRUE(platform::absent(dir / "gone"));
}

TEST(Roots, DriveLettersFromCInOrder) {
  auto roots = platform::roots();
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(roots.front(), "C:\\");
  for (std::size_t i = 0; i < roots.size(); ++i) {
    ASSERT_EQ(roots[i].size(), 3u);
    EXPECT_GE(roots[i][0], 'C');
    EXPECT_LE(roots[i][0], 'Z');
    EXPECT_EQ(roots[i].substr(1), ":\\");
    if (i > 0) {
      EXPECT_LT(roots[i - 1][0], roots[i][0]);
    }
  }
}

// A drive whose query does not come back (a mapped drive whose server is
// gone) is left out once the time limit has passed, and holds neither the
// call nor the drives that answered. Its query ends only when the test lets
// it, well after the limit, and would then say the drive is there.
TEST(Roots, ADriveThatDoesNotAnswerInTimeIsLeftOut) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int ended = 0;
    std::string asked;
  };
  auto gate = std::make_shared<Gate>();
  auto query = [gate](wchar_t letter) {
    std::unique_lock<std::mutex> l(gate->mu);
    gate->asked += char(letter);
    bool answer = letter != L'E';  // E: no medium in it
    if (letter == L'D') gate->cv.wait_for(l, std::chrono::seconds(30), [&] { return gate->open; });
    ++gate->ended;
    gate->cv.notify_all();
    return answer;
  };
  auto bit = [](char c) { return DWORD(1) << (c - 'A'); };
  const DWORD letters = bit('A') | bit('B') | bit('C') | bit('D') | bit('E') | bit('F') | bit('Z');
  const auto got = wd::answeringDrives(letters, query, std::chrono::seconds(1));
  EXPECT_EQ(got, (std::vector<std::string>{"C:\\", "F:\\", "Z:\\"}));

  std::unique_lock<std::mutex> l(gate->mu);
  gate->open = true;
  gate->cv.notify_all();
  ASSERT_TRUE(gate->cv.wait_for(l, std::chrono::seconds(10), [&] { return gate->ended == 5; }));
  std::string asked = gate->asked;
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, "CDEFZ");  // A: and B: are never asked
}

TEST(Roots, EveryDriveThatAnswersIsListed) {
  const DWORD letters = 0x03FFFFFF;
  const auto got = wd::answeringDrives(letters, [](wchar_t) { return true; }, std::chrono::seconds(10));
  ASSERT_EQ(got.size(), 24u);
  EXPECT_EQ(got.front(), "C:\\");
  EXPECT_EQ(got.back(), "Z:\\");
  EXPECT_TRUE(wd::answeringDrives(0, [](wchar_t) { return true; }, std::chrono::seconds(10)).empty());
}

}  // namespace
}  // namespace vintor::test
