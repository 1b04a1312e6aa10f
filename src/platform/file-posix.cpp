// Paths and files on POSIX systems: folder creation, renames that never
// replace, the private whole-file writes of the settings and run records,
// the log redirection, files open for reading at any offset, file identity,
// folders and their removal without following links, and private appends.
#include <dirent.h>
#include <fcntl.h>
#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/paths.h"
#include "platform/file.h"
#include "platform/posix_internal.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace vintor::platform {

using posix_detail::sysError;

namespace {

bool isDir(const std::string& p) {
  struct stat sb {};
  return ::stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// Closes fd and gives the error of the step that failed before, or of the close.
Error closeAfter(int fd, int failed) {
  int closed = ::close(fd) == 0 ? 0 : errno;
  if (failed != 0) return sysError(failed);
  return closed != 0 ? sysError(closed) : Error{};
}

}  // namespace

namespace posix_detail {

int renameNoReplaceErrno(const std::string& from, const std::string& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  // EINVAL/ENOSYS: this kernel or file system cannot rename without
  // replacing; claim the name another way.
  if (e != EINVAL && e != ENOSYS) return e;
  return renameByClaim(from, to);
}

int renameByClaim(std::string_view fromView, std::string_view toView) {
  const std::string from(fromView), to(toView);
  struct stat sb {};
  if (::lstat(from.c_str(), &sb) != 0) return errno;
  if (S_ISDIR(sb.st_mode)) {
    // mkdir fails when the name is taken by anything at all; once it holds,
    // the rename may only replace our own empty folder.
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
    if (::rename(from.c_str(), to.c_str()) != 0) {
      int e = errno;
      ::rmdir(to.c_str());
      return e;
    }
    return 0;
  }
  // link fails when the name is taken, so nothing is ever replaced.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    int e = errno;
    ::unlink(to.c_str());  // leave one copy only, where it was
    return e;
  }
  return 0;
}

}  // namespace posix_detail

// ---- paths -------------------------------------------------------------------

