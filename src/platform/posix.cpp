// The Linux side of the OS interface: environment, files, the protected
// token, and the few desktop programs the organizer starts (browser window,
// folder dialog, file manager). Whole-file reading and writing live in
// posix_files.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "platform/platform.h"
#include "platform/posix_internal.h"

extern char** environ;

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace vintor::platform {

namespace {

std::string errText(int e) { return std::strerror(e); }

// ---- environment helpers -------------------------------------------------

// An XDG base folder: the variable when it holds an absolute path (relative
// values are invalid for these variables and are ignored), else the given
// folder below $HOME; "" without either.
std::string xdgBase(const char* var, std::string_view belowHome) {
  std::string v = getEnv(var);
  if (!v.empty() && v.front() == '/') return v;
  std::string home = getEnv("HOME");
  if (home.empty()) return "";
  return posixpath::join(home, belowHome);
}

// The account's entry in the user database, for the home folder when $HOME
// is unset and for the name the desktop mounts volumes under.
bool passwdEntry(std::string& home, std::string& name) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? std::size_t(hint) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (found == nullptr) return false;
  home = pw.pw_dir ? pw.pw_dir : "";
  name = pw.pw_name ? pw.pw_name : "";
  return true;
}

// ---- child processes -----------------------------------------------------

// The full path of an executable file called `name` in a folder of $PATH
// (the system's default search path when $PATH is unset); "" when none.
// Empty entries are skipped: they would mean whatever folder the program
// happened to be started in.
std::string findOnPath(std::string_view name) {
  const char* env = std::getenv("PATH");
  std::string_view dirs = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= dirs.size()) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string_view::npos) end = dirs.size();
    std::string_view dir = dirs.substr(at, end - at);
    at = end + 1;
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    struct stat sb {};
    if (::stat(candidate.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Starts the program at `exe` with `args` as its argument vector (args[0] is
// its name). Standard input and error are /dev/null, so desktop programs'
// chatter never lands in the log; standard output is /dev/null, or the write
// end of a pipe whose read end goes to *out. No descriptor of ours leaks
// into the child: above all not the listening socket, which a long-lived
// browser would otherwise keep open after this process has gone.
// `detach` puts the child in a session of its own so it outlives us freely.
bool startProcess(const std::string& exe, const std::vector<std::string>& args, int* out, bool detach, pid_t& pid) {
  SpawnSetup s;
  int pipeFds[2] = {-1, -1};
  if (out != nullptr && ::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (out != nullptr)
    posix_spawn_file_actions_adddup2(&s.actions, pipeFds[1], 1);
  else
    posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);

  // Signals this process ignores or blocks (a server ignores SIGPIPE) must
  // not stay ignored or blocked in the program it starts.
  sigset_t none, reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&reset, sig);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &reset);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (detach) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&s.attr, flags);

  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int rc = ::posix_spawn(&pid, exe.c_str(), &s.actions, &s.attr, argv.data(), environ);
  if (out != nullptr) {
    ::close(pipeFds[1]);
    if (rc != 0)
      ::close(pipeFds[0]);
    else
      *out = pipeFds[0];
  }
  return rc == 0;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Starts a program and does not wait for it; a thread of its own collects
// the exit status so no finished child lingers as a zombie.
bool startDetached(const std::string& exe, const std::vector<std::string>& args) {
  pid_t pid = -1;
  if (!startProcess(exe, args, nullptr, true, pid)) return false;
  try {
    std::thread([pid] { waitFor(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs; it is reaped at our exit.
  }
  return true;
}

// Runs a program to its end and collects its standard output. True only when
// it could be started and ended with exit status 0.
bool runCapture(const std::string& exe, const std::vector<std::string>& args, std::string& out) {
  pid_t pid = -1;
  int fd = -1;
  if (!startProcess(exe, args, &fd, false, pid)) return false;
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, std::size_t(n));
  }
  ::close(fd);
  int status = waitFor(pid);
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// ---- files ---------------------------------------------------------------

bool isDir(const std::string& p) {
  struct stat sb {};
  return ::stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

int renameNoReplaceErrno(const std::string& from, const std::string& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  // EINVAL/ENOSYS: this kernel or file system cannot rename without
  // replacing; claim the name another way.
  if (e != EINVAL && e != ENOSYS) return e;
  return posix_detail::renameByClaim(from, to);
}

bool canOpenDir(const std::string& p) {
  DIR* d = ::opendir(p.c_str());
  if (d == nullptr) return false;
  ::closedir(d);
  return true;
}

// Folders directly in `dir` that hold a mounted file system of their own
// (a different device from `dir`), sorted by name.
std::vector<std::string> mountsIn(const std::string& dir) {
  std::vector<std::string> found;
  struct stat top {};
  if (::stat(dir.c_str(), &top) != 0) return found;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return found;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = posixpath::join(dir, name);
    struct stat sb {};
    if (::stat(full.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode) && sb.st_dev != top.st_dev) found.push_back(full);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

// ---- the protection key ----------------------------------------------------

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Binds every blob to its purpose: a blob made for something else under the
// same key does not open as a token.
constexpr std::string_view kAssociated = "vintor-organizer token 1";

struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Where the per-user key lives. VINTOR_ORGANIZER_KEYFILE, when set, is the
// key file's full path, used as it is: tests and demos keep a key of their
// own that way and never touch the user's. Otherwise the per-user data
// folder, which is outside the application folder so that a copied
// application folder does not carry the key along with the token.
std::string keyFilePath() {
  if (std::string override = getEnv("VINTOR_ORGANIZER_KEYFILE"); !override.empty()) return override;
  std::string data = xdgBase("XDG_DATA_HOME", ".local/share");
  if (data.empty()) return "";
  return posixpath::join(posixpath::join(data, "vintor-organizer"), "token.key");
}

enum class KeyRead { ok, missing, failed };

KeyRead readKey(const std::string& path, Key& key, std::string& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return KeyRead::missing;
    err = errText(errno);
    return KeyRead::failed;
  }
  // One byte more than a key, to tell a longer file from a good one.
  unsigned char buf[kKeySize + 1];
  std::size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  ::close(fd);
  if (got != kKeySize) {
    OPENSSL_cleanse(buf, sizeof buf);
    err = "the protection key in " + path + " is damaged";
    return KeyRead::failed;
  }
  std::memcpy(key.bytes.data(), buf, kKeySize);
  OPENSSL_cleanse(buf, sizeof buf);
  return KeyRead::ok;
}

std::string hexOf(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// Writes a fresh key to a private temporary file and gives it the key's name
// without replacing: when two processes make a key at once, one name wins and
// both go on with the winner, so every token is sealed under the one key.
std::string createKey(const std::string& path, Key& key) {
  const std::string folder = posixpath::parent(path);
  if (!folder.empty()) {
    if (std::string err = makeDirs(folder); !err.empty()) return err;
  }
  Key fresh;
  unsigned char tag[8];
  if (!randomBytes(fresh.bytes.data(), kKeySize) || !randomBytes(tag, sizeof tag))
    return "no random bytes for the protection key";
  const std::string tmp = path + "." + hexOf(tag, sizeof tag) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errText(errno);
  ::fchmod(fd, 0600);
  errno = 0;
  bool ok = ::write(fd, fresh.bytes.data(), kKeySize) == ssize_t(kKeySize) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    int e = errno ? errno : EIO;  // a short write leaves errno unset
    ::unlink(tmp.c_str());
    return errText(e);
  }
  int e = renameNoReplaceErrno(tmp, path);
  if (e == 0) {
    key.bytes = fresh.bytes;
    return "";
  }
  ::unlink(tmp.c_str());
  if (e != EEXIST && e != ENOTEMPTY) return errText(e);
  std::string err;
  if (readKey(path, key, err) == KeyRead::ok) return "";
  return err.empty() ? "the protection key could not be read" : err;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool seal(const Key& key, std::string_view plain, std::string& blob) {
  if (plain.size() > std::size_t(INT_MAX) - kNonceSize - kTagSize) return false;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  if (!ctx || !randomBytes(o, kNonceSize) ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), o) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(kAssociated), int(kAssociated.size())) != 1)
    return false;
  if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), o + kNonceSize, &len, bytesOf(plain), int(plain.size())) != 1)
    return false;
  if (EVP_EncryptFinal_ex(ctx.get(), o + kNonceSize + plain.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), o + kNonceSize + plain.size()) != 1)
    return false;
  blob = std::move(out);
  return true;
}

