// Starting a scan, the scan job that asks the service for a suggestion per
// file, and the count of received files waiting at the service.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "app/app.h"
#include "base/log.h"
#include "app/learning.h"
#include "app/scan_read.h"
#include "files/files.h"
#include "platform/crypto.h"
#include "platform/file.h"

namespace vintor {

namespace {

constexpr const char* kOctetStream = "application/octet-stream";

bool contentSent(const Item& it) {
  static constexpr std::string_view kSent[] = {"pdf", "png", "gif", "jpg", "jpeg", "webp"};
  if (!it.receivedID.empty() || it.size > kMaxSend) return false;
  for (auto ext : kSent)
    if (it.ext == ext) return true;
  return false;
}

// The item under review for a listed local file.
std::shared_ptr<Item> itemOf(LocalFile&& f) {
  auto it = std::make_shared<Item>();
  it->path = std::move(f.path);
  it->id = std::move(f.id);
  it->name = std::move(f.name);
  it->ext = std::move(f.ext);
  it->size = f.size;
  it->mod = f.mod;
  return it;
}

// The whole file, unless it cannot be read or has grown past the limit since
// it was listed (the limit bounds what one scan holds in memory). Opened
// without waiting: a pipe put in the file's place since the listing would
// otherwise hold the job, and every later job, for good.
Read readWhole(const std::string& path, std::string& out) {
  std::unique_ptr<platform::ReadFile> f;
  if (platform::ReadFile::open(path, f).failed()) return Read::failed;
  return readOpened(*f, out);
}

// Takes each file's digest on a thread of its own while the file's
// suggestion request is on the wire, so that the digests add next to nothing
// to a scan's time. Without a thread to spare it takes them in line. Between
// files the thread looks out for the next one a little while before it
// sleeps: against a service that answers in a fraction of a millisecond, a
// wake-up call per file would cost more than the digest it hides.
class DigestWorker {
  static constexpr auto kLookout = std::chrono::microseconds(500);

 public:
  DigestWorker() {
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
    }
  }
  ~DigestWorker() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  DigestWorker(const DigestWorker&) = delete;
  DigestWorker& operator=(const DigestWorker&) = delete;

  // Bytes in memory, which stay put until result().
  void start(std::string_view bytes) { begin({bytes, ""}); }
  // A file that is read for its digest alone.
  void startFile(const std::string& path) { begin({{}, path}); }
  // The digest of what was started last; "" when none or it could not be
  // taken. One that the thread has not begun yet (a busy machine gave it no
  // time) is taken here and now, so waiting never costs more than the digest.
  std::string result() {
    std::unique_lock<std::mutex> l(mu_);
    if (job_ && !begun_) {
      Job j = std::move(*job_);
      job_.reset();
      posted_.store(false, std::memory_order_relaxed);
      l.unlock();
      return take(j);
    }
    cv_.wait(l, [this] { return !job_; });
    return std::exchange(digest_, "");
  }

