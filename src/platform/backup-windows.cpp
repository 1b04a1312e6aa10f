// File identity and folders reached without following reparse points, on
// Windows: volume serial number and file id, junctions and links refused,
// cloud-file placeholders taken as the files and folders they stand for.
#include "platform/backup.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/windows_internal.h"

namespace vintor::platform {

using windows_detail::errText;
using windows_detail::sysPath;

namespace {

Error lastError() { return Error::of(errText(::GetLastError())); }

Error identityOfHandle(HANDLE h, FileIdentity& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return lastError();
  out.volume = info.dwVolumeSerialNumber;
  out.index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.indexHigh = 0;
  // The 64-bit index is not unique on ReFS: where the file system has a
  // 128-bit id, that is the file's number.
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
    std::uint64_t low = 0, high = 0;
    static_assert(sizeof id.FileId.Identifier == 16);
    std::memcpy(&low, id.FileId.Identifier, 8);
    std::memcpy(&high, id.FileId.Identifier + 8, 8);
    out.volume = id.VolumeSerialNumber;
    out.index = low;
    out.indexHigh = high;
  }
  out.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.modified = std::int64_t((std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) |
                              info.ftLastWriteTime.dwLowDateTime);
  return {};
}

// The reparse tag of what the path names itself; 0 when it cannot be read.
DWORD reparseTagOf(const std::wstring& path) {
  WIN32_FIND_DATAW fd{};
  HANDLE find = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return 0;
  ::FindClose(find);
  return (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? fd.dwReserved0 : 0;
}

// A folder that is itself: a cloud-file placeholder folder is one (its sync
// client fetches what is in it), a junction or folder link is not.
bool isRealFolderW(const std::wstring& path) {
  DWORD a = ::GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  return !(a & FILE_ATTRIBUTE_REPARSE_POINT) || windows_detail::isCloudPlaceholder(reparseTagOf(path));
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
    // dwReserved0 is the reparse tag of a reparse point.
    bool own = !(a & FILE_ATTRIBUTE_REPARSE_POINT) || windows_detail::isCloudPlaceholder(fd.dwReserved0);
    if (folder && own)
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
  HANDLE h = ::CreateFileW(sysPath(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  Error e = identityOfHandle(h, out);
  ::CloseHandle(h);
  return e;
}

bool isRealFolder(std::string_view path) { return isRealFolderW(sysPath(path)); }

Error removeTree(std::string_view path) {
  std::wstring p = sysPath(path);
  if (!isRealFolderW(p)) return Error::of("not a real folder: " + std::string(path));
  Error e = emptyFolder(p);
  if (!::RemoveDirectoryW(p.c_str()) && !e) e = lastError();
  return e;
}

Error removeEntry(std::string_view path) {
  std::wstring p = sysPath(path);
  // The entry's own attributes, as its folder lists them: nothing followed.
  WIN32_FIND_DATAW fd{};
  HANDLE find = ::FindFirstFileW(p.c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return lastError();
  ::FindClose(find);
  DWORD a = fd.dwFileAttributes;
  if (a & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(p.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
  // A junction or folder link is a folder entry and goes as one, its target
  // untouched; a link that the file system keeps as a file entry (as Wine
  // does) goes as a file.
  bool folder = a & FILE_ATTRIBUTE_DIRECTORY;
  if (folder ? ::RemoveDirectoryW(p.c_str()) : ::DeleteFileW(p.c_str())) return {};
  Error e = lastError();
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) && (folder ? ::DeleteFileW(p.c_str()) : ::RemoveDirectoryW(p.c_str())))
    return {};
  return e;
}

Error appendPrivate(std::string_view path, std::string_view bytes, bool toDisk) {
  HANDLE h = ::CreateFileW(sysPath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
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
  // On the disk itself, the file's entry with it, before this returns.
  if (!e && toDisk && !::FlushFileBuffers(h)) e = lastError();
  ::CloseHandle(h);
  return e;
}

}  // namespace vintor::platform
