// The run records read back from an application folder as a later start
// would find them, for tests that do not link the store. Header-only.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace vintor::test {

inline std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The file of the i-th record (oldest first) that runs/index.json lists.
inline std::filesystem::path savedRunFile(const std::filesystem::path& home, std::size_t i) {
  auto index = nlohmann::json::parse(readText(home / "runs" / "index.json"));
  return home / "runs" / (std::to_string(index.at(i).at("file").get<std::uint64_t>()) + ".json");
}

// The records on disk, oldest first, each whole as runJSON writes it: the
// index's copy of each record with the files and documents of its own file.
// An empty array when nothing was ever saved.
inline nlohmann::json savedRuns(const std::filesystem::path& home) {
  nlohmann::json out = nlohmann::json::array();
  if (!std::filesystem::exists(home / "runs" / "index.json")) return out;
  auto index = nlohmann::json::parse(readText(home / "runs" / "index.json"));
  for (const auto& e : index) {
    nlohmann::json run = e.at("run");
    auto body = nlohmann::json::parse(
        readText(home / "runs" / (std::to_string(e.at("file").get<std::uint64_t>()) + ".json")));
    run["files"] = body.value("files", nlohmann::json::object());
    if (body.contains("documents")) run["documents"] = body["documents"];
    out.push_back(std::move(run));
  }
  return out;
}

}  // namespace vintor::test
