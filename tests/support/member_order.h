// What tests check of the records the code writes: the order of their
// members, which the page and the stored files rely on.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vintor::test {

// The member names of a JSON object in the order they were written.
inline std::vector<std::string> keysOf(const nlohmann::ordered_json& o) {
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace vintor::test
