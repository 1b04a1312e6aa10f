// Settings ("config.json") and run records ("runs.json") in the application
// folder, loaded once and saved atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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
  // "moved", "skipped" or "failed"; "unsure" while a filing was sent and
  // its answer never came: the service may hold it.
  std::string outcome;
  std::string error;
  // Tells the file from the run's others; with the run id, its filing's
  // Idempotency-Key, which a repeat must carry to be answered with the first.
  std::string key;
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
  // In memory only: the move that makes the record is still running, and
  // tells the service itself when the run ends.
  bool moving = false;
};

// The settings and the run records of this computer. Every read and change
// goes through the operations below, each under the Store's own lock, which
// is never held while the service is asked.
//
// Lock order: the App lock before the Store lock. A caller that holds the
// App lock may use any operation here; a function handed to updateConfig,
// update or editRuns runs under the Store lock, so it never takes the App
// lock, asks the service or waits on a thread that might. Holding only these
// two, in this order, no thread can wait on another for good.
class Store {
 public:
  // The records while the Store lock is held: for a change that spans
  // several of them, or that no other change may come between (the
  // cleaning's deletions, an undo's renames).
  class Records {
   public:
    std::vector<LocalRun>& all() { return st_.runs_; }
    // The newest record with the id, or with the serial; null when none.
    LocalRun* find(std::string_view id);
    LocalRun* bySerial(std::uint64_t serial);
    // Adds the record under a serial of its own, which it gives.
    std::uint64_t add(LocalRun r);
    Error save() { return st_.saveRunsLocked(); }

   private:
    friend class Store;
    explicit Records(Store& st) : st_(st) {}
    Store& st_;
  };

  // Nothing read yet: loadStore reads the files.
  explicit Store(std::string dir) : dir_(std::move(dir)) {}
  const std::string& dir() const { return dir_; }

  // ---- settings ----
  Config config() const;
  // Runs the change; saves when it gives true (false: nothing to save, or a
  // change for this run of the program only). A failed save leaves the
  // change in memory.
  // A caller that goes on without a failed save logs it with these words
  // (logIgnored).
  static constexpr std::string_view kConfigNotSaved = "config.json could not be saved";
  static constexpr std::string_view kRunsNotSaved = "runs.json could not be saved";
  Error updateConfig(const std::function<bool(Config&)>& change);
  // A count raised by every updateConfig, read without the lock: while it
  // stays the same, a copy taken of the settings after reading it is still
  // what they are.
  std::uint64_t configChanges() const { return configChanges_.load(std::memory_order_acquire); }
  Error saveConfig();

  // ---- run records ----
  std::vector<LocalRun> runs() const;
  // A copy of the newest record with the id; none when there is none.
  std::optional<LocalRun> findRun(std::string_view id) const;
  std::uint64_t addRun(LocalRun r);
  // Changes the record with the serial in memory; false when it is gone.
  bool update(std::uint64_t serial, const std::function<void(LocalRun&)>& change);
  Error saveRuns();
  // Runs fn(Records&) under the Store lock and gives what it gives.
  template <class F>
  decltype(auto) editRuns(F&& fn) {
    std::lock_guard<std::mutex> l(mu_);
    Records records(*this);
    return std::forward<F>(fn)(records);
  }

 private:
  friend std::shared_ptr<Store> loadStore(const std::string& dir);
  Error saveRunsLocked();
  Error saveConfigLocked();

  mutable std::mutex mu_;  // guards everything below and every save
  const std::string dir_;
  Config config_;
  std::vector<LocalRun> runs_;
  // The file on disk could not be read whole (or only with repairs): the
  // next save first keeps it beside itself as "<name>.unreadable".
  bool configUnreadable_ = false, runsUnreadable_ = false;
  std::uint64_t nextSerial_ = 1;
  std::atomic<std::uint64_t> configChanges_{0};
};

// The application folder: $VINTOR_ORGANIZER_HOME, else <per-user config>/VintorFolderOrganizer,
// else ./VintorFolderOrganizer.
std::string appDir();
// Never fails: whatever cannot be read leaves the defaults. A journal left
// by a move cut short is folded into the records.
std::shared_ptr<Store> loadStore(const std::string& dir);
// Serialises (one space per level, no final line break) to path + ".tmp" (0600)
// and renames it over the target, each step on the disk before the next.
Error writeAtomic(const std::string& path, const ojson& value);

// Whether the records can be saved in the folder: a small file written,
// synced and renamed there as a save does, then removed. A move asks before
// it sends anything, since a move that cannot be recorded cannot be undone.
Error checkSavable(const std::string& dir);

// A file of the application folder read as the settings and the records
// are: odd bytes mended, the whole file one JSON value; none when nothing
// could be taken from it. `unreadable` tells a file there that was not read
// whole as it is.
std::optional<json> readStoreFile(const std::string& path, bool* unreadable = nullptr);

// The JSON forms written to the files (token as given: the caller protects it).
ojson configJSON(const Config& c);
ojson runJSON(const LocalRun& r);
ojson runFileJSON(const RunFile& f);
// A row read back from its JSON form, leniently.
RunFile decodeRunFile(const json& j);

}  // namespace vintor
