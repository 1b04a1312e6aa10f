// Settings ("config.json") and run records (a file each in "runs", listed
// by "runs/index.json") in the application folder, loaded once and saved
// atomically.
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
  // "unsure_keys": the keys of its documents whose outcome is "unsure", kept
  // with the record's head so that a move finds them without reading every
  // record whole (recountUnsure keeps it).
  std::set<std::string> unsureKeys;
  // In memory only: tells apart records whose ids repeat.
  std::uint64_t serial = 0;
  // In memory only: the move that makes the record is still running, and
  // tells the service itself when the run ends.
  bool moving = false;
};

// A file filed before, as the records tell it: the newest run, not undone,
// that moved these bytes or this received file.
struct FiledBefore {
  std::string run;
  std::int64_t at = 0;  // when that run was opened
  std::string client, code;
};

class FiledIndex;

// The settings and the run records of this computer. Every read and change
// goes through the operations below, each under the Store's own lock, which
// is never held while the service is asked, nor while a file is written by
// saveRuns.
//
// On disk each record has a file of its own in the folder "runs" (its
// `files` and `documents` with the rest), and "runs/index.json" holds the
// list in order with every record but those two members. A save writes the
// files of the records that changed, then the index when the list or a
// record changed, then deletes the files of records taken off; each file
// is replaced whole (written and synced, the folder synced, renamed, the
// folder synced again), so a cut leaves every file old or new and whole. In
// memory a record is kept without its `files` and `documents` unless it is
// being changed or read: what the history costs does not grow with it.
//
// Locks, in the order they are taken: the App lock, then the save lock (one
// save of the records at a time) or the lock of the first reading of every
// record's documents (filedBefore), then the Store lock (the records in
// memory), then the lock of the published settings. The settings lock
// (the settings and their saves) comes after the App lock and is never held
// with the other two. A caller that holds the App lock may read the
// settings (`config`, which waits on no save) and change them, and make
// in-memory changes of records (`update`, `addRun`), but never save records
// or use editRuns, which wait on the disk. A function handed to
// updateConfig, update or editRuns runs under one of these locks, so it
// never takes the App lock, asks the service or waits on a thread that
// might. Holding only these, in this order, no thread can wait on another
// for good.
class Store {
 public:
  // The records while the save lock and the Store lock are held: for a
  // change that spans several of them, or that no other change may come
  // between (the cleaning's deletions, an undo's renames). A record handed
  // out as LocalRun* is whole (read from its file when needed) and counts as
  // changed: the next save writes it.
  class Records {
   public:
    // Every record, oldest first, without its `files` and `documents`;
    // `files` tells how many files it names. `fn` adds or takes off none.
    void each(const std::function<void(const LocalRun& head, std::size_t files)>& fn);
    // The newest record with the id, or with the serial; null when none.
    LocalRun* find(std::string_view id);
    LocalRun* bySerial(std::uint64_t serial);
    // The records with the id, newest first.
    std::vector<LocalRun*> withID(std::string_view id);
    // The folders (clean paths) that hold the copies of the record with the
    // serial, known without reading it whole; null when not known.
    const std::vector<std::string>* folders(std::uint64_t serial);
    // The whole record with the serial, to read only; null when none.
    const LocalRun* read(std::uint64_t serial);
    // Adds the record under a serial of its own, which it gives.
    std::uint64_t add(LocalRun r);
    // Takes the record off the list; its file goes with the next save.
    void remove(std::uint64_t serial);
    void clear();
    Error save();

   private:
    friend class Store;
    explicit Records(Store& st) : st_(st) {}
    Store& st_;
  };

  // Told each step of a save as it is on the disk: "run-file-written",
  // "index-written", "run-file-removed", and "converted" once an older
  // runs.json is kept beside. Empty: nothing is told.
  using SaveStep = std::function<void(std::string_view)>;
  // Nothing read yet: loadStore reads the files.
  explicit Store(std::string dir, SaveStep reached = {});
  ~Store();
  const std::string& dir() const { return dir_; }

  // ---- settings ----
  // A copy of the settings as last changed; never waits on a save.
  Config config() const;
  // Runs the change; saves when it gives true (false: nothing to save, or a
  // change for this run of the program only). A failed save leaves the
  // change in memory.
  // A caller that goes on without a failed save logs it with these words
  // (logIgnored).
  static constexpr std::string_view kConfigNotSaved = "config.json could not be saved";
  static constexpr std::string_view kRunsNotSaved = "the run records could not be saved";
  Error updateConfig(const std::function<bool(Config&)>& change);
  // A count raised by every updateConfig, read without the lock: while it
  // stays the same, a copy taken of the settings after reading it is still
  // what they are.
  std::uint64_t configChanges() const { return configChanges_.load(std::memory_order_acquire); }
  Error saveConfig();