 private:
  struct Job {
    std::string_view bytes;
    std::string path;
  };
  static std::string take(const Job& j) {
    if (!j.path.empty()) return fileDigest(j.path);
    if (j.bytes.empty()) return "";
    platform::Sha256 sha;
    sha.add(j.bytes);
    return sha.hex();
  }
  void begin(Job j) {
    if (!thread_.joinable()) {
      digest_ = take(j);
      return;
    }
    bool wake;
    {
      std::lock_guard<std::mutex> l(mu_);
      job_ = std::move(j);
      begun_ = false;
      posted_.store(true, std::memory_order_release);
      wake = sleeping_;
    }
    // A thread still looking out for work sees it without a wake-up call.
    if (wake) cv_.notify_all();
  }
  void loop() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      auto until = std::chrono::steady_clock::now() + kLookout;
      l.unlock();
      while (!posted_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      l.lock();
      sleeping_ = true;
      cv_.wait(l, [this] { return stop_ || (job_ && !begun_); });
      sleeping_ = false;
      if (stop_) return;
      begun_ = true;
      posted_.store(false, std::memory_order_relaxed);
      Job j = *job_;
      l.unlock();
      std::string d = take(j);
      l.lock();
      digest_ = std::move(d);
      job_.reset();
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Job> job_;
  bool begun_ = false;  // the thread is at work on job_
  bool sleeping_ = false;  // the thread waits to be woken
  // A job is there and not begun: what the thread looks out for without the lock.
  std::atomic<bool> posted_{false};
  std::string digest_;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once everything it uses is there
};

// The kind of a failed suggestion call, as the page words it.
std::string askFailureOf(const ServiceError& e) {
  if (!e.failed()) return "";
  if (e.answered()) return "refused";
  return e.msg == kNoInternet ? "unreachable" : "failed";
}

// One suggestion request for the item; the decoded answer or the error.
// With `digests`, a local file's digest is taken meanwhile, on the bytes read
// for the request or, when only its name goes, on one read of its own.
ServiceError suggest(Pellaro& client, const Item& it, Suggestion& out, DigestWorker* digests, std::string& digest) {
  const char* type = typeOf(it.ext);
  SuggestRequest req{it.name, type ? type : kOctetStream, {}, !contentSent(it)};
  std::string bytes;
  if (!req.nameOnly) {
    Read r = readWhole(it.path, bytes);
    if (r == Read::tooLarge) req.nameOnly = true;
    if (r != Read::ok) bytes.clear();
    else if (digests) digests->start(bytes);
  } else if (digests && it.receivedID.empty()) {
    digests->startFile(it.path);
  }
  req.bytes = bytes;
  ServiceError e = client.suggest(req, out);
  if (digests) digest = digests->result();  // before `bytes` goes
  return e;
}

// The item under review for a file waiting at the service.
std::shared_ptr<Item> itemOf(ReceivedFile&& f) {
  auto it = std::make_shared<Item>();
  it->receivedID = std::move(f.id);
  it->name = std::move(f.fileName);
  it->size = f.size;
  it->from = std::move(f.clientName);
  it->id = "r" + it->receivedID;
  it->mod = f.created;
  it->ext = extOf(it->name);
  return it;
}

Error receivedItems(Pellaro client, std::vector<std::shared_ptr<Item>>& list) {
  std::vector<ReceivedFile> files;
  if (ServiceError e = client.received(files); e.failed()) return e;
  list.clear();
  list.reserve(files.size());
  for (ReceivedFile& f : files) list.push_back(itemOf(std::move(f)));
  return {};
}

}  // namespace

Read readOpened(const platform::ReadFile& f, std::string& out) {
  out.clear();
  char buf[65536];
  for (std::uint64_t at = 0;;) {
    std::size_t n = 0;
    if (f.readAt(at, buf, sizeof buf, n).failed() || n == 0) break;
    out.append(buf, n);
    at += n;
    if (out.size() > static_cast<std::size_t>(kMaxSend)) return Read::tooLarge;
  }
  // A read that stopped short (a read error ends it the same way as the
  // end) never goes out as the file's content.
  if (out.size() < f.size()) {
    out.clear();
    return Read::failed;
  }
  return Read::ok;
}

Error App::readAgain(const std::set<std::string>& ids) {
  std::vector<std::shared_ptr<Item>> list;
  {
    std::lock_guard<AppMutex> l(mu);
    if (busy != Job::None) return Error::of(kBusy);
    for (const auto& it : items) {
      if (!ids.count(it->id) || it->status == ItemStatus::Moved) continue;
      // As before its first reading: what the failed call left goes.
      it->read = false;
      it->askFailed = false;
      it->askFailure.clear();
      it->confidence.clear();
      it->note.clear();
      // Its marks come from its bytes as they are now: changed since, it
      // may no longer be what was filed before.
      it->sha256.clear();
      it->filedRun.clear();
      it->filedAt = 0;
      it->filedClient.clear();
      it->filedCode.clear();
      it->sameAs.clear();
      list.push_back(it);
    }
    if (list.empty()) return Error::of("These files are not in the list any more.");
    busy = Job::Scan;
    done = 0;
    total = static_cast<std::int64_t>(list.size());
    cancel = false;
  }
  if (Error e = startThread([this, list = std::move(list)]() mutable { scan(std::move(list)); }); e.failed()) {
    std::lock_guard<AppMutex> l(mu);
    busy = Job::None;  // as for a new scan: the claim goes back
    return e;
  }
  return {};
}

Error App::receivedCount(std::size_t& count) {
  count = 0;
  return api().receivedCount(count);
}

Error App::startScan(const std::string& folderText, bool receivedFlag) {
  {
    std::lock_guard<AppMutex> l(mu);
    if (busy != Job::None) return Error::of(kBusy);
  }
  std::vector<std::shared_ptr<Item>> list;
  std::string note;
  if (receivedFlag) {
    if (Error e = receivedItems(api(), list); e.failed()) return e;
  } else {
    LeftOut passedOver;
    Outcome<std::vector<LocalFile>> found = listFiles(folderText, &passedOver);
    if (found.failed()) return Error::of("This folder cannot be opened: " + found.error().msg);
    note = passedOver.note();
    list.reserve(found->size());
    for (LocalFile& f : found.value()) list.push_back(itemOf(std::move(f)));
    logIgnored(st->updateConfig([&](Config& c) {  // best-effort: only the remembered folder may be lost
      c.folder = folderText;
      return true;
    }), Store::kConfigNotSaved);
  }
  {
    std::lock_guard<AppMutex> l(mu);
    if (busy != Job::None) return Error::of(kBusy);
    folder = folderText;
    received = receivedFlag;
    items = list;
    busy = Job::Scan;
    done = 0;
    total = static_cast<std::int64_t>(list.size());
    cancel = false;
    last = nullptr;
    leftOut = std::move(note);
  }
  if (Error e = startThread([this, list = std::move(list)]() mutable { scan(std::move(list)); }); e.failed()) {
    std::lock_guard<AppMutex> l(mu);
    busy = Job::None;  // the claim goes back, or every later job would wait for good
    return e;
  }
  return {};
}

void App::scan(std::vector<std::shared_ptr<Item>> list) {
  Pellaro client = api();
  // What the user chose for files like these before, as it is at the start.
  const std::vector<Remembered> rememberedList = rememberedChoices();
  const ChoiceIndex remembered(rememberedList);
  std::string scanned;
  {
    mu.lockToRead();
    std::lock_guard<AppMutex> l(mu, std::adopt_lock);
    if (!received) scanned = folder;
  }
  std::unordered_map<std::string, std::string> firstWith;  // digest -> id of the first item with it
  std::optional<DigestWorker> digests;
  if (deps_.takeDigests) digests.emplace();
  for (const auto& it : list) {
    {
      // Only a look: taken as a change, it would have every open page's
      // next poll write the snapshot anew for nothing, twice per file.
      mu.lockToRead();
      std::lock_guard<AppMutex> l(mu, std::adopt_lock);
      if (cancel) break;
    }
    Suggestion s;
    std::string digest;
    ServiceError e = suggest(client, *it, s, digests ? &*digests : nullptr, digest);
    // Off the App lock: the first look may read every record's documents.
    const std::optional<FiledBefore> before = st->filedBefore(digest, it->receivedID);
    std::string sameAs;
    if (!digest.empty())
      if (auto [first, fresh] = firstWith.try_emplace(digest, it->id); !fresh) sameAs = first->second;
    // This hold changes this one item (and the count of those done).
    mu.lockToChange(*it);
    std::lock_guard<AppMutex> l(mu, std::adopt_lock);
    it->sha256 = std::move(digest);
    if (before) {
      it->filedRun = before->run;
      it->filedAt = before->at;
      it->filedClient = before->client;
      it->filedCode = before->code;
    }
    it->sameAs = std::move(sameAs);
    it->askFailed = e.failed();
    it->askFailure = askFailureOf(e);
    if (e.failed()) {
      it->confidence = "none";
      it->note = e.msg;
    } else {
      it->clientID = s.clientID;
      it->type = s.type;
      it->fy = s.fy;
      it->aiType = s.aiType;
      it->aiName = s.aiName;
      it->confidence = s.confidence;
      it->note = s.note;
      it->ai = s.ai;
    }
    takeRemembered(*it, remembered, keysOf(*it, scanned), e.ok() && s.confidence == "sure");
    it->read = true;
    ++done;
  }
  {
    std::lock_guard<AppMutex> l(mu);
    busy = Job::None;
  }
  quitIfAsked();
}

}  // namespace vintor
