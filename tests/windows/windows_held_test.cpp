// Files that another program holds for a moment, as an indexer or a virus
// scanner does with a file just written: the saves' replace and the rename
// that sets a file aside wait for it, and fail with the system's words when
// it is held for good, losing nothing.
#include <gtest/gtest.h>

#include <thread>

#include "platform/windows_internal.h"
#include "windows/win_support.h"

namespace vintor::test {
namespace {

using platform::windows_detail::wide;

// Opens the file with read sharing only (no rename, no delete) and lets go
// after `hold`; with no `hold`, at the end of the scope.
class Holder {
 public:
  explicit Holder(const std::string& path, std::optional<std::chrono::milliseconds> hold = std::nullopt) {
    h_ = ::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hold) letGo_ = std::thread([this, d = *hold] {
      std::this_thread::sleep_for(d);  // the other program's own time with the file
      ::CloseHandle(h_);
    });
  }
  ~Holder() {
    if (letGo_.joinable()) letGo_.join();
    else if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  bool holding() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::thread letGo_;
};

std::string contentOf(const std::string& path) {
  std::string s;
  Error e = platform::readFile(path, s);
  return e.failed() ? "(" + e.msg + ")" : s;
}

// The replace of a save (the target held) and the set-aside (the file held).
TEST(HeldFiles, ARenameWaitsForAMomentaryHolder) {
  struct Case {
    const char* what;
    bool replace;  // replaceFile over an existing target, else renameNoReplace
  } cases[] = {{"a save's replace", true}, {"a set-aside", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WinTempDir dir;
    const std::string from = dir / "from ü", to = dir / "to ü";
    ASSERT_EQ(platform::writePrivateFile(from, "new").msg, "");
    if (c.replace) ASSERT_EQ(platform::writePrivateFile(to, "old").msg, "");
    {
      Holder indexer(c.replace ? to : from, std::chrono::milliseconds(300));
      ASSERT_TRUE(indexer.holding());
      EXPECT_EQ((c.replace ? platform::replaceFile(from, to) : platform::renameNoReplace(from, to)).msg, "");
    }
    EXPECT_EQ(contentOf(to), "new");
    EXPECT_TRUE(platform::absent(from));
  }
}

TEST(HeldFiles, HeldForGoodFailsInTheSystemsWordsAndLosesNothing) {
  WinTempDir dir;
  const std::string target = dir / "config.json", tmp = dir / "config.json.tmp";
  ASSERT_EQ(platform::writePrivateFile(target, "old").msg, "");
  ASSERT_EQ(platform::writePrivateFile(tmp, "new").msg, "");
  Holder stuck(target);
  ASSERT_TRUE(stuck.holding());
  Error e = platform::replaceFile(tmp, target);
  EXPECT_TRUE(e.failed());
  EXPECT_FALSE(e.msg.empty());
  EXPECT_EQ(contentOf(target), "old");
  EXPECT_EQ(contentOf(tmp), "new");
}

}  // namespace
}  // namespace vintor::test
