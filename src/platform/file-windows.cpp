// Files on Windows: Windows path rules, folders, no-replace renames, the
// atomic saves' pieces, the log, files read at any offset, file identity,
// folders and their removal without following reparse points, and private
// appends.
#include <io.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

#include "base/paths.h"
#include "platform/file.h"
#include "platform/windows_internal.h"

namespace vintor::platform {

using windows_detail::sysError;
using windows_detail::sysPath;
using windows_detail::narrow;
using windows_detail::wide;

namespace {

DWORD attributesOf(const std::string& path) { return ::GetFileAttributesW(sysPath(path).c_str()); }

bool isDir(const std::string& path) {
  DWORD a = attributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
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
  void reset(HANDLE h) {
    if (ok()) ::CloseHandle(h_);
    h_ = h;
  }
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

// An indexer or a virus scanner opens a new or renamed file for a moment,
// often without the sharing a rename needs. The rename is tried again for up
// to two seconds while the file is held so; anything else fails at once.
template <class Rename>
bool renameWhileHeld(Rename rename) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  DWORD pause = 10;
  for (;;) {
    if (rename()) return true;
    const DWORD e = ::GetLastError();
    const bool held = e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION || e == ERROR_ACCESS_DENIED;
    if (!held || std::chrono::steady_clock::now() >= until) {
      ::SetLastError(e);
      return false;
    }
    ::Sleep(pause);
    pause = std::min<DWORD>(pause * 2, 200);
  }
}

// Readers share the file with writers, renamers and deleters, so an open
// preview never keeps the user (or a move) from the file.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whole Unix seconds, rounded down, of a file time (100 ns since 1601).
std::int64_t unixSeconds(const FILETIME& ft) {
  const std::int64_t t = std::int64_t((std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  const std::int64_t since1970 = t - 116444736000000000LL;
  const std::int64_t s = since1970 / 10000000;
  return since1970 % 10000000 < 0 ? s - 1 : s;
}

EntryKind kindOf(const WIN32_FIND_DATAW& fd) {
  const DWORD a = fd.dwFileAttributes;
  // dwReserved0 holds the reparse tag when the entry is a reparse point.
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) && !windows_detail::isCloudPlaceholder(fd.dwReserved0)) return EntryKind::link;
  if (a & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::folder;
  if (a & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::file;
}

// A lone surrogate cannot be spelt in UTF-8 text; it is written as its own
// three bytes, which no UTF-8 check lets through, so the name is said to be
// unusable instead of turning into another name.
void appendLoose(std::string& out, std::wstring_view w) {
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::uint32_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (std::uint32_t(w[++i]) - 0xDC00);
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
}

// The entry's name into a buffer that keeps its room from entry to entry.
void setName(std::string& out, const wchar_t* name) {
  const int len = int(std::wcslen(name));
  out.resize(std::size_t(len) * 3);
  int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, len, out.data(), int(out.size()), nullptr,
                                nullptr);
  if (n > 0 || len == 0) {
    out.resize(std::size_t(std::max(n, 0)));
    return;
  }
  out.clear();
  appendLoose(out, std::wstring_view(name, std::size_t(len)));
}

void setEntry(DirEntry& e, const WIN32_FIND_DATAW& fd) {
  setName(e.name, fd.cFileName);
  e.kind = kindOf(fd);
  e.facts = true;
  e.size = std::int64_t((std::uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
  e.mod = unixSeconds(fd.ftLastWriteTime);
}

bool isDotOrDotDot(const wchar_t* n) { return n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0)); }

}  // namespace

// ---- folder entries --------------------------------------------------------

Error eachEntry(std::string_view folder, const std::function<bool(const DirEntry&)>& each) {
  if (folder.empty()) return sysError(ERROR_PATH_NOT_FOUND);
  std::wstring pattern = sysPath(folder);
  if (pattern.empty()) return sysError(ERROR_PATH_NOT_FOUND);
  pattern += pattern.back() == L'\\' ? L"*" : L"\\*";
  WIN32_FIND_DATAW fd{};
  // The basic information leaves out the short 8.3 names, and the large
  // fetch asks for many entries per call: both matter on network shares.
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    // Only an empty root has not even "." and "..".
    if (e == ERROR_FILE_NOT_FOUND && isDir(std::string(folder))) return {};
    return sysError(e);
  }
  DirEntry entry;
  DWORD failed = 0;
  for (;;) {
    if (!isDotOrDotDot(fd.cFileName)) {
      setEntry(entry, fd);
      if (!each(entry)) break;
    }
    if (!::FindNextFileW(find, &fd)) {
      failed = ::GetLastError();
      break;
    }
  }
  ::FindClose(find);
  return failed != 0 && failed != ERROR_NO_MORE_FILES ? sysError(failed) : Error{};
}

Error fileFacts(std::string_view path, std::int64_t& size, std::int64_t& mod) {
  // The entry itself, as its folder lists it: a link is not followed.
  WIN32_FIND_DATAW fd{};
  HANDLE find = ::FindFirstFileExW(sysPath(path).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return sysError(::GetLastError());
  ::FindClose(find);
  if (kindOf(fd) != EntryKind::file)
    return Error::of(kindOf(fd) == EntryKind::link ? "it is a link" : "it is not a regular file");
  DirEntry e;
  setEntry(e, fd);
  size = e.size;
  mod = e.mod;
  return {};
}

bool addressableName(std::string_view name) { return winpath::addressable(name); }

// ---- paths and files -------------------------------------------------------

std::filesystem::path fsPath(std::string_view utf8) { return std::filesystem::path(wide(utf8)); }

std::string utf8(const std::filesystem::path& p) { return narrow(p.native()); }

std::string cleanPath(std::string_view p) { return winpath::clean(p); }
std::string joinPath(std::string_view dir, std::string_view name) { return winpath::join(dir, name); }
bool namesTellCaseApart() { return false; }
std::string parentPath(std::string_view p) { return winpath::parent(p); }
std::string fileName(std::string_view p) { return utf8(fsPath(p).filename()); }

Error makeDirs(std::string_view pathView) {
  const std::string path = winpath::clean(pathView);
  if (pathView.empty()) return sysError(ERROR_PATH_NOT_FOUND);
  // Each prefix that ends an element below the root, then the whole path.
  std::vector<std::string> steps;
  for (std::size_t i = winpath::rootLength(path); i < path.size(); ++i)
    if (path[i] == '\\' && i > 0 && path[i - 1] != '\\') steps.push_back(path.substr(0, i));
  steps.push_back(path);
  for (const auto& step : steps) {
    if (::CreateDirectoryW(sysPath(step).c_str(), nullptr)) continue;
    DWORD e = ::GetLastError();
    if (isDir(step)) continue;  // there already, or a folder we may pass through
    return sysError(e == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : e);
  }
  return {};
}

bool absent(std::string_view path) {
  if (::GetFileAttributesW(sysPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD e = ::GetLastError();
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

Error renameNoReplace(std::string_view from, std::string_view to) {
  // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing target
  // in the same step as the rename; without MOVEFILE_COPY_ALLOWED it never
  // copies across volumes.
  const std::wstring a = sysPath(from), b = sysPath(to);
  // Write-through: the rename is on the disk when this returns, so a record
  // written after it never names a move that a power cut undid.
  if (renameWhileHeld([&] { return ::MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_WRITE_THROUGH) != 0; })) return {};
  return sysError(::GetLastError());
}

Unmovable whyUnmovable(std::string_view path, const ReadFile&) {
  // A rename needs the file opened with DELETE access, which the system
  // refuses while another program holds it without sharing deletion (and
  // when the folder or the file's access list does not allow it). Asking
  // for that access, sharing everything, is the rename's own check without
  // the rename.
  Handle h(::CreateFileW(sysPath(path).c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (h.ok()) return {};
  const DWORD e = ::GetLastError();
  return {sysError(e), e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION};
}

Error writePrivateFile(std::string_view path, std::string_view bytes) {
  // The application folder below the user's profile carries an owner-only
  // access list, which a new file inherits.
  Handle h(::CreateFileW(sysPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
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
  const std::wstring a = sysPath(from), b = sysPath(to);
  if (renameWhileHeld([&] {
        return ::MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      }))
    return {};
  return sysError(::GetLastError());
}

// Renames here are made write-through (MOVEFILE_WRITE_THROUGH) and new files
// flushed with FlushFileBuffers, which covers their entries as well.
Error syncFolder(std::string_view) { return {}; }

Error readFile(std::string_view path, std::string& out) {
  Handle h(::CreateFileW(sysPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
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
  FILE* f = ::_wfreopen(sysPath(path).c_str(), L"wb", stderr);
  if (f == nullptr) return Error::of("the log file cannot be opened");
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stderr))));
  return {};
}

// ---- open files ------------------------------------------------------------

Error ReadFile::open(std::string_view path, std::unique_ptr<ReadFile>& file) {
  file.reset();
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open; a pipe or
  // device that does is refused below before anything waits on it. The
  // entry itself is opened first, a reparse point not followed: a link or
  // junction put in a document's place after the listing is refused, so a
  // file from elsewhere is never read through it.
  const std::wstring at = sysPath(path);
  Handle h(::CreateFileW(at.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.ok()) return sysError(::GetLastError());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (!windows_detail::isCloudPlaceholder(tag.ReparseTag)) return Error::of("it is a link");
    // A cloud-file placeholder is read through its sync client, which the
    // ordinary open calls upon; it must still be the same file.
    Handle data(::CreateFileW(at.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!data.ok()) return sysError(::GetLastError());
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    if (!::GetFileInformationByHandle(h.get(), &a) || !::GetFileInformationByHandle(data.get(), &b) ||
        a.dwVolumeSerialNumber != b.dwVolumeSerialNumber || a.nFileIndexHigh != b.nFileIndexHigh ||
        a.nFileIndexLow != b.nFileIndexLow)
      return Error::of("the file changed while it was opened");
    h.reset(data.release());
  }
  if (!isRegularFile(h.get())) return Error::of("it is not a regular file");
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.get(), &size)) return sysError(::GetLastError());
  file.reset(new ReadFile(reinterpret_cast<std::intptr_t>(h.release()), static_cast<std::uint64_t>(size.QuadPart)));
  return {};
}

// Sockets here are never handed a file (canSendFile), so a file in memory
// would only be read back into memory to be sent.
Error ReadFile::holding(std::string_view, std::unique_ptr<ReadFile>& file) {
  file.reset();
  return Error::of("no file in memory here");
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

// ---- identity and folders reached without following reparse points: volume
// serial number and file id, junctions and links refused, cloud-file
// placeholders taken as the files and folders they stand for ----



namespace {

Error lastError() { return sysError(::GetLastError()); }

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
      if (Error e = emptyFolder(p); e.failed() && first.ok()) first = e;
    BOOL ok = folder ? ::RemoveDirectoryW(p.c_str()) : ::DeleteFileW(p.c_str());
    if (!ok && first.ok()) first = lastError();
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
  if (!::RemoveDirectoryW(p.c_str()) && e.ok()) e = lastError();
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
  if (e.ok() && toDisk && !::FlushFileBuffers(h)) e = lastError();
  ::CloseHandle(h);
  return e;
}

}  // namespace vintor::platform
