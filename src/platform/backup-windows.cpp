// File identity and folders reached without following reparse points, on
// Windows: volume serial number and file index, junctions and links refused.
#include "platform/backup.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/windows_internal.h"

namespace vintor::platform {

using windows_detail::errText;
using windows_detail::wide;

namespace {

Error lastError() { return Error::of(errText(::GetLastError())); }

Error identityOfHandle(HANDLE h, FileIdentity& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return lastError();
  out.volume = info.dwVolumeSerialNumber;
  out.index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.modified = std::int64_t((std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) |
                              info.ftLastWriteTime.dwLowDateTime);
  return {};
}

bool isRealFolderW(const std::wstring& path) {
  DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Empties a real folder; a reparse point inside is removed itself (a
// junction or folder link as a folder, a file link as a file), never entered.
Error emptyFolder(const std::wstring& dir) {
  WIN32_FIND_DATAW fd{};
  HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return lastError();
  Error first;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring p = dir + L"\\" + name;
    DWORD a = fd.dwFileAttributes;
    if (a & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(p.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    bool folder = a & FILE_ATTRIBUTE_DIRECTORY;
    if (folder && !(a & FILE_ATTRIBUTE_REPARSE_POINT))
      if (Error e = emptyFolder(p); e && !first) first = e;
    BOOL ok = folder ? ::RemoveDirectoryW(p.c_str()) : ::DeleteFileW(p.c_str());
    if (!ok && !first) first = lastError();
  } while (::FindNextFileW(find, &fd));
  ::FindClose(find);
  return first;
}

}  // namespace

Error identityOf(const ReadFile& file, FileIdentity& out) {
  return identityOfHandle(reinterpret_cast<HANDLE>(file.handle()), out);
}

Error identityOf(std::string_view path, FileIdentity& out) {
  HANDLE h = ::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  Error e = identityOfHandle(h, out);
  ::CloseHandle(h);
  return e;
}

bool isRealFolder(std::string_view path) { return isRealFolderW(wide(path)); }

Error removeTree(std::string_view path) {
  std::wstring p = wide(path);
  if (!isRealFolderW(p)) return Error::of("not a real folder: " + std::string(path));
  Error e = emptyFolder(p);
  if (!::RemoveDirectoryW(p.c_str()) && !e) e = lastError();
  return e;
}

Error appendPrivate(std::string_view path, std::string_view bytes) {
  HANDLE h = ::CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  Error e;
  std::size_t at = 0;
  while (at < bytes.size()) {
    DWORD n = 0;
    DWORD want = DWORD(std::min<std::size_t>(bytes.size() - at, 1u << 30));
    if (!::WriteFile(h, bytes.data() + at, want, &n, nullptr)) {
      e = lastError();
      break;
    }
    at += n;
  }
  ::CloseHandle(h);
  return e;
}

}  // namespace vintor::platform
