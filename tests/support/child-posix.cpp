// Child processes on POSIX systems: posix_spawnp, waitpid and signals.
#include "support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace vintor::test {

namespace {

using Clock = std::chrono::steady_clock;

Error sysError(int e) { return Error::of(std::strerror(e)); }

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct Child::Impl {
  pid_t pid = -1;
  bool ended = false;
  int status = -1;
  int in = -1;   // the write end of the child's input
  int out = -1;  // the read end of its output

  ~Impl() {
    closeFd(in);
    closeFd(out);
  }

  // True once it has ended, with its status taken; `block` waits for that.
  bool reap(bool block) {
    while (!ended) {
      int st = 0;
      pid_t r = ::waitpid(pid, &st, block ? 0 : WNOHANG);
      if (r == 0) return false;
      if (r < 0 && errno == EINTR) continue;
      ended = true;  // also when it can no longer be waited for (ECHILD)
      if (r == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    }
    return true;
  }
};

long ownProcessId() { return long(::getpid()); }

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Child::~Child() { kill(); }

Error Child::start(const ChildSpec& spec, std::unique_ptr<Child>& child) {
  child.reset();
  if (spec.args.empty()) return Error::of("no program to start");
  if (spec.err == Stream::pipe) return Error::of("standard error cannot be a pipe");
  auto impl = std::make_unique<Impl>();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int theirs[3] = {-1, -1, -1};  // the child's ends of its pipes, closed here once it has them
  int failed = 0;
  auto route = [&](Stream how, int fd) {
    if (failed != 0 || how == Stream::inherit) return;
    if (how == Stream::null) {
      failed = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
      return;
    }
    // Both ends close on exec, so no other child started meanwhile holds
    // them; the copy onto the child's own descriptor stays open.
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      failed = errno;
      return;
    }
    (fd == 0 ? impl->in : impl->out) = fd == 0 ? p[1] : p[0];
    theirs[fd] = fd == 0 ? p[0] : p[1];
    failed = posix_spawn_file_actions_adddup2(&actions, theirs[fd], fd);
  };
  route(spec.in, 0);
  route(spec.out, 1);
  route(spec.err, 2);

  std::vector<char*> argv;
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (spec.env) {
    for (const auto& v : *spec.env) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
  }
  if (failed == 0)
    failed = posix_spawnp(&impl->pid, argv[0], &actions, nullptr, argv.data(), spec.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  for (int& fd : theirs) closeFd(fd);
  if (failed != 0) return sysError(failed);
  child.reset(new Child(std::move(impl)));
  return {};
}

long Child::id() const { return long(impl_->pid); }

bool Child::running() { return !impl_->reap(false); }

Error Child::wait(std::optional<std::chrono::milliseconds> limit, int& status) {
  if (!limit) {
    impl_->reap(true);
  } else {
    const auto until = Clock::now() + *limit;
    while (!impl_->reap(false)) {
      if (Clock::now() >= until) return Error::of("still running after " + std::to_string(limit->count()) + " ms");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  status = impl_->status;
  return {};
}

// Until it is waited for, its id cannot go to another process, so the
// signals below reach this child alone.
void Child::stop(std::chrono::milliseconds grace) {
  if (impl_->reap(false)) return;
  ::kill(impl_->pid, SIGTERM);
  int status = 0;
  if (wait(grace, status).ok()) return;
  kill();
}

void Child::askToEnd() {
  if (!impl_->reap(false)) ::kill(impl_->pid, SIGTERM);
}

void Child::kill() {
  if (impl_->reap(false)) return;
  ::kill(impl_->pid, SIGKILL);
  impl_->reap(true);
}

Error Child::readLine(std::chrono::milliseconds limit, std::string& line) {
  line.clear();
  if (impl_->out < 0) return Error::of("its output is not a pipe");
  const auto until = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return Error::of("wrote no whole line within " + std::to_string(limit.count()) + " ms");
    pollfd p{impl_->out, POLLIN, 0};
    int r = ::poll(&p, 1, int(left.count()));
    if (r < 0 && errno != EINTR) return sysError(errno);
    if (r <= 0) continue;
    // One byte at a time: what follows the line stays in the pipe.
    char ch;
    ssize_t n = ::read(impl_->out, &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError(errno);
    if (n == 0) return Error::of("ended its output before a whole line");
    if (ch == '\n') return {};
    line += ch;
  }
}

Error Child::readAll(std::string& out) {
  out.clear();
  if (impl_->out < 0) return Error::of("its output is not a pipe");
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(impl_->out, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError(errno);
    if (n == 0) return {};
    out.append(buf, std::size_t(n));
  }
}

}  // namespace vintor::test
