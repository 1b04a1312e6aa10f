// The other account on POSIX systems: setpriv for programs, fork and
// setres[ug]id for test steps.
#include "support/other_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace vintor::test {

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";

}  // namespace

bool runsAsRoot() { return ::geteuid() == 0; }

bool canStartAsOtherUser() { return runsAsRoot() && std::filesystem::exists(kSetpriv); }

std::vector<std::string> asOtherUser(const std::vector<std::string>& args) {
  std::vector<std::string> out = {kSetpriv, "--reuid=" + std::to_string(kOtherUid),
                                  "--regid=" + std::to_string(kOtherGid), "--clear-groups", "--"};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

Error runAsOtherUser(const std::function<bool()>& steps, bool& passed) {
  passed = false;
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0) return Error::of(std::strerror(errno));
  if (pid == 0) {
    // Groups first: once the user is given up, they can no longer be.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 ||
        ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)
      ::_exit(3);
    bool ok = steps();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return Error::of(std::strerror(errno));
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return Error::of("the copy could not become the other account");
  passed = WEXITSTATUS(status) == 0;
  return {};
}

}  // namespace vintor::test
