#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace vintor {

void logLine(std::string_view text) {
  // One lock for the clock's shared buffer and the line, so lines of two
  // threads never mix.
  static std::mutex mu;
  std::lock_guard<std::mutex> l(mu);
  std::time_t t = std::time(nullptr);
  char when[32] = "";
  if (const std::tm* local = std::localtime(&t)) std::strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", local);
  std::string line = std::string(when) + " " + std::string(text) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void logIgnored(const Error& e, std::string_view notDone) {
  if (e.ok()) return;
  std::string line(notDone);
  line += ": " + e.msg;
  logLine(line);
}

}  // namespace vintor
