// The working state of the running program and the operations the page asks
// for; the routes that read requests and write answers are web's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/pellaro.h"
#include "store/choices.h"
#include "store/store.h"
#include "base/error.h"
#include "app/item.h"
#include "base/json.h"
#include "base/text.h"
#include "files/files.h"
#include "platform/file.h"

namespace vintor {

// The refusal of work while a job (or an undo) is under way.
inline constexpr const char* kBusy = "Wait for the current work to finish.";

class JSONObjectWriter;
struct MoveRun;
struct EarlierFiling;
struct Aside;
struct Sent;

// The account status as the interface sees it, members in their documented order.
ojson statusJSON(const Status& s);

// The outcome of the latest move run.
struct Result {
  std::string run_id;
  std::int64_t moved = 0, skipped = 0, failed = 0;
  std::string undo_until;
  std::vector<Item> failures;  // copies taken when each failed
  std::string folder;
  bool undone = false;
  std::vector<std::string> notes;
  // Files filed that could not leave their folder.
  std::int64_t stayed = 0;
  // The run was cut short (the program ended in the middle of it), and this
  // is what the next start found of it.
  bool interrupted = false;
};
ojson resultJSON(const Result& r);

// The one background job under way, if any. Only ever written out, as the
// snapshot's "busy" ("", "scan", "move").
enum class Job { None, Scan, Move };
std::string_view jobText(Job j);

// The App lock. Any hold of it may change the working state, so each one
// raises a change count that the cached snapshot is checked against: no
// writer can forget to say that it wrote. Only the snapshot, which changes
// nothing, holds it without raising the count (a hold that only reads costs
// at most one needless rebuild of the snapshot). Likewise any hold may have
// changed any item, unless it was taken for one item alone.
class AppMutex {
 public:
  void lock() {
    m_.lock();
    wrote(nullptr);
  }
  bool try_lock() {
    if (!m_.try_lock()) return false;
    wrote(nullptr);
    return true;
  }
  void unlock() { m_.unlock(); }
  // For the snapshot: take it with std::adopt_lock after this.
  void lockToRead() { m_.lock(); }
  // For a hold that changes no item but `it` (the App's own fields it may
  // change): the snapshot then looks again at that item alone instead of at
  // each of thousands, which a job that records a file at a time needs
  // while pages poll. Take it with std::adopt_lock after this.
  void lockToChange(const Item& it) {
    m_.lock();
    wrote(&it);
  }
  // The items that holds since the snapshot last looked may have changed:
  // any of them, or those named. For the snapshot, under the lock; it
  // forgets them once it has looked.
  bool anyItemChanged() const { return anyItem_; }
  const std::vector<const Item*>& itemsChanged() const { return named_; }
  void forgetItemChanges() {
    anyItem_ = false;
    named_.clear();
  }
  // The count; raised only while the lock is held. Read without it, it
  // tells whether anything changed since a value read before: a writer
  // raises it as it takes the lock, before it changes anything.
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }
  void changed() { changes_.fetch_add(1, std::memory_order_relaxed); }

 private:
  // Past this many named items, a look at all is as quick.
  static constexpr std::size_t kMostNamed = 64;
  void wrote(const Item* it) {
    changes_.fetch_add(1, std::memory_order_relaxed);
    if (anyItem_) return;
    if (it && named_.size() < kMostNamed) {
      named_.push_back(it);
      return;
    }
    anyItem_ = true;
    named_.clear();
  }
  std::mutex m_;
  std::atomic<std::uint64_t> changes_{0};
  bool anyItem_ = true;  // guarded by m_, like named_
  std::vector<const Item*> named_;
};

// A refusal of an operation on one thing the page names; `missing` when
// there is no such thing at all, which the page is told apart.
struct Refusal {
  Error error;
  bool missing = false;
  bool failed() const { return error.failed(); }
};

// A remembered choice as named: by what ("name", "sender", "folder"), and its key.
struct ChoiceKey {
  std::string by, key;
};

// The user's change of one item: each member only when the page gave it.
struct Correction {
  std::optional<std::string> clientID, type, fy;
  std::optional<bool> ok, skip;
  // Back to the service's own suggestion of a file filed as before.
  bool useService = false;
};