bool open(const Key& key, std::string_view blob, std::string& plain) {
  if (blob.size() < kNonceSize + kTagSize || blob.size() > std::size_t(INT_MAX)) return false;
  const std::string_view nonce = blob.substr(0, kNonceSize);
  const std::string_view body = blob.substr(kNonceSize, blob.size() - kNonceSize - kTagSize);
  std::string tag(blob.substr(blob.size() - kTagSize));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(body.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), bytesOf(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(kAssociated), int(kAssociated.size())) != 1)
    return false;
  if (!body.empty() && EVP_DecryptUpdate(ctx.get(), o, &len, bytesOf(body), int(body.size())) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + body.size(), &len) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  plain = std::move(out);
  return true;
}

// sendfile(2) has no MSG_NOSIGNAL: a peer that left would raise SIGPIPE,
// whose default ends the process. The signal is blocked on this thread while
// it lasts, and one it raised is taken off again before it is unblocked.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlocked() {
    sigset_t pending;
    if (!wasPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      timespec now{};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_{}, old_{};
  bool wasPending_ = false;
};

// Keeps little unsent data queued on a TCP socket while a file goes out. On
// a loopback connection the reader is what limits the speed, and data left
// queued is sent from the reader's side of the kernel when its
// acknowledgements arrive, taking its time; with a short queue that work is
// done here, on the sender's thread, as the socket drains. The socket's own
// setting comes back afterwards; sockets without the option are left alone.
class UnsentLimit {
 public:
  explicit UnsentLimit(int fd) : fd_(fd) {
    socklen_t len = sizeof old_;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &old_, &len) != 0) return;
    int limit = kLimit;
    set_ = ::setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, sizeof limit) == 0;
  }
  ~UnsentLimit() {
    if (set_) ::setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &old_, sizeof old_);
  }
  UnsentLimit(const UnsentLimit&) = delete;
  UnsentLimit& operator=(const UnsentLimit&) = delete;

 private:
  static constexpr int kLimit = 16 * 1024;  // measured: 4 to 32 KiB all do well, none or 128 KiB do not
  int fd_;
  int old_ = 0;
  bool set_ = false;
};

}  // namespace

