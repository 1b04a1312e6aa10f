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
  return e ? "(" + e.msg + ")" : s;
}

TEST(HeldFiles, ASaveWaitsForAMomentaryHolder) {
  WinTempDir dir;
  const std::string target = dir / "runs.json", tmp = dir / "runs.json.tmp";
  ASSERT_EQ(platform::writePrivateFile(target, "old").msg, "");
  ASSERT_EQ(platform::writePrivateFile(tmp, "new").msg, "");
  {
    Holder indexer(target, std::chrono::milliseconds(300));
    ASSERT_TRUE(indexer.holding());
    EXPECT_EQ(platform::replaceFile(tmp, target).msg, "");
  }
  EXPECT_EQ(contentOf(target), "new");
  EXPECT_TRUE(platform::absent(tmp));
}

TEST(HeldFiles, ASetAsideWaitsForAMomentaryHolder) {
  WinTempDir dir;
  const std::string file = dir / "Rechnung.pdf", aside = dir / "backup.pdf";
  ASSERT_EQ(platform::writePrivateFile(file, "%PDF").msg, "");
  {
    Holder scanner(file, std::chrono::milliseconds(300));
    ASSERT_TRUE(scanner.holding());
    EXPECT_EQ(platform::renameNoReplace(file, aside).msg, "");
  }
  EXPECT_EQ(contentOf(aside), "%PDF");
  EXPECT_TRUE(platform::absent(file));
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