// The view settings the page changes: each member only when given.
struct ViewChange {
  std::optional<std::string> view;
  std::optional<bool> preview, group;
};

// One level of the folder browser: the folder ("" for the list of drives),
// its parent ("" at the top), its folders and how many files it holds.
struct FolderLevel {
  std::string path, parent;
  std::vector<Dir> dirs;
  int files = 0;
};

// Where a saved filing report went.
struct SavedReport {
  bool cancelled = false;  // the user closed the dialog
  std::string path;
  bool dialog = false;  // the user chose the place in the dialog
};

// A named step of a move or an undo ("opened", "uploaded", "undo-saved", ...).
using StepHook = std::function<void(std::string_view step)>;

// What the App is given from outside when it is made: the ways out of the
// process and the seams of tests and benchmarks, each at its default in the
// program users get. Fixed for the App's life.
struct Deps {
  // The transport of every service client the App makes; defaultTransport() when null.
  std::shared_ptr<Transport> transport;
  // Unix seconds; the system clock when empty.
  std::function<std::int64_t()> clock;
  // Ends the process, after POST /api/quit has been answered; nothing when empty.
  std::function<void()> quit;
  // Makes the threads of startThread (std::thread when empty); a test makes
  // it throw as the system's process limit would.
  std::function<std::thread(std::function<void()>)> threadMaker;
  // Called at each named step of a move or an undo and when a cleaning of
  // old backups has ended, so that the test build can end the process there
  // as a kill would, or tell a test that the step is behind it; nothing when
  // empty.
  StepHook reached;
  // For the move benchmark's baseline only: false skips the record keeping
  // of each file (the journal and the check that it is still the file sent).
  bool keepRecords = true;
  // For the scan benchmark's baseline only: false takes no digests, so no
  // file is marked as a duplicate.
  bool takeDigests = true;
  // For the snapshot benchmark's baseline only: false writes every snapshot
  // whole, as if nothing had been written before.
  bool cacheSnapshot = true;
};

inline constexpr const char* kReceivedFolder = "Files sent on WhatsApp / Telegram";

class App {
 public:
  // Made once at start around the loaded store.
  friend std::shared_ptr<App> NewApp(std::shared_ptr<Store> st, Deps deps);

  // ---- the working state, in the order it is described in, so that each
  // member can be checked against its start value and who changes it ----
  std::shared_ptr<Store> st;
  AppMutex mu;  // the App lock; taken before the Store lock (store.h keeps the order)
  std::optional<Status> status;
  std::string statusErr;
  std::string folder;
  bool received = false;
  std::vector<std::shared_ptr<Item>> items;
  Job busy = Job::None;
  std::int64_t done = 0, total = 0;
  bool cancel = false;
  std::shared_ptr<Result> last;
  std::string flash;
  // Runs whose undo is under way; a move waits for them, as they for a move.
  std::set<std::string> undoing;
  // What the listing of the current scan's folder left out that looks like
  // a document (links, names Windows cannot open, ...), as the sentence the
  // page shows; "" when nothing was.
  std::string leftOut;

