// The process environment and the computer's identity. These are queries:
// what cannot be read comes back empty and the caller goes on without it.
#pragma once

#include <string>
#include <string_view>

namespace vintor::platform {

// Value of an environment variable; empty when unset.
std::string getEnv(std::string_view name);
// Base of the per-user configuration folder ($XDG_CONFIG_HOME, else ~/.config;
// %AppData% on Windows). Empty when it cannot be determined.
std::string configBase();
// The user's Documents folder ($XDG_DOCUMENTS_DIR, else ~/Documents when it
// is there, else ~; the known Documents folder on Windows). Empty when it
// cannot be determined.
std::string documentsDir();
// The computer's host name; empty when it cannot be read.
std::string hostName();

}  // namespace vintor::platform