  // ---- run records ----
  // Every record whole, oldest first: each is read from its file.
  std::vector<LocalRun> runs();
  // A copy of the newest record with the id; none when there is none.
  std::optional<LocalRun> findRun(std::string_view id);
  std::uint64_t addRun(LocalRun r);
  // Changes the record with the serial in memory; false when it is gone.
  bool update(std::uint64_t serial, const std::function<void(LocalRun&)>& change);
  // Writes what changed since the last save; the files are written outside
  // the Store lock, from copies that later changes do not touch.
  Error saveRuns();
  // Runs fn(Records&) under the save lock and the Store lock and gives what
  // it gives.
  template <class F>
  decltype(auto) editRuns(F&& fn) {
    std::lock_guard<std::mutex> s(saveMu_);
    std::lock_guard<std::mutex> l(mu_);
    Records records(*this);
    struct Settle {
      Store& st;
      ~Settle() { st.endHoldLocked(); }
    } settle{*this};
    return std::forward<F>(fn)(records);
  }

  // The newest run not undone that filed these bytes (a SHA-256 in hex) or
  // this received file; none when none did. The first call reads the
  // documents of every record, outside the Store lock; later ones look at
  // an index that every save keeps up to date.
  std::optional<FiledBefore> filedBefore(std::string_view sha256, std::string_view receivedID);

 private:
  friend std::shared_ptr<Store> loadStore(const std::string& dir, Store::SaveStep reached);
  struct Slot;
  struct Batch;
  Error saveConfigLocked();
  void publishConfigLocked();
  // Records: the slot of a serial; whole records; their heads kept current.
  Slot* slotOf(std::uint64_t serial);
  LocalRun& wholeLocked(Slot& s);
  LocalRun& changeLocked(Slot& s);
  void endHoldLocked();
  void refreshLocked(Slot& s);
  void letGoLocked(Slot& s);
  void foldersLocked(Slot& s);
  std::string entryOf(Slot& s);
  // Saving: what to write, under the Store lock; the writing; what was
  // written, under it again.
  Batch collectLocked();
  Error write(Batch& b);
  void settleLocked(const Batch& b, const Error& written);
  void indexLocked(Slot& s);
  std::string runPath(std::uint64_t number) const;

  std::mutex saveMu_;      // one save of the records at a time, in order
  mutable std::mutex mu_;  // the Store lock: guards the records below
  const std::string dir_;
  const SaveStep reached_;
  std::mutex configMu_;  // guards the settings, their saves and their unreadable flag
  Config config_;
  mutable std::mutex publishedMu_;  // guards only the pointer below
  std::shared_ptr<const Config> published_;
  std::vector<std::unique_ptr<Slot>> slots_;  // oldest first, serials ascending
  std::vector<Slot*> handed_, loaded_;        // handed out in this hold, to change or to read
  std::vector<std::uint64_t> removedFiles_;   // numbers of files to delete at the next save
  bool listChanged_ = false;                  // the index must be written
  bool indexOnDisk_ = false;                  // there is an index file to replace
  // The file on disk could not be read whole (or only with repairs): the
  // next save first keeps it beside itself as "<name>.unreadable".
  bool configUnreadable_ = false, indexUnreadable_ = false;
  std::uint64_t nextSerial_ = 1, nextNumber_ = 1;
  std::atomic<std::uint64_t> configChanges_{0};
  std::mutex buildMu_;  // one reading of every record's documents at a time; before mu_
  std::unique_ptr<FiledIndex> filed_;  // none until first asked
};

// The application folder: $VINTOR_ORGANIZER_HOME, else <per-user config>/VintorFolderOrganizer,
// else ./VintorFolderOrganizer.
std::string appDir();
// Never fails: whatever cannot be read leaves the defaults. A journal left
// by a move cut short is folded into the records.
std::shared_ptr<Store> loadStore(const std::string& dir, Store::SaveStep reached = {});
// Serialises (one space per level, no final line break) to path + ".tmp" (0600)
// and renames it over the target, each step on the disk before the next.
Error writeAtomic(const std::string& path, const ojson& value);
// The same for text already serialised.
Error writeAtomicText(const std::string& path, const std::string& text);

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
// Sets unsureKeys from the record's documents.
void recountUnsure(LocalRun& r);
// A row read back from its JSON form, leniently.
RunFile decodeRunFile(const json& j);

}  // namespace vintor