namespace posix_detail {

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

// ---- environment -----------------------------------------------------------

std::string getEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

std::string configBase() { return xdgBase("XDG_CONFIG_HOME", ".config"); }

std::string hostName() {
  char buf[HOST_NAME_MAX + 2] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// ---- paths and files -------------------------------------------------------

std::filesystem::path fsPath(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string utf8(const std::filesystem::path& p) { return p.string(); }

std::string cleanPath(std::string_view p) { return posixpath::clean(p); }
std::string joinPath(std::string_view dir, std::string_view name) { return posixpath::join(dir, name); }
std::string parentPath(std::string_view p) { return posixpath::parent(p); }

std::string makeDirs(std::string_view pathView) {
  const std::string path(pathView);
  if (path.empty()) return errText(ENOENT);
  // Each prefix that ends an element, then the whole path.
  std::vector<std::string> steps;
  for (std::size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/' && path[i - 1] != '/') steps.push_back(path.substr(0, i));
  steps.push_back(path);
  for (const auto& step : steps) {
    if (::mkdir(step.c_str(), 0700) == 0) {
      // The umask may have narrowed the mode; the folder is owner-only,
      // no more and no less.
      if (::chmod(step.c_str(), 0700) != 0) return errText(errno);
      continue;
    }
    int e = errno;
    if (e == EEXIST) {
      if (isDir(step)) continue;
      return errText(ENOTDIR);
    }
    // A prefix we may not create but that exists (a folder we can pass
    // through but not write, such as / or /home) is fine.
    if (isDir(step)) continue;
    return errText(e);
  }
  return "";
}

bool absent(std::string_view path) {
  struct stat sb {};
  return ::lstat(std::string(path).c_str(), &sb) != 0 && errno == ENOENT;
}

std::string renameNoReplace(std::string_view from, std::string_view to) {
  int e = renameNoReplaceErrno(std::string(from), std::string(to));
  return e == 0 ? "" : errText(e);
}

bool redirectLog(std::string_view pathView) {
  const std::string path(pathView);
  // A new log file is owner-only whatever the umask; an existing one keeps
  // the mode its owner gave it and is emptied.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  }
  if (fd < 0) return false;
  bool ok = fd == STDERR_FILENO || ::dup2(fd, STDERR_FILENO) >= 0;
  if (fd != STDERR_FILENO) ::close(fd);
  return ok;
}

// ---- open files and sockets ----------------------------------------------

std::unique_ptr<ReadFile> ReadFile::open(std::string_view pathView) {
  const std::string path(pathView);
  // O_NONBLOCK keeps a pipe in the file's place from holding the open until
  // a writer comes; on a regular file it changes nothing.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ReadFile>(new ReadFile(fd, static_cast<std::uint64_t>(sb.st_size)));
}

ReadFile::~ReadFile() { ::close(static_cast<int>(handle_)); }

std::size_t ReadFile::readAt(std::uint64_t offset, char* buf, std::size_t n) const {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  for (;;) {
    ssize_t got = ::pread(static_cast<int>(handle_), buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

std::uint64_t sendFile(SocketHandle socket, const ReadFile& file, std::uint64_t offset, std::uint64_t length) {
  const int out = static_cast<int>(socket), in = static_cast<int>(file.handle());
  // Linux moves at most this much in one call.
  constexpr std::uint64_t kMaxStep = 0x7ffff000;
  std::uint64_t sent = 0;
  SigpipeBlocked quiet;
  UnsentLimit small(out);
  while (sent < length) {
    if (offset + sent > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
    off_t at = static_cast<off_t>(offset + sent);
    ssize_t n = ::sendfile(out, in, &at, static_cast<std::size_t>(std::min(length - sent, kMaxStep)));
    if (n > 0) {
      sent += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) break;  // the file is shorter than it was
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    // The socket is in non-blocking mode for the server's timed reads; wait
    // until it takes more.
    pollfd p{out, POLLOUT, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
  }
  return sent;
}

// ---- cryptography ----------------------------------------------------------

bool randomBytes(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::getrandom(p + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += std::size_t(got);
  }
  return true;
}

std::string sha1(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr) != 1) return "";
  return std::string(reinterpret_cast<const char*>(md), len);
}

bool protect(std::string_view plain, std::string& blob, std::string& err) {
  blob.clear();
  const std::string path = keyFilePath();
  if (path.empty()) {
    err = "no per-user folder for the protection key";
    return false;
  }
  Key key;
  std::string why;
  switch (readKey(path, key, why)) {
    case KeyRead::ok:
      break;
    case KeyRead::missing:
      if (why = createKey(path, key); !why.empty()) {
        err = why;
        return false;
      }
      break;
    case KeyRead::failed:
      err = why;
      return false;
  }
  if (!seal(key, plain, blob)) {
    err = "the token could not be encrypted";
    return false;
  }
  return true;
}

bool unprotect(std::string_view blob, std::string& plain) {
  const std::string path = keyFilePath();
  if (path.empty()) return false;
  Key key;
  std::string why;
  if (readKey(path, key, why) != KeyRead::ok) return false;
  return open(key, blob, plain);
}

// ---- shell -----------------------------------------------------------------

void openWindow(const std::string& url) {
  // Browsers that can show a page as an app window without address bar or
  // tabs, best first.
  static constexpr std::string_view kBrowsers[] = {"microsoft-edge", "microsoft-edge-stable", "chromium",
                                                   "chromium-browser", "google-chrome"};
  for (std::string_view name : kBrowsers) {
    std::string exe = findOnPath(name);
    if (!exe.empty() && startDetached(exe, {std::string(name), "--app=" + url, "--window-size=1400,880"})) return;
  }
  if (std::string exe = findOnPath("xdg-open"); !exe.empty()) startDetached(exe, {"xdg-open", url});
}

std::string pickFolder() {
  struct Dialog {
    std::string_view name;
    std::vector<std::string> args;
  };
  const Dialog dialogs[] = {
      {"zenity", {"zenity", "--file-selection", "--directory", "--title=Folder with files to sort"}},
      {"kdialog", {"kdialog", "--getexistingdirectory"}},
  };
  for (const auto& d : dialogs) {
    std::string exe = findOnPath(d.name);
    if (exe.empty()) continue;
    std::string out;
    // Cancelled, failed or not startable: no folder, and no second dialog.
    if (!runCapture(exe, d.args, out)) return "";
    return std::string(trimSpace(out));
  }
  return "";
}

std::vector<std::string> roots() {
  std::vector<std::string> out;
  auto add = [&out](const std::string& p) {
    std::string c = posixpath::clean(p);
    if (std::find(out.begin(), out.end(), c) == out.end() && canOpenDir(c)) out.push_back(c);
  };
  std::string home = getEnv("HOME"), pwHome, user;
  passwdEntry(pwHome, user);
  if (home.empty()) home = pwHome;
  if (user.empty()) user = getEnv("USER");
  if (!home.empty()) add(home);
  add("/");
  if (!user.empty() && user.find('/') == std::string::npos) {
    for (const auto& m : mountsIn("/media/" + user)) add(m);
    for (const auto& m : mountsIn("/run/media/" + user)) add(m);
  }
  for (const auto& m : mountsIn("/mnt")) add(m);
  return out;
}

void hide(const std::string&) {
  // Nothing to do: a name that begins with "." is already hidden here.
}

void reveal(const std::string& path) {
  if (std::string exe = findOnPath("xdg-open"); !exe.empty()) startDetached(exe, {"xdg-open", path});
}

}  // namespace vintor::platform
