// Helpers for the Windows tests: temporary folders named in UTF-8, scoped
// environment variables set at the system's level, the stand-in program.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/shell.h"
#include "platform/windows_internal.h"

namespace vintor::test {

using platform::windows_detail::narrow;
using platform::windows_detail::wide;

// Shorthands over the platform calls that return an Error.
inline std::unique_ptr<platform::ReadFile> openRead(const std::string& path) {
  std::unique_ptr<platform::ReadFile> f;
  (void)platform::ReadFile::open(path, f);
  return f;
}
inline std::size_t readAt(const platform::ReadFile& f, std::uint64_t offset, char* buf, std::size_t n) {
  std::size_t got = 0;
  (void)f.readAt(offset, buf, n, got);
  return got;
}
inline bool protects(std::string_view plain, std::string& blob, std::string& err) {
  Error e = platform::protect(plain, blob);
  err = e.msg;
  return e.ok();
}
inline bool opens(std::string_view blob, std::string& plain) { return platform::unprotect(blob, plain).ok(); }
inline std::uint64_t sendAll(platform::SocketHandle s, const platform::ReadFile& f, std::uint64_t offset,
                             std::uint64_t length) {
  std::uint64_t sent = 0;
  (void)platform::sendFile(s, f, offset, length, sent);
  return sent;
}

// A fresh folder below the temporary folder, removed at the end.
struct WinTempDir {
  std::filesystem::path path;
  explicit WinTempDir(const std::string& tail = "") {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() /
           platform::fsPath("vintor-win-" + std::to_string(rd()) + std::to_string(rd()) + tail);
    std::filesystem::create_directories(path);
  }
  ~WinTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string str() const { return platform::utf8(path); }
  std::string operator/(const std::string& name) const { return platform::joinPath(str(), name); }
};

// Sets or unsets a variable of the process's environment for one scope.
class WinEnv {
 public:
  WinEnv(const std::string& name, std::optional<std::string> value) : name_(wide(name)) {
    std::vector<wchar_t> buf(32768);
    DWORD n = ::GetEnvironmentVariableW(name_.c_str(), buf.data(), DWORD(buf.size()));
    if (n > 0 && n < buf.size()) old_ = std::wstring(buf.data(), n);
    ::SetEnvironmentVariableW(name_.c_str(), value ? wide(*value).c_str() : nullptr);
  }
  ~WinEnv() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  WinEnv(const WinEnv&) = delete;
  WinEnv& operator=(const WinEnv&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// Lower-case hexadecimal digits of the bytes.
inline std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Wine's DPAPI does not check a blob's integrity, so some checks only
// hold on Windows itself.
inline bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The folder of the running test executable, where the stand-in is built.
inline std::string testFolder() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
  return platform::parentPath(narrow(std::wstring_view(buf, n)));
}

// Copies the stand-in to `target` (its folders made); false when that fails.
inline bool placeStandin(const std::string& target) {
  if (platform::makeDirs(platform::parentPath(target)).failed()) return false;
  return ::CopyFileW(wide(platform::joinPath(testFolder(), "vintor-standin.exe")).c_str(), wide(target).c_str(),
                     FALSE) != 0;
}

// The stand-in in the place of a program of the system for one scope; the
// system's own copy is set aside meanwhile and put back at the end. Only for
// the tests' own Wine prefix: Windows keeps its System folder to itself.
class SystemStandin {
 public:
  explicit SystemStandin(const std::string& below) {
    wchar_t buf[MAX_PATH + 1];
    UINT n = ::GetSystemDirectoryW(buf, MAX_PATH + 1);
    path_ = platform::joinPath(narrow(std::wstring_view(buf, n)), below);
    aside_ = path_ + ".vintor-test-aside";
    hadOne_ = ::MoveFileExW(wide(path_).c_str(), wide(aside_).c_str(), 0) != 0;
    placed_ = placeStandin(path_);
  }
  ~SystemStandin() {
    ::DeleteFileW(wide(path_).c_str());
    if (hadOne_) ::MoveFileExW(wide(aside_).c_str(), wide(path_).c_str(), 0);
  }
  SystemStandin(const SystemStandin&) = delete;
  SystemStandin& operator=(const SystemStandin&) = delete;
  bool placed() const { return placed_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_, aside_;
  bool hadOne_ = false, placed_ = false;
};

// The stand-in's records in `log`, each [its path, its arguments...];
// waits up to `patience` for at least `want` of them.
inline std::vector<std::vector<std::string>> standinRuns(const std::string& log, std::size_t want = 0,
                                                         std::chrono::milliseconds patience = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    std::vector<std::vector<std::string>> runs;
    std::string text;
    if (platform::readFile(log, text).ok()) {
      std::size_t at = 0;
      while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line still being written
        runs.push_back(nlohmann::json::parse(text.substr(at, end - at)).get<std::vector<std::string>>());
        at = end + 1;
      }
    }
    if (runs.size() >= want || std::chrono::steady_clock::now() >= until) return runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vintor::test
