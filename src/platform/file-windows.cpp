// Files on Windows: Windows path rules, folders, no-replace renames, the
// atomic saves' pieces, the log, and files read at any offset.
#include <io.h>

#include <cstdio>
#include <limits>

#include "base/paths.h"
#include "platform/file.h"
#include "platform/windows_internal.h"

namespace vintor::platform {

using windows_detail::sysError;
using windows_detail::narrow;
using windows_detail::wide;

namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

DWORD attributesOf(const std::string& path) { return ::GetFileAttributesW(wide(path).c_str()); }

bool isDir(const std::string& path) {
  DWORD a = attributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Length of the part of a path that cannot be created: "C:\", "\\server\share\", "\".
std::size_t rootLength(const std::string& p) {
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
    // \\server\share: both elements belong to the root.
    std::size_t at = 2;
    for (int part = 0; part < 2 && at < p.size(); ++part) {
      while (at < p.size() && !isSep(p[at])) ++at;
      if (at < p.size()) ++at;
    }
    return at;
  }
  if (p.size() >= 2 && p[1] == ':') return p.size() >= 3 && isSep(p[2]) ? 3 : 2;
  return !p.empty() && isSep(p[0]) ? 1 : 0;
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

// A regular file on disk: not a folder, pipe, console or device.
bool isRegularFile(HANDLE h) {
  if (::GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Readers share the file with writers, renamers and deleters, so an open
// preview never keeps the user (or a move) from the file.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// ---- paths and files -------------------------------------------------------

std::filesystem::path fsPath(std::string_view utf8) { return std::filesystem::path(wide(utf8)); }

std::string utf8(const std::filesystem::path& p) { return narrow(p.native()); }

std::string cleanPath(std::string_view p) { return winpath::clean(p); }
std::string joinPath(std::string_view dir, std::string_view name) { return winpath::join(dir, name); }
bool namesTellCaseApart() { return false; }
std::string parentPath(std::string_view p) { return winpath::parent(p); }

Error makeDirs(std::string_view pathView) {
  const std::string path = winpath::clean(pathView);
  if (pathView.empty()) return sysError(ERROR_PATH_NOT_FOUND);
  // Each prefix that ends an element below the root, then the whole path.
  std::vector<std::string> steps;
  for (std::size_t i = rootLength(path); i < path.size(); ++i)
    if (path[i] == '\\' && i > 0 && path[i - 1] != '\\') steps.push_back(path.substr(0, i));
  steps.push_back(path);
  for (const auto& step : steps) {
    if (::CreateDirectoryW(wide(step).c_str(), nullptr)) continue;
    DWORD e = ::GetLastError();
    if (isDir(step)) continue;  // there already, or a folder we may pass through
    return sysError(e == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : e);
  }
  return {};
}

bool absent(std::string_view path) {
  if (::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD e = ::GetLastError();
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

Error renameNoReplace(std::string_view from, std::string_view to) {
  // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing target
  // in the same step as the rename; without MOVEFILE_COPY_ALLOWED it never
  // copies across volumes.
  if (::MoveFileExW(wide(from).c_str(), wide(to).c_str(), 0)) return {};
  return sysError(::GetLastError());
}

Error writePrivateFile(std::string_view path, std::string_view bytes) {
  // The application folder below the user's profile carries an owner-only
  // access list, which a new file inherits.
  Handle h(::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) return sysError(::GetLastError());
  std::size_t at = 0;
  while (at < bytes.size()) {
    DWORD step = DWORD(std::min<std::size_t>(bytes.size() - at, 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(h.get(), bytes.data() + at, step, &wrote, nullptr)) return sysError(::GetLastError());
    at += wrote;
  }
  // On disk before the rename that makes it the file.
  if (!::FlushFileBuffers(h.get())) return sysError(::GetLastError());
  if (!::CloseHandle(h.release())) return sysError(::GetLastError());
  return {};
}

Error replaceFile(std::string_view from, std::string_view to) {
  if (::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return {};
  return sysError(::GetLastError());
}

Error readFile(std::string_view path, std::string& out) {
  Handle h(::CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
  if (!h.ok()) return sysError(::GetLastError());
  if (!isRegularFile(h.get())) return Error::of("it is not a regular file");
  out.clear();
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) return sysError(::GetLastError());
    if (got == 0) break;
    out.append(buf, got);
  }
  return {};
}

Error redirectLog(std::string_view path) {
  // Created or emptied; the process's standard error goes to it, at the C
  // runtime's level and the system's.
  FILE* f = ::_wfreopen(wide(path).c_str(), L"wb", stderr);
  if (f == nullptr) return Error::of("the log file cannot be opened");
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stderr))));
  return {};
}

// ---- open files ------------------------------------------------------------

Error ReadFile::open(std::string_view path, std::unique_ptr<ReadFile>& file) {
  file.reset();
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open; a pipe or
  // device that does is refused below before anything waits on it.
  HANDLE raw = ::CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  Handle h(raw);
  if (!h.ok()) return sysError(::GetLastError());
  if (!isRegularFile(h.get())) return Error::of("it is not a regular file");
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.get(), &size)) return sysError(::GetLastError());
  file.reset(new ReadFile(reinterpret_cast<std::intptr_t>(h.release()), static_cast<std::uint64_t>(size.QuadPart)));
  return {};
}

ReadFile::~ReadFile() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

Error ReadFile::readAt(std::uint64_t offset, char* buf, std::size_t n, std::size_t& got) const {
  // The offset travels with each read, so threads sharing the handle never
  // move one another's position.
  OVERLAPPED at{};
  at.Offset = DWORD(offset & 0xffffffffu);
  at.OffsetHigh = DWORD(offset >> 32);
  got = 0;
  DWORD read = 0;
  DWORD want = DWORD(std::min<std::size_t>(n, 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buf, want, &read, &at)) {
    DWORD e = ::GetLastError();
    return e == ERROR_HANDLE_EOF ? Error{} : sysError(e);  // reading at or past the end gives nothing
  }
  got = read;
  return {};
}

}  // namespace vintor::platform
