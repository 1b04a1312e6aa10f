// Settings ("config.json") and run records ("runs.json") in the application
// folder, loaded once and saved atomically.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace vintor {

inline constexpr const char* kDefaultServer = "https://app.pellaro.com";

struct Config {
  std::string server;
  std::string token;  // plain in memory; protected on disk
  std::string business;
  std::string device;
  std::string folder;
  std::string view;
  std::optional<bool> preview;
  bool group = false;
};

struct LocalRun {
  std::string id;
  std::int64_t created = 0;
  std::string folder;
  std::string backup;
  std::map<std::string, std::string> files;  // path before the move -> backup copy (byte order)
  bool undone = false;
};

struct Store {
  std::mutex mu;  // guards Cfg, Runs and every save
  std::string dir;
  Config Cfg;
  std::vector<LocalRun> Runs;

  // The caller holds mu. Empty Error on success.
  Error SaveConfig();
  Error SaveRuns();
};

// The application folder: $VINTOR_ORGANIZER_HOME, else <per-user config>/VintorFolderOrganizer,
// else ./VintorFolderOrganizer.
std::string appDir();
// Never fails: whatever cannot be read leaves the defaults.
std::shared_ptr<Store> LoadStore(const std::string& dir);
// Serialises (one space per level, no final line break) to path + ".tmp" (0600)
// and renames it over the target.
Error writeAtomic(const std::string& path, const ojson& value);

// The JSON forms written to the files (token as given: the caller protects it).
ojson configJSON(const Config& c);
ojson runJSON(const LocalRun& r);

}  // namespace vintor
