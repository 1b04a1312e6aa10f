// Starting a scan, the scan job that asks the service for a suggestion per
// file, and the count of received files waiting at the service.
#include <memory>

#include "app/app.h"
#include "app/scan_read.h"
#include "service/encode.h"
#include "files/files.h"
#include "platform/file.h"

namespace vintor {

namespace {

constexpr const char* kBusy = "Wait for the current work to finish.";
constexpr const char* kOctetStream = "application/octet-stream";

// The suggestion fields of a successful answer; null or missing give "" or false.
struct Suggestion {
  std::string clientID, type, fy, confidence, note, aiType, aiName;
  bool ai = false;
};

// Throws json::exception when a member has the wrong type.
Suggestion decodeSuggestion(const json& j) {
  Suggestion s;
  if (j.is_null()) return s;  // an empty answer
  demandObject(j);
  strictText(j, "client_id", s.clientID);
  strictText(j, "type", s.type);
  strictText(j, "fy", s.fy, kShownChars);
  strictText(j, "ai_type", s.aiType, kShownChars);
  strictText(j, "ai_name", s.aiName, kShownChars);
  strictText(j, "confidence", s.confidence, kShownChars);
  strictText(j, "note", s.note, kShownChars);
  strictBool(j, "ai", s.ai);
  return s;
}

bool contentSent(const Item& it) {
  static constexpr std::string_view kSent[] = {"pdf", "png", "gif", "jpg", "jpeg", "webp"};
  if (!it.ReceivedID.empty() || it.Size > kMaxSend) return false;
  for (auto ext : kSent)
    if (it.Ext == ext) return true;
  return false;
}

// The item under review for a listed local file.
std::shared_ptr<Item> itemOf(LocalFile&& f) {
  auto it = std::make_shared<Item>();
  it->Path = std::move(f.Path);
  it->ID = std::move(f.ID);
  it->Name = std::move(f.Name);
  it->Ext = std::move(f.Ext);
  it->Size = f.Size;
  it->Mod = f.Mod;
  return it;
}

// The whole file, unless it cannot be read or has grown past the limit since
// it was listed (the limit bounds what one scan holds in memory). Opened
// without waiting: a pipe put in the file's place since the listing would
// otherwise hold the job, and every later job, for good.
Read readWhole(const std::string& path, std::string& out) {
  std::unique_ptr<platform::ReadFile> f;
  if (platform::ReadFile::open(path, f)) return Read::failed;
  return readOpened(*f, out);
}

// One suggestion request for the item; the decoded answer or the error.
Error suggest(API& client, const Item& it, Suggestion& out) {
  const char* type = typeOf(it.Ext);
  Headers headers{{"Content-Type", type ? type : kOctetStream},
                  {"X-File-Name", pathSegmentEscape(it.Name)}};
  std::string bytes;
  bool nameOnly = !contentSent(it);
  if (!nameOnly) {
    Read r = readWhole(it.Path, bytes);
    if (r == Read::tooLarge) nameOnly = true;
    if (r != Read::ok) bytes.clear();
  }
  if (nameOnly) headers["X-Name-Only"] = "1";
  auto length = static_cast<std::int64_t>(bytes.size());
  MemorySource body(std::move(bytes));
  json answer;
  if (Error e = client.call("POST", "/api/organizer/suggest", &body, length, &headers, &answer))
    return e;
  return decodeAnswer([&] { out = decodeSuggestion(answer); });
}

// The `files` of a received list: none when the member is absent or null.
// Throws json::exception when the answer is not an object or `files` is not
// an array, so a list of the wrong shape is a failure, never "no files".
const json::array_t* receivedFiles(const json& j) {
  if (j.is_null()) return nullptr;  // an empty answer
  demandObject(j);
  const json* files = member(j, "files");
  if (!files || files->is_null()) return nullptr;
  return &files->get_ref<const json::array_t&>();
}

// Throws json::exception when a member has the wrong type.
std::vector<std::shared_ptr<Item>> decodeReceived(const json& j) {
  std::vector<std::shared_ptr<Item>> list;
  const json::array_t* files = receivedFiles(j);
  if (!files) return list;
  for (const json& f : *files) {
    if (f.is_null()) continue;
    demandObject(f);
    auto it = std::make_shared<Item>();
    std::string created;
    strictText(f, "id", it->ReceivedID);
    strictText(f, "file_name", it->Name);
    strictInt(f, "size", it->Size);
    strictText(f, "client_name", it->From, kShownChars);
    strictText(f, "created_at", created);
    it->ID = "r" + it->ReceivedID;
    it->Mod = parseRFC3339(created).value_or(kZeroTime);
    it->Ext = extOf(it->Name);
    list.push_back(std::move(it));
  }
  return list;
}

Error receivedItems(API client, std::vector<std::shared_ptr<Item>>& list) {
  json answer;
  if (Error e = client.json("GET", "/api/organizer/received", nullptr, &answer)) return e;
  return decodeAnswer([&] { list = decodeReceived(answer); });
}

}  // namespace

Read readOpened(const platform::ReadFile& f, std::string& out) {
  out.clear();
  char buf[65536];
  for (std::uint64_t at = 0;;) {
    std::size_t n = 0;
    if (f.readAt(at, buf, sizeof buf, n) || n == 0) break;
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

void App::scanRoute(http::Exchange& ex) {
  json body = readJSON(ex, kBodyLimit);
  std::string folderText;
  bool receivedFlag = false;
  lenientText(body, "folder", folderText);
  lenientBool(body, "received", receivedFlag);
  if (!receivedFlag && folderText.empty()) return writeErr(ex, "Choose a folder first.", 400);
  if (Error e = startScan(folderText, receivedFlag)) return writeErr(ex, e.msg, 400);
  state(ex);
}

void App::receivedCount(http::Exchange& ex) {
  json answer;
  if (Error e = api().json("GET", "/api/organizer/received", nullptr, &answer))
    return writeErr(ex, e.msg, 502);
  std::size_t count = 0;
  Error bad = decodeAnswer([&] {
    if (const json::array_t* files = receivedFiles(answer)) count = files->size();
  });
  if (bad) return writeErr(ex, bad.msg, 502);
  writeJSON(ex, ojson{{"count", count}});
}

Error App::startScan(const std::string& folderText, bool receivedFlag) {
  {
    std::lock_guard<AppMutex> l(mu);
    if (busy != Job::None) return Error::of(kBusy);
  }
  std::vector<std::shared_ptr<Item>> list;
  std::string note;
  if (receivedFlag) {
    if (Error e = receivedItems(api(), list)) return e;
  } else {
    Error err;
    LeftOut passedOver;
    std::vector<LocalFile> found = listFiles(folderText, err, &passedOver);
    note = passedOver.note();
    if (err) return Error::of("This folder cannot be opened: " + err.msg);
    list.reserve(found.size());
    for (LocalFile& f : found) list.push_back(itemOf(std::move(f)));
    std::lock_guard<std::mutex> s(st->mu);
    st->Cfg.folder = folderText;
    (void)st->SaveConfig();  // best-effort: only the remembered folder may be lost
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
  if (Error e = startThread([this, list = std::move(list)]() mutable { scan(std::move(list)); })) {
    std::lock_guard<AppMutex> l(mu);
    busy = Job::None;  // the claim goes back, or every later job would wait for good
    return e;
  }
  return {};
}

void App::scan(std::vector<std::shared_ptr<Item>> list) {
  API client = api();
  for (const auto& it : list) {
    {
      std::lock_guard<AppMutex> l(mu);
      if (cancel) break;
    }
    Suggestion s;
    Error e = suggest(client, *it, s);
    std::lock_guard<AppMutex> l(mu);
    if (e) {
      it->Confidence = "none";
      it->Note = e.msg;
    } else {
      it->ClientID = s.clientID;
      it->Type = s.type;
      it->FY = s.fy;
      it->AIType = s.aiType;
      it->AIName = s.aiName;
      it->Confidence = s.confidence;
      it->Note = s.note;
      it->AI = s.ai;
    }
    it->Read = true;
    ++done;
  }
  std::lock_guard<AppMutex> l(mu);
  busy = Job::None;
}

}  // namespace vintor