  // ---- operations ----
  Pellaro api();  // a fresh service client from the settings
  void refresh();
  // The snapshot's text and its entity tag, which changes with every change
  // of what the text shows.
  struct Snapshot {
    std::shared_ptr<const std::string> text;  // ends with a line feed
    std::string tag;
  };
  // The snapshot the page polls: a flash in it is shown once, so it is gone
  // from the next one.
  Snapshot poll();
  void setView(const ViewChange& change);
  // Stops the scan under way after the file it is reading.
  void cancelScan();
  // kBusy while a job or an undo is under way: ending the process then would
  // leave a run open at the service, or a scan nobody sees the end of.
  Error readyToQuit();
  // Ends the process the way the program gave (nothing when it gave none).
  void quit();
  // The system or an installer asks the program to end: at once when no
  // job or undo runs; else a scan stops after the file it reads, a move
  // after the file it files (the rest left for a later move, the run
  // recorded and finished), and the process ends when the job has.
  void stopWhenSafe();
  // Pairs with the code the user typed, then asks for the account status.
  Error pair(const std::string& code);
  void unpair();
  // The folder dialog (blocks until it closes; "" when cancelled) and showing
  // the current folder in the file manager.
  std::string pickFolder();
  void revealFolder();
  // A level of the folder browser; "" asks for the drives.
  Error browse(const std::string& asked, FolderLevel& out);
  // How many files wait at the service as received.
  Error receivedCount(std::size_t& count);
  // The item as it is after the change, as the page shows it.
  Refusal correct(const std::string& id, const Correction& change, ojson& answer);
  // The same change of every listed item, in one hold of the lock: `items`,
  // each changed item as the page shows it, in the order asked; `refused`,
  // the id and the reason of each that could not be changed (not listed,
  // moved already). An id named twice is changed and answered once.
  ojson correctAll(const std::vector<std::string>& ids, const Correction& change);
  // What the user chose before, for this account, in the order learnt.
  std::vector<Remembered> rememberedChoices();
  // Forgets one remembered choice; false when there is none such.
  bool forgetChoice(const std::string& by, const std::string& key);
  // The service's list of runs, as its text came (JSON the page reads whole).
  Error history(std::string& text);
  // Writes the filing report of one of this computer's runs where the user chooses.
  Refusal saveReport(const std::string& runID, SavedReport& out);
  // The listed item with that id, for the preview; null when none.
  std::shared_ptr<Item> findItem(const std::string& id);
  // The bytes of a received file at the service, its answer open; null when
  // the service has no such file for us.
  std::unique_ptr<Response> openReceived(const Item& it);
  Error startScan(const std::string& folder, bool received);
  // Reads the suggestions of those items of the current scan again, as a
  // scan job of their own; the other items and the scan's folder stay.
  Error readAgain(const std::set<std::string>& ids);
  Error startMove(const std::vector<std::string>& ids);
  Error undo(const std::string& runID, ojson& answer);
  // At start: puts back the files of undos that a crash cut short, and tells
  // the service of the end of runs that a crash cut short.
  void finishRestores();
  // At start, before anything else: the files of runs a crash cut short
  // that the service may hold and that are still in their folder, asked of
  // the service (with their first key) and set aside when filed; the result
  // says what was found.
  void reconcileInterrupted();
  void finishInterrupted();

  // Background threads (jobs, refreshes, clean-ups) still running.
  void waitIdle();

  std::int64_t now() const;
  std::string stateJSON();  // the snapshot's text, under the App lock; changes nothing
  // Runs fn on a thread of its own; the error, worded for the user, when the
  // system cannot start one. Whatever fn throws is logged, never let out.
  Error startThread(std::function<void()> fn);
  // startThread for work nobody waits on: a failure to start goes to the log.
  void startBackground(std::string_view what, std::function<void()> fn);

