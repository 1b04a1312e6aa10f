// Filing the ticked files: the /api/move route, the claim of the working
// state, and the job that opens a run, uploads each file, moves each local
// file into its backup folder and records the run.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "app/app.h"
#include "service/encode.h"
#include "files/files.h"
#include "base/log.h"
#include "base/log.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "platform/file.h"
#include "store/journal.h"

namespace vintor {

namespace {

// The body of one upload: the open file, at most `left` bytes of it, so the
// declared length and the bytes sent always agree even if the file grows.
// The bytes pass through the digest on their way, so the run records what
// was filed, not what the scan saw.
class FileSource : public ByteSource {
 public:
  FileSource(const platform::ReadFile& f, platform::Sha256& digest) : f_(f), left_(f.size()), digest_(digest) {}
  std::size_t read(char* buf, std::size_t n) override {
    if (left_ == 0) return 0;
    std::size_t got = 0;
    // A failed read ends the body short, which fails the upload.
    if (f_.readAt(at_, buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, left_)), got).failed()) return 0;
    digest_.add({buf, got});
    at_ += got;
    left_ -= got;
    return got;
  }
  bool whole() const { return left_ == 0; }

 private:
  const platform::ReadFile& f_;
  std::uint64_t at_ = 0;
  std::uint64_t left_;
  platform::Sha256& digest_;
};

}  // namespace

// What was sent of a local file: the open file and its identity when it
// was opened, to tell later whether the path still names those bytes.
struct Sent {
  std::unique_ptr<platform::ReadFile> file;
  platform::FileIdentity identity;
  std::string sha256;  // of the bytes uploaded, once all went
};

// A file filed at the service and waiting in the batch to go into its
// backup folder: the lines of a batch reach the disk in one sync before any
// of its renames, since one sync per file would cost more than the rest of
// the move together.
struct Aside {
  Item* item;
  std::string path, name;
  platform::FileIdentity identity;  // of the bytes that were sent
  std::string copy;                 // once the backup folder is made
};

namespace {

// One upload: the body empty for a received file, else streamed from the
// open file. The error is worded for the item.
ServiceError upload(Pellaro& client, const std::string& runID, const Filing& f, Sent& sent, std::string& folderPath) {
  if (f.localPath.empty()) return client.fileIntoRun(runID, f, nullptr, 0, folderPath);
  // Opened without waiting: a pipe put in the file's place since the
  // scan would otherwise hold the job, and every later job, for good.
  if (Error e = platform::ReadFile::open(f.localPath, sent.file); e.failed())
    return Error::of("The file cannot be read: " + e.msg);
  if (Error e = platform::identityOf(*sent.file, sent.identity); e.failed())
    return Error::of("The file cannot be read: " + e.msg);
  // The size of the file that was opened, not of whatever the path names now.
  std::uint64_t size = sent.file->size();
  platform::Sha256 digest;
  FileSource body(*sent.file, digest);
  ServiceError e = client.fileIntoRun(runID, f, &body, static_cast<std::int64_t>(size), folderPath);
  if (e.ok() && body.whole() && size > 0) sent.sha256 = digest.hex();  // an empty file is no document
  return e;
}

// Why the file that the path names now is not the one whose bytes went to
// the service (none when it is): saved again, grown, or replaced meanwhile.
// Moving it aside would keep the only copy of the newer bytes in a backup
// that the cleaning deletes.
// What the path names now carries the volume, number, size and write time of
// the file whatever was done to it: written to since (the same file, newer
// facts) or replaced (another file) both differ from what was sent.
Error changedSinceSent(const std::string& path, const platform::FileIdentity& sent) {
  platform::FileIdentity atPath;
  if (platform::identityOf(path, atPath).failed()) return Error::of("it could not be checked after it was sent");
  if (atPath != sent) return Error::of("it changed while it was being sent");
  return {};
}

// A batch goes to the disk at this many files, or once its first file has
// waited this long: a crash leaves at most that much filed but still in its
// folder, where nothing is lost and undo finds it.
constexpr std::size_t kAsideBatch = 1000;
constexpr auto kAsideWait = std::chrono::seconds(1);

}  // namespace

// One move job: its service client, its result, its run's record and journal.
struct MoveRun {
  Pellaro client;
  std::shared_ptr<Result> r;
  std::string runID;
  std::uint64_t serial = 0;  // of the run's record in the Store
  Journal journal;
  std::vector<Aside> batch;
  std::chrono::steady_clock::time_point batchSince{};
  std::int64_t ticked = 0;  // the files the run is to try
};

