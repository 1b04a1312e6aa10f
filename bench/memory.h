// The memory figures the benchmarks read of their own process.
#pragma once

#include <fstream>
#include <string>

namespace vintor::bench {

// Peak resident memory of this process, in KiB; -1 when it cannot be read.
inline long peakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace vintor::bench