std::filesystem::path fsPath(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string utf8(const std::filesystem::path& p) { return p.string(); }

std::string cleanPath(std::string_view p) { return posixpath::clean(p); }
std::string joinPath(std::string_view dir, std::string_view name) { return posixpath::join(dir, name); }
std::string parentPath(std::string_view p) { return posixpath::parent(p); }
std::string fileName(std::string_view p) { return utf8(fsPath(p).filename()); }
bool namesTellCaseApart() { return true; }

// ---- folder entries ----------------------------------------------------------

namespace {

EntryKind kindOfMode(mode_t m) {
  if (S_ISREG(m)) return EntryKind::file;
  if (S_ISDIR(m)) return EntryKind::folder;
  if (S_ISLNK(m)) return EntryKind::link;
  return EntryKind::other;
}

// The kind from the entry itself; only a file system that does not record
// it there (DT_UNKNOWN) costs an lstat, relative to the open folder.
EntryKind kindOf(DIR* dir, const struct dirent* d) {
  switch (d->d_type) {
    case DT_REG: return EntryKind::file;
    case DT_DIR: return EntryKind::folder;
    case DT_LNK: return EntryKind::link;
    case DT_UNKNOWN: {
      struct stat sb {};
      if (::fstatat(::dirfd(dir), d->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::other;
      return kindOfMode(sb.st_mode);
    }
    default: return EntryKind::other;
  }
}

bool isDotOrDotDot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

}  // namespace

Error eachEntry(std::string_view folderView, const std::function<bool(const DirEntry&)>& each) {
  const std::string folder(folderView);
  if (folder.empty()) return sysError(ENOENT);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return sysError(errno);
  DirEntry entry;
  int failed = 0;
  for (;;) {
    errno = 0;
    const struct dirent* d = ::readdir(dir);
    if (d == nullptr) {
      failed = errno;
      break;
    }
    if (isDotOrDotDot(d->d_name)) continue;
    entry.name.assign(d->d_name);
    entry.kind = kindOf(dir, d);
    if (!each(entry)) break;
  }
  ::closedir(dir);
  return failed != 0 ? sysError(failed) : Error{};
}

Error fileFacts(std::string_view path, std::int64_t& size, std::int64_t& mod) {
  struct stat sb {};
  if (::lstat(std::string(path).c_str(), &sb) != 0) return sysError(errno);
  if (!S_ISREG(sb.st_mode)) return Error::of(S_ISLNK(sb.st_mode) ? "it is a link" : "it is not a regular file");
  size = static_cast<std::int64_t>(sb.st_size);
  // tv_sec is already rounded down: the nanoseconds are never negative.
  mod = static_cast<std::int64_t>(sb.st_mtim.tv_sec);
  return {};
}

bool addressableName(std::string_view) { return true; }

// ---- folders and renames -----------------------------------------------------

Error makeDirs(std::string_view pathView) {
  const std::string path(pathView);
  if (path.empty()) return sysError(ENOENT);
  // Each prefix that ends an element, then the whole path.
  std::vector<std::string> steps;
  for (std::size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/' && path[i - 1] != '/') steps.push_back(path.substr(0, i));
  steps.push_back(path);
  for (const auto& step : steps) {
    if (::mkdir(step.c_str(), 0700) == 0) {
      // The umask may have narrowed the mode; the folder is owner-only,
      // no more and no less.
      if (::chmod(step.c_str(), 0700) != 0) return sysError(errno);
      continue;
    }
    int e = errno;
    if (e == EEXIST) {
      if (isDir(step)) continue;
      return sysError(ENOTDIR);
    }
    // A prefix we may not create but that exists (a folder we can pass
    // through but not write, such as / or /home) is fine.
    if (isDir(step)) continue;
    return sysError(e);
  }
  return {};
}

bool absent(std::string_view path) {
  struct stat sb {};
  return ::lstat(std::string(path).c_str(), &sb) != 0 && errno == ENOENT;
}

Error renameNoReplace(std::string_view from, std::string_view to) {
  int e = posix_detail::renameNoReplaceErrno(std::string(from), std::string(to));
  return e == 0 ? Error{} : sysError(e);
}

Error replaceFile(std::string_view from, std::string_view to) {
  if (std::rename(std::string(from).c_str(), std::string(to).c_str()) != 0) return sysError(errno);
  return {};
}

Error syncFolder(std::string_view path) {
  int fd = ::open(std::string(path.empty() ? "." : path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError(errno);
  return closeAfter(fd, ::fsync(fd) == 0 ? 0 : errno);
}

// ---- whole files ---------------------------------------------------------------

Error writePrivateFile(std::string_view path, std::string_view bytes) {
  int fd = ::open(std::string(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return sysError(errno);
  // An existing file keeps its mode through O_TRUNC; the secret-bearing
  // files must never be readable by others.
  ::fchmod(fd, 0600);
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return closeAfter(fd, errno);
    }
    at += std::size_t(n);
  }
  return closeAfter(fd, ::fsync(fd) == 0 ? 0 : errno);
}

Error readFile(std::string_view path, std::string& out) {
  int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError(errno);
  struct stat sb {};
  if (::fstat(fd, &sb) != 0) return closeAfter(fd, errno);
  if (!S_ISREG(sb.st_mode)) return closeAfter(fd, S_ISDIR(sb.st_mode) ? EISDIR : EINVAL);
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return closeAfter(fd, errno);
    }
    if (n == 0) break;
    out.append(buf, std::size_t(n));
  }
  return closeAfter(fd, 0);
}

Error redirectLog(std::string_view pathView) {
  const std::string path(pathView);
  // A new log file is owner-only whatever the umask; an existing one keeps
  // the mode its owner gave it and is emptied.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  }
  if (fd < 0) return sysError(errno);
  if (fd == STDERR_FILENO) return {};
  int failed = ::dup2(fd, STDERR_FILENO) >= 0 ? 0 : errno;
  ::close(fd);
  return failed != 0 ? sysError(failed) : Error{};
}

// ---- open files --------------------------------------------------------------

Error ReadFile::open(std::string_view path, std::unique_ptr<ReadFile>& file) {
  file.reset();
  // O_NONBLOCK keeps a pipe in the file's place from holding the open until
  // a writer comes; on a regular file it changes nothing. O_NOFOLLOW: a
  // link put in a document's place after the listing is still no document,
  // so a file from elsewhere is never read through it.
  int fd = ::open(std::string(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ELOOP ? Error::of("it is a link") : sysError(errno);
  struct stat sb {};
  if (::fstat(fd, &sb) != 0) return closeAfter(fd, errno);
  if (!S_ISREG(sb.st_mode)) {
    ::close(fd);
    return Error::of(S_ISDIR(sb.st_mode) ? "it is a folder" : "it is not a regular file");
  }
  file.reset(new ReadFile(fd, static_cast<std::uint64_t>(sb.st_size)));
  return {};
}

Unmovable whyUnmovable(std::string_view path, const ReadFile& file) {
  const int fd = static_cast<int>(file.handle());
  // Locked against changes (chattr +i or +a): no one, root included, may rename it.
#ifdef FS_IOC_GETFLAGS
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)))
    return {Error::of("it is locked against changes"), false};
#endif
  const std::string folder = parentPath(path).empty() ? std::string(".") : parentPath(path);
  struct stat f {}, d {};
  if (::fstat(fd, &f) != 0 || ::stat(folder.c_str(), &d) != 0) return {sysError(errno), false};
  // A file mounted over its own name cannot leave it.
  if (f.st_dev != d.st_dev) return {Error::of("it is a volume of its own"), false};
  // The folder must take the rename: writable, on a volume mounted for writing.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return {sysError(errno), false};
  const uid_t me = ::geteuid();
  if ((d.st_mode & S_ISVTX) && me != 0 && f.st_uid != me && d.st_uid != me)
    return {Error::of("the folder lets only the file's owner move it"), false};
  return {};
}

Error ReadFile::holding(std::string_view bytes, std::unique_ptr<ReadFile>& file) {
  file.reset();
  int fd = ::memfd_create("vintor-text", MFD_CLOEXEC);
  if (fd < 0) return sysError(errno);
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return closeAfter(fd, n < 0 ? errno : EIO);
    at += static_cast<std::size_t>(n);
  }
  file.reset(new ReadFile(fd, bytes.size()));
  return {};
}

ReadFile::~ReadFile() { ::close(static_cast<int>(handle_)); }

Error ReadFile::readAt(std::uint64_t offset, char* buf, std::size_t n, std::size_t& got) const {
  got = 0;
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return sysError(EINVAL);
  for (;;) {
    ssize_t r = ::pread(static_cast<int>(handle_), buf, n, static_cast<off_t>(offset));
    if (r >= 0) {
      got = static_cast<std::size_t>(r);
      return {};
    }
    if (errno != EINTR) return sysError(errno);
  }
}

// ---- identity, real folders, removal without following links, appends ----


namespace {

Error fromErrno() { return sysError(errno); }

FileIdentity identityFrom(const struct stat& sb) {
  FileIdentity id;
  id.volume = static_cast<std::uint64_t>(sb.st_dev);
  id.index = static_cast<std::uint64_t>(sb.st_ino);
  id.size = static_cast<std::uint64_t>(sb.st_size);
  id.modified = static_cast<std::int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
  return id;
}

// Empties the open folder `dir` (which it closes), descending only into
// entries that are folders themselves: every open below refuses links.
Error emptyFolder(int dir) {
  DIR* d = fdopendir(dir);
  if (!d) {
    Error e = fromErrno();
    ::close(dir);
    return e;
  }
  Error first;
  while (dirent* ent = readdir(d)) {
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    struct stat sb {};
    if (fstatat(dirfd(d), ent->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
      if (first.ok()) first = fromErrno();
      continue;
    }
    if (S_ISDIR(sb.st_mode)) {
      int sub = openat(dirfd(d), ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (first.ok()) first = fromErrno();
        continue;
      }
      if (Error e = emptyFolder(sub); e.failed() && first.ok()) first = e;
      if (unlinkat(dirfd(d), ent->d_name, AT_REMOVEDIR) != 0 && first.ok()) first = fromErrno();
    } else if (unlinkat(dirfd(d), ent->d_name, 0) != 0 && first.ok()) {
      first = fromErrno();
    }
  }
  closedir(d);
  return first;
}

}  // namespace

Error identityOf(const ReadFile& file, FileIdentity& out) {
  struct stat sb {};
  if (fstat(static_cast<int>(file.handle()), &sb) != 0) return fromErrno();
  out = identityFrom(sb);
  return {};
}

Error identityOf(std::string_view path, FileIdentity& out) {
  struct stat sb {};
  if (stat(std::string(path).c_str(), &sb) != 0) return fromErrno();
  out = identityFrom(sb);
  return {};
}

bool isRealFolder(std::string_view path) {
  struct stat sb {};
  return lstat(std::string(path).c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

Error removeTree(std::string_view path) {
  std::string p(path);
  // Opened without following a link, so what is emptied is the folder that
  // the path itself names.
  int dir = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return errno == ELOOP || errno == ENOTDIR ? Error::of("not a real folder: " + p) : fromErrno();
  Error e = emptyFolder(dir);
  if (rmdir(p.c_str()) != 0 && e.ok()) e = fromErrno();
  return e;
}

Error removeEntry(std::string_view path) {
  // remove() unlinks what is not a folder (a link itself) and rmdirs an empty folder.
  if (std::remove(std::string(path).c_str()) != 0) return fromErrno();
  return {};
}

Error appendPrivate(std::string_view path, std::string_view bytes, bool toDisk) {
  const std::string p(path);
  int fd = open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  bool made = false;
  if (fd < 0 && errno == ENOENT) {
    fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    made = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);  // made meanwhile
  }
  if (fd < 0) return fromErrno();
  Error e;
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      e = fromErrno();
      break;
    }
    at += std::size_t(n);
  }
  if (e.ok() && toDisk && fdatasync(fd) != 0) e = fromErrno();
  if (close(fd) != 0 && e.ok()) e = fromErrno();
  // A new file's name is only as lasting as its folder's entry for it.
  if (e.ok() && toDisk && made) e = syncFolder(parentPath(path));
  return e;
}

}  // namespace vintor::platform