Error App::startMove(const std::vector<std::string>& ids) {
  std::lock_guard<AppMutex> l(mu);
  if (busy != Job::None || !undoing.empty()) return Error::of(kBusy);
  std::set<std::string> ticked(ids.begin(), ids.end());
  std::vector<std::shared_ptr<Item>> taken;
  std::vector<RunFile> skippedRows;
  for (const auto& it : items) {
    if (!ticked.count(it->id) || it->status == ItemStatus::Moved) continue;
    if (it->clientID.empty()) return Error::of(it->name + ": choose the customer first.");
    taken.push_back(it);
  }
  if (taken.empty()) return Error::of("Tick the files to move first.");
  std::int64_t skipped = 0;
  for (const auto& it : items)
    if (it->status != ItemStatus::Moved && !ticked.count(it->id)) {
      ++skipped;
      skippedRows.push_back(runFileOf(*it, "skipped"));
    }
  busy = Job::Move;
  done = 0;
  total = static_cast<std::int64_t>(taken.size());
  cancel = false;
  if (Error e = startThread([this, taken = std::move(taken), skipped, rows = std::move(skippedRows)]() mutable {
        move(std::move(taken), skipped, std::move(rows));
      }); e.failed()) {
    busy = Job::None;  // the claim goes back, or every later job would wait for good
    return e;
  }
  return {};
}

void App::move(std::vector<std::shared_ptr<Item>> taken, std::int64_t skipped, std::vector<RunFile> skippedRows) {
  MoveRun m{api(), std::make_shared<Result>(), "", 0, Journal(st->dir()), {}, {}};
  m.r->skipped = skipped;
  m.ticked = static_cast<std::int64_t>(taken.size());
  const Error notOpened = openRun(m);
  const bool opened = notOpened.ok();
  if (opened) {
    for (const auto& it : taken) moveOne(m, *it);
    setAsideBatch(m);
    st->update(m.serial, [&](LocalRun& rec) {
      for (RunFile& f : skippedRows) rec.documents.push_back(std::move(f));
    });
    finishRun(m);
  }
  {
    // The one place the job gives the working state back.
    std::lock_guard<AppMutex> l(mu);
    busy = Job::None;
    if (opened) last = m.r;
    else flash = notOpened.msg;
  }
  if (opened) startBackground("the status refresh after the move", [this] { refresh(); });
}

Error App::openRun(MoveRun& m) {
  {
    std::lock_guard<AppMutex> l(mu);
    m.r->folder = received ? std::string(kReceivedFolder) : folder;
  }
  // No run id yet to make the key from: a random one, kept with the record.
  unsigned char nonce[16];
  const std::string openKey = platform::randomBytes(nonce, sizeof nonce).failed() ? "" : hexLower(nonce, sizeof nonce);
  OpenedRun opened;
  ServiceError e = m.client.openRun(m.r->folder, openKey, opened);
  // The run id names the run's backup folder and goes into the run's service
  // paths; one that is not a single folder name and path segment would put
  // the backup copies, or the uploads, somewhere else.
  if (e.ok() && !usablePathID(opened.id)) e = Error::of("Pellaro did not give a usable run id.");
  if (e.failed()) return Error::of(e.msg);
  m.runID = opened.id;
  m.r->undo_until = opened.undoUntil;
  m.r->run_id = m.runID;

  // On record from now on: in the Store, where the cleaning sees the folder
  // it will use, and in the journal, which outlives a crash.
  LocalRun rec;
  rec.id = m.runID;
  rec.created = now();
  rec.folder = m.r->folder;
  // Until the run ends, a ticked file is one it has not come to.
  rec.unfinished = RunCounts{0, m.r->skipped + m.ticked};
  rec.undoUntil = m.r->undo_until;
  rec.openKey = openKey;
  rec.moving = true;
  m.serial = st->addRun(rec);
  // No journal: the record is saved at once.
  if (m.journal.opened(rec, m.r->skipped, m.ticked).failed()) logIgnored(st->saveRuns(), Store::kRunsNotSaved);
  testPoint("opened");
  return {};
}

void App::moveOne(MoveRun& m, Item& it) {
  // Copied under the App lock: corrections may still reach the item while the job runs.
  Filing u;
  {
    std::lock_guard<AppMutex> l(mu);
    u = {it.clientID, it.type, it.fy, it.name, it.receivedID, it.path, mediaTypeFor(it.name), it.id};
  }
  if (!u.receivedID.empty() && !usablePathID(u.receivedID)) {
    logIgnored(m.journal.failed(), Journal::kNotWritten);
    fail(m, it, "Pellaro gave this file an id that cannot be used; it was not moved.");
    return;
  }
  Sent sent;
  std::string folderPath;
  if (ServiceError e = upload(m.client, m.runID, u, sent, folderPath); e.failed()) {
    logIgnored(m.journal.failed(), Journal::kNotWritten);
    fail(m, it, e.msg);
    return;
  }
  logIgnored(m.journal.filed(), Journal::kNotWritten);
  testPoint("uploaded");
  RunFile row;
  {
    std::lock_guard<AppMutex> l(mu);
    it.status = ItemStatus::Moved;
    it.folderPath = folderPath;
    it.error.clear();
    ++m.r->moved;
    ++done;
    row = runFileOf(it, "moved");
    row.sha256 = sent.sha256;  // the bytes that went; none for a received file
  }
  addRow(m, std::move(row));
  if (u.localPath.empty()) return;
  if (m.batch.empty()) m.batchSince = std::chrono::steady_clock::now();
  m.batch.push_back(Aside{&it, u.localPath, u.name, sent.identity, ""});
  sent.file.reset();  // the identity tells later whether it changed; the file is not held open
  if (m.batch.size() >= kAsideBatch || std::chrono::steady_clock::now() - m.batchSince >= kAsideWait)
    setAsideBatch(m);
}

