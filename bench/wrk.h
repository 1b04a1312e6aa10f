// Runs wrk (or any command) through the shell and gives the line that its
// Lua script printed after `marker`, without the marker; "" when the command
// failed or printed no such line (its output then goes to stderr).
#pragma once

#include <cstdio>
#include <iostream>
#include <string>

namespace vintor::bench {

inline std::string wrkLine(const std::string& cmd, const std::string& marker, const char* who) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int rc = ::pclose(p);
  auto at = out.find(marker);
  if (rc != 0 || at == std::string::npos) {
    std::cerr << who << ": wrk failed (" << rc << "):\n" << out;
    return {};
  }
  at += marker.size();
  return out.substr(at, out.find('\n', at) - at);
}

}  // namespace vintor::bench
