// Settings ("config.json") and run records ("runs.json") in the application
// folder, loaded once and saved atomically.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

// What finishing a run tells the service.
struct RunCounts {
  std::int64_t failed = 0, skipped = 0;
};

// One file of a run as it went: what duplicates are found by and what the
// filing report lists. Texts are as they were when the file was filed.
struct RunFile {
  std::string name;
  std::string folder;      // the local folder it lay in; "" for a received file
  std::string receivedID;  // the service's id of a received file
  std::string sha256;      // of the bytes filed (local files); "" when not known
  std::string clientID, clientCode, clientName;
  std::string type, typeLabel, fy;
  std::string folderPath;  // where the service filed it
  std::string outcome;     // "moved", "skipped" or "failed"
  std::string error;
};

struct LocalRun {
  std::string id;
  std::int64_t created = 0;
  std::string folder;
  std::string backup;
  std::map<std::string, std::string> files;  // path before the move -> backup copy (byte order)
  bool undone = false;
  // Members added later; a file without them reads as none of them.
  // `created` as the file held it when it did not decode: the record's age
  // is then unknown, so it is never old, and it is written back as it came.
  std::optional<json> createdAsRead;
  // "undo_pending": an undo was asked of the service and its answer is not
  // known here; the service may have taken its copies back already.
  bool undoPending = false;
  // "restore": files the service took back that are not yet in their folder.
  std::set<std::string> restore;
  // "stayed": files that were filed but never left their folder.
  std::set<std::string> stayed;
  // "unfinished": the service has not been told that the run ended.
  std::optional<RunCounts> unfinished;
  // "undo_until": the service's end of the undo period as it gave it (RFC
  // 3339). The backups are kept until it has passed on this computer's clock
  // too, whatever that clock said when the run was made.
  std::string undoUntil;
  // "documents": every file of the run, moved, skipped or failed, in the
  // order they were dealt with.
  std::vector<RunFile> documents;
  // "open_key": the Idempotency-Key the run was opened with.
  std::string openKey;
  // In memory only: tells apart records whose ids repeat.
  std::uint64_t serial = 0;
};

struct Store {
  std::mutex mu;  // guards Cfg, Runs and every save
  std::string dir;
  Config Cfg;
  std::vector<LocalRun> Runs;
  // The file on disk could not be read whole (or only with repairs): the
  // next save first keeps it beside itself as "<name>.unreadable".
  bool configUnreadable = false, runsUnreadable = false;
  std::uint64_t nextSerial = 1;

  // The caller holds mu. Empty Error on success.
  Error SaveConfig();
  Error SaveRuns();
  // A new record's serial; the caller holds mu.
  std::uint64_t serialFor() { return nextSerial++; }
  // The newest record with the id, or with the serial; null when none. The caller holds mu.
  LocalRun* findRun(std::string_view id);
  LocalRun* findSerial(std::uint64_t serial);
};

// The application folder: $VINTOR_ORGANIZER_HOME, else <per-user config>/VintorFolderOrganizer,
// else ./VintorFolderOrganizer.
std::string appDir();
// Never fails: whatever cannot be read leaves the defaults.
std::shared_ptr<Store> LoadStore(const std::string& dir);
// Serialises (one space per level, no final line break) to path + ".tmp" (0600)
// and renames it over the target, each step on the disk before the next.
Error writeAtomic(const std::string& path, const ojson& value);

// The JSON forms written to the files (token as given: the caller protects it).
ojson configJSON(const Config& c);
ojson runJSON(const LocalRun& r);
ojson runFileJSON(const RunFile& f);

}  // namespace vintor