 private:
  explicit App(Deps deps);
  // Ends the process when stopWhenSafe asked for it, once the work is done.
  void quitIfAsked();
  std::atomic<bool> stopAsked_{false};
  // What the user chose before (choices.json), and whose list of it the
  // working state uses: the paired account's; "" when not paired.
  std::shared_ptr<ChoiceStore> choices_;
  std::string choiceAccount();
  // Corrections away from these remembered choices weaken them, in one save.
  void weakenChoices(const std::vector<ChoiceKey>& keys);
  // Tells Deps::reached that the job got to this step.
  void testPoint(std::string_view step) const;
  const Deps deps_;
  // The snapshot as gathered under the App lock; its text is joined outside.
  struct Draft;
  // The snapshot, gathered anew only when the working state or the settings
  // it shows changed since the last one; the caller holds the App lock.
  std::shared_ptr<Draft> snapshotLocked();
  // The settings the snapshot shows, as it shows them; with the change count,
  // what the last snapshot was written from.
  struct Shown {
    bool paired = false, preview = true, group = false;
    std::string business, folder, view;
    bool operator==(const Shown&) const = default;
  };
  void buildSnapshot(const Shown& shown, Draft& d);
  // The items' member: their texts taken into the draft (each written anew
  // only when its item changed), or with the cache off written in whole.
  void writeItems(JSONObjectWriter& j, Draft& d);
  std::shared_ptr<Draft> draft_;
  std::uint64_t snapChanges_ = 0;
  // The items' texts as the last snapshot took them, in list order, and
  // their length with the commas between them. Snapshots share the list:
  // handing each one 2000 references of its own cost more than the rest of
  // its gathering, each count a memory line that the threads passed around.
  using ItemTexts = std::vector<std::shared_ptr<const std::string>>;
  std::shared_ptr<ItemTexts> itemTexts_;
  std::size_t itemTextsSize_ = 0;
  // The last snapshot with the counts it was gathered at, for polls that
  // find nothing changed without taking the App lock: with hundreds of
  // pollers, the lock's queue was where their answers waited.
  struct Published {
    std::shared_ptr<Draft> draft;
    std::uint64_t changes = 0, configChanges = 0;
  };
  // Held only to copy or replace the pointer; a poll takes it only when the
  // number below tells it that its thread's own copy is out of date.
  std::mutex publishedMu_;
  std::shared_ptr<const Published> published_;
  std::atomic<std::uint64_t> publishedNumber_{0};  // unique in the process
  std::shared_ptr<Draft> snapPublished_;  // what published_ holds, read under the App lock
  std::uint64_t snapConfigChanges_ = 0;
  Shown snapShown_;
  // Tells this process's tags from those of an earlier one, whose counts
  // started from the same zero.
  std::string tagPrefix_;
  // jobs
  void scan(std::vector<std::shared_ptr<Item>> list);
  // The move job in its steps: open the run (and put it on record), each
  // file (upload, decode, mark, then into the batch that goes aside), finish
  // the run.
  void move(std::vector<std::shared_ptr<Item>> taken, std::int64_t skipped, std::vector<RunFile> skippedRows);
  // Why the run could not be opened, worded for the page; none when it was.
  Error openRun(MoveRun& m);
  void moveOne(MoveRun& m, Item& it);
  // The files of the batch into their backup folder, each one that cannot
  // go noted as staying in its folder.
  void setAsideBatch(MoveRun& m);
  // Puts the batch on record (the journal, then the run's record) before any
  // file of it goes; false when it cannot be, every file then staying.
  bool recordAside(MoveRun& m, const std::vector<Aside>& going);
  // The file stays in its folder: noted on the record, the result and the item.
  void stayInFolder(MoveRun& m, const Aside& a, const std::string& why);
  void finishRun(MoveRun& m);
  // What the run's files teach of the user's choices, learnt in one save.
  void learnFrom(MoveRun& m);
  // What the move needs before anything is sent: the records savable, the
  // folder's files able to go aside. Worded for the page.
  Error readyToMove();
  // A file whose earlier filing (in `earlier`) was never answered, asked
  // again there with its first key; false when that run never filed it, so
  // that it goes with this run. A copy: the job forgets the entry once filed.
  bool fileIntoEarlier(MoveRun& m, Item& it, const Filing& u, EarlierFiling earlier);
  // One file filed in the run into its backup folder at once, the record
  // saved before the rename; the reason when it stays in its folder.
  Error setAsideNow(const std::string& runID, std::uint64_t serial, const std::string& path,
                    const platform::FileIdentity& sentAs);
  static void syncBothFolders(const std::string& from, const std::string& to);
  // The filing was sent and its outcome is unknown: failed here, "unsure" on
  // record, asked again in that run at the next move.
  void failUnsure(MoveRun& m, Item& it, const std::string& runID);
  void fail(MoveRun& m, Item& it, const std::string& msg, std::string_view outcome = "failed");
  // The run's record of one file as it went, with the client's and type's
  // names as the account status gives them now; the caller holds the App lock.
  RunFile runFileOf(const Item& it, std::string_view outcome) const;
  // Adds the row to the running move's record (a Store operation, so the
  // caller may hold the App lock).
  void addRow(MoveRun& m, RunFile row);
  // The one step of an undo on the working state (its steps on the run
  // records are undo.cpp's own): after a clean undo of the latest run, its
  // result says undone and its moved items are open again.
  void reopenMoved(const std::string& runID);

  std::mutex threadsMu_;
  std::vector<std::thread> threads_;
  // One flag per entry of threads_, raised when that thread's work is done,
  // so finished threads are joined as new ones start.
  std::vector<std::shared_ptr<std::atomic<bool>>> reapable_;
  friend struct AppTestAccess;
};

std::shared_ptr<App> NewApp(std::shared_ptr<Store> st, Deps deps = {});

}  // namespace vintor