void App::stayInFolder(MoveRun& m, const Aside& a, const std::string& why) {
  logIgnored(m.journal.stayed(a.path), Journal::kNotWritten);
  st->update(m.serial, [&](LocalRun& rec) { rec.stayed.insert(a.path); });
  std::string note = a.name + ": filed, but the file could not be moved out of this folder (" + why + ").";
  m.r->notes.push_back(note);
  std::lock_guard<AppMutex> l(mu);
  a.item->note = note;
}

bool App::recordAside(MoveRun& m, const std::vector<Aside>& going) {
  // On record, on the disk itself, before the files go there, so that no
  // crash, not even of the whole system, can leave a backup copy that no
  // record names.
  if (deps_.keepRecords) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const Aside& a : going) lines.emplace_back(a.path, a.copy);
    if (Error je = m.journal.settingAside(lines); je.failed()) {
      for (const Aside& a : going) stayInFolder(m, a, "its backup could not be put on record: " + je.msg);
      return false;
    }
  }
  st->update(m.serial, [&](LocalRun& rec) {
    for (const Aside& a : going) {
      rec.files[a.path] = a.copy;
      rec.backup = platform::parentPath(a.copy);
    }
  });
  for (std::size_t i = 0; i < going.size(); ++i) testPoint("recorded");
  return true;
}

void App::setAsideBatch(MoveRun& m) {
  std::vector<Aside> batch = std::move(m.batch);
  m.batch.clear();
  std::vector<Aside> going;
  for (Aside& a : batch) {
    if (deps_.keepRecords)
      if (Error why = changedSinceSent(a.path, a.identity); why.failed()) {
        stayInFolder(m, a, why.msg);
        continue;
      }
    Outcome<std::string> target = stashTarget(a.path, m.runID);
    if (target.failed()) {
      stayInFolder(m, a, target.error().msg);
      continue;
    }
    a.copy = std::move(target.value());
    going.push_back(std::move(a));
  }
  if (going.empty() || !recordAside(m, going)) return;
  for (const Aside& a : going) {
    if (Error pe = putAside(a.path, a.copy); pe.failed()) {
      logIgnored(m.journal.notSetAside(a.path), Journal::kNotWritten);
      st->update(m.serial, [&](LocalRun& rec) { rec.files.erase(a.path); });
      stayInFolder(m, a, pe.msg);
      continue;
    }
    testPoint("set-aside");
  }
}

void App::finishRun(MoveRun& m) {
  st->update(m.serial, [&](LocalRun& rec) { rec.unfinished = RunCounts{m.r->failed, m.r->skipped}; });
  // Once the saved records hold the whole run, the journal has done its part.
  m.journal.removeOnceSaved(st->saveRuns());
  testPoint("saved");
  // Unheard, the run stays unfinished on record and the next start tells it.
  logIgnored(m.client.finishRun(m.runID, m.r->failed, m.r->skipped), "the end of the run was not told to Pellaro");
  testPoint("finished");
  st->update(m.serial, [](LocalRun& rec) {
    rec.unfinished.reset();
    rec.moving = false;
  });
  m.journal.removeOnceSaved(st->saveRuns());  // the record stays in memory either way
}

void App::finishInterrupted() {
  struct Due {
    std::uint64_t serial;
    std::string id;
    RunCounts counts;
  };
  std::vector<Due> due;
  st->editRuns([&](Store::Records& records) {
    records.each([&](const LocalRun& r, std::size_t) {
      if (r.unfinished && !r.moving) due.push_back({r.serial, r.id, *r.unfinished});
    });
  });
  if (due.empty()) return;
  Pellaro client = api();
  std::vector<std::uint64_t> told;
  for (const Due& d : due) {
    ServiceError e = client.finishRun(d.id, d.counts.failed, d.counts.skipped);
    // Any answer, a refusal too, means the service has heard; no answer: the next start tries again.
    if (e.ok() || e.answered()) told.push_back(d.serial);
  }
  if (told.empty()) return;
  for (std::uint64_t s : told) st->update(s, [](LocalRun& r) { r.unfinished.reset(); });
  logIgnored(st->saveRuns(), Store::kRunsNotSaved);
}

void App::fail(MoveRun& m, Item& it, const std::string& msg) {
  RunFile row;
  {
    std::lock_guard<AppMutex> l(mu);
    it.status = ItemStatus::Failed;
    it.error = msg;
    ++m.r->failed;
    m.r->failures.push_back(it);
    ++done;
    row = runFileOf(it, "failed");
  }
  addRow(m, std::move(row));
}

// Never under the App lock: a poll would wait on whatever holds the Store lock.
void App::addRow(MoveRun& m, RunFile row) {
  st->update(m.serial, [&](LocalRun& rec) { rec.documents.push_back(std::move(row)); });
}

}  // namespace vintor
