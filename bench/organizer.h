// What the benchmarks share: the real program started on an application
// folder of its own, and the items of a folder of small files as a scan
// leaves them. Header-only.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/item.h"
#include "files/files.h"
#include "support/child.h"
#include "support/env.h"

namespace vintor::bench {

// The program, with no window, no service and the folder as its home.
inline std::unique_ptr<test::Child> spawnOrganizer(const std::string& home) {
  const std::vector<std::string> env = test::organizerEnvironment(home, home + "/token.key", "http://127.0.0.1:1");
  std::unique_ptr<test::Child> child;
  if (Error e = test::Child::start({.args = {VINTOR_ORGANIZER_BIN}, .env = env}, child); e.failed())
    std::fprintf(stderr, "the organizer did not start: %s\n", e.msg.c_str());
  return child;
}

// "doc 0.pdf" ... in the folder, each with the one client and type.
inline std::vector<std::shared_ptr<Item>> smallItems(const std::filesystem::path& dir, int n) {
  std::vector<std::shared_ptr<Item>> items;
  for (int i = 0; i < n; ++i) {
    auto it = std::make_shared<Item>();
    it->name = "doc " + std::to_string(i) + ".pdf";
    it->path = (dir / it->name).string();
    it->id = idOf(it->path);
    it->ext = "pdf";
    it->clientID = "c1";
    it->type = "invoice";
    items.push_back(std::move(it));
  }
  return items;
}

}  // namespace vintor::bench
