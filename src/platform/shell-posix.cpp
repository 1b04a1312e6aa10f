// The desktop programs the organizer starts on POSIX systems (browser
// window, folder dialog, file manager), always by argument vector and never
// through a shell, and the roots of the folder browser.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/shell.h"

extern char** environ;

namespace vintor::platform {

namespace {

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

}  // namespace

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

bool showMessage(const std::string& title, const std::string& text) {
  struct Box {
    std::string_view name;
    std::vector<std::string> args;
  };
  // Plain text, never markup: the message is shown as it is written.
  const Box boxes[] = {
      {"zenity", {"zenity", "--info", "--no-markup", "--title=" + title, "--text=" + text}},
      {"kdialog", {"kdialog", "--title", title, "--msgbox", text}},
  };
  for (const auto& b : boxes) {
    std::string exe = findOnPath(b.name);
    if (!exe.empty() && startDetached(exe, b.args)) return true;
  }
  return false;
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

SaveChoice pickSaveFile(const std::string& title, const std::string& dir, const std::string& name, std::string& path) {
  struct Dialog {
    std::string_view name;
    std::vector<std::string> args;
  };
  const std::string offered = posixpath::join(dir, name);
  const Dialog dialogs[] = {
      {"zenity", {"zenity", "--file-selection", "--save", "--title=" + title, "--filename=" + offered}},
      {"kdialog", {"kdialog", "--title", title, "--getsavefilename", offered}},
  };
  for (const auto& d : dialogs) {
    std::string exe = findOnPath(d.name);
    if (exe.empty()) continue;
    std::string out;
    if (!runCapture(exe, d.args, out)) return SaveChoice::Cancelled;
    path = std::string(trimSpace(out));
    return path.empty() ? SaveChoice::Cancelled : SaveChoice::Chosen;
  }
  return SaveChoice::NoDialog;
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
