#include "platform/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file.h"

namespace vintor::platform {

namespace {

Error fromErrno() { return Error::of(std::strerror(errno)); }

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
      if (!first) first = fromErrno();
      continue;
    }
    if (S_ISDIR(sb.st_mode)) {
      int sub = openat(dirfd(d), ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (!first) first = fromErrno();
        continue;
      }
      if (Error e = emptyFolder(sub); e && !first) first = e;
      if (unlinkat(dirfd(d), ent->d_name, AT_REMOVEDIR) != 0 && !first) first = fromErrno();
    } else if (unlinkat(dirfd(d), ent->d_name, 0) != 0 && !first) {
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
  if (rmdir(p.c_str()) != 0 && !e) e = fromErrno();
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
  if (!e && toDisk && fdatasync(fd) != 0) e = fromErrno();
  if (close(fd) != 0 && !e) e = fromErrno();
  // A new file's name is only as lasting as its folder's entry for it.
  if (!e && toDisk && made) e = syncFolder(parentPath(path));
  return e;
}

}  // namespace vintor::platform
