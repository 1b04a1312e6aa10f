// Another account of this computer for tests: programs started as it, and
// test steps run as it in a copy of this process, so that what depends on
// the user (permissions, the server's check of who connects) is tried even
// when the tests run as root.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vintor::test {

// The account: nobody's user and group.
constexpr int kOtherUid = 65534;
constexpr int kOtherGid = 65534;

// Whether this process runs as root, and so may act as the other account
// (and is let through every permission check as itself).
bool runsAsRoot();
// Whether programs can be started as the other account (root, with setpriv).
bool canStartAsOtherUser();
// The argument vector that starts `args` as the other account, without
// supplementary groups.
std::vector<std::string> asOtherUser(const std::vector<std::string>& args);
// Runs `steps` in a forked copy of this process that has become the other
// account; `passed` is what they returned. Fails when the copy could not be
// made or could not become that account.
Error runAsOtherUser(const std::function<bool()>& steps, bool& passed);

}  // namespace vintor::test
