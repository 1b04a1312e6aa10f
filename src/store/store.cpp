#include "store/store.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <tuple>

#include "base/log.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/file.h"
#include "store/filed.h"
#include "store/journal.h"
#include "store/lenient.h"

namespace vintor {

namespace {

constexpr const char* kConfigFile = "config.json";
constexpr const char* kRunsFile = "runs.json";

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Standard Base64 with padding, strictly: anything else is not a protected token.
bool unbase64(std::string_view in, std::string& out) {
  if (in.empty() || in.size() % 4 != 0) return false;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  out.clear();
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int a = val(in[i]), b = val(in[i + 1]);
    bool last = i + 4 == in.size();
    int c = (last && in[i + 2] == '=') ? -2 : val(in[i + 2]);
    int d = (last && in[i + 3] == '=') ? -2 : val(in[i + 3]);
    if (a < 0 || b < 0 || c == -1 || d == -1 || (c == -2 && d != -2)) return false;
    unsigned v = unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c < 0 ? 0 : c) << 6 | unsigned(d < 0 ? 0 : d);
    out += char(v >> 16);
    if (c >= 0) out += char((v >> 8) & 255);
    if (d >= 0) out += char(v & 255);
  }
  return true;
}

// A token read from the file: protected by this user on this computer, or
// (from an older or foreign file) the token itself in plain text.
std::string tokenFromFile(const std::string& stored) {
  std::string blob, plain;
  if (unbase64(stored, blob) && platform::unprotect(blob, plain).ok()) return plain;
  return stored;
}

Config decodeConfig(const json& j) {
  Config c;
  lenientText(j, "server", c.server);
  std::string token;
  if (lenientText(j, "token", token) && !token.empty()) c.token = tokenFromFile(token);
  lenientText(j, "business", c.business);
  lenientText(j, "device", c.device);
  lenientText(j, "folder", c.folder);
  lenientText(j, "view", c.view);
  bool b = false;
  if (lenientBool(j, "preview", b)) c.preview = b;
  lenientBool(j, "group", c.group);
  return c;
}

std::set<std::string> textSet(const json& j, std::string_view name) {
  std::set<std::string> out;
  if (const json* v = member(j, name); v && v->is_array())
    for (const auto& e : *v)
      if (e.is_string()) out.insert(e.get<std::string>());
  return out;
}

}  // namespace

RunFile decodeRunFile(const json& j) {
  RunFile f;
  lenientText(j, "name", f.name);
  lenientText(j, "folder", f.folder);
  lenientText(j, "received_id", f.receivedID);
  lenientText(j, "sha256", f.sha256);
  lenientText(j, "client_id", f.clientID);
  lenientText(j, "client_code", f.clientCode);
  lenientText(j, "client_name", f.clientName);
  lenientText(j, "type", f.type);
  lenientText(j, "type_label", f.typeLabel);
  lenientText(j, "fy", f.fy);
  lenientText(j, "folder_path", f.folderPath);
  lenientText(j, "outcome", f.outcome);
  lenientText(j, "error", f.error);
  lenientText(j, "key", f.key);
  return f;
}

namespace {

LocalRun decodeRun(const json& j) {
  LocalRun r;
  lenientText(j, "id", r.id);
  if (!lenientInt(j, "created", r.created)) {
    const json* c = member(j, "created");
    r.createdAsRead = c ? *c : json(nullptr);
  }
  lenientText(j, "folder", r.folder);
  lenientText(j, "backup", r.backup);
  if (const json* f = member(j, "files"); f && f->is_object()) {
    for (auto it = f->begin(); it != f->end(); ++it)
      if (it->is_string()) r.files[it.key()] = it->get<std::string>();
  }
  lenientBool(j, "undone", r.undone);
  lenientBool(j, "undo_pending", r.undoPending);
  r.restore = textSet(j, "restore");
  r.stayed = textSet(j, "stayed");
  if (const json* u = member(j, "unfinished"); u && u->is_object()) {
    RunCounts n;
    lenientInt(*u, "failed", n.failed);
    lenientInt(*u, "skipped", n.skipped);
    r.unfinished = n;
  }
  lenientText(j, "undo_until", r.undoUntil);
  if (const json* d = member(j, "documents"); d && d->is_array())
    for (const auto& e : *d)
      if (e.is_object()) r.documents.push_back(decodeRunFile(e));
  lenientText(j, "open_key", r.openKey);
  r.unsureKeys = textSet(j, "unsure_keys");
  return r;
}

// What reading one of the two files gave.
struct FileRead {
  std::optional<json> value;  // none when nothing could be taken from it
  bool unreadable = false;    // there is a file, and it was not read whole as it is
};

// The whole file must be one JSON value: a file with anything after its
// value is not JSON and is ignored as a whole, like any other broken file.
// Odd bytes are mended first, so that one of them does not cost the rest.
FileRead readJSONFile(const std::string& path) {
  FileRead out;
  std::string text;
  if (platform::readFile(path, text).failed()) {
    out.unreadable = !platform::absent(path);
    return out;
  }
  bool repaired = false;
  std::string mended = repairJSONText(text, repaired);
  json j = json::parse(mended, nullptr, /*allow_exceptions=*/false);
  out.unreadable = repaired || j.is_discarded();
  if (!j.is_discarded()) out.value = std::move(j);
  return out;
}

// Keeps a file that was not read whole beside itself before a save replaces
// it, under "<name>.unreadable" (or ".unreadable.2", ... when that is taken):
// whatever it held that this program could not take is not lost by the save.
Error keepAside(const std::string& path) {
  if (platform::absent(path)) return {};
  std::string aside = path + ".unreadable";
  for (int n = 2; !platform::absent(aside); ++n) {
    if (n > 99) return Error::of("no free name to keep the unreadable " + path);
    aside = path + ".unreadable." + std::to_string(n);
  }
  return platform::renameNoReplace(path, aside);
}

// A save that was cut off leaves its ".tmp" behind; it was never the file.
// One that stays is emptied by the next save anyway.
void removeStaleTemp(const std::string& path) {
  const std::string tmp = path + ".tmp";
  if (!platform::absent(tmp)) logIgnored(platform::removeEntry(tmp), "a save cut off left its .tmp file");
}

}  // namespace

ojson configJSON(const Config& c) {
  ojson j = ojson::object();
  j["server"] = c.server;
  j["token"] = c.token;
  j["business"] = c.business;
  j["device"] = c.device;
  j["folder"] = c.folder;
  j["view"] = c.view;
  if (c.preview) j["preview"] = *c.preview;
  j["group"] = c.group;
  return j;
}

ojson runJSON(const LocalRun& r) {
  ojson j = ojson::object();
  j["id"] = r.id;
  // A value that did not decode goes back as it came: written as a number it
  // would give the record an age it never had.
  if (r.createdAsRead) j["created"] = ojson::parse(r.createdAsRead->dump());
  else j["created"] = r.created;
  j["folder"] = r.folder;
  j["backup"] = r.backup;
  ojson files = ojson::object();
  for (const auto& [from, to] : r.files) files[from] = to;  // std::map: byte order
  j["files"] = std::move(files);
  if (r.undone) j["undone"] = true;
  if (r.undoPending) j["undo_pending"] = true;
  if (!r.restore.empty()) j["restore"] = r.restore;
  if (!r.stayed.empty()) j["stayed"] = r.stayed;
  if (r.unfinished) j["unfinished"] = ojson{{"failed", r.unfinished->failed}, {"skipped", r.unfinished->skipped}};
  if (!r.undoUntil.empty()) j["undo_until"] = r.undoUntil;
  if (!r.documents.empty()) {
    ojson docs = ojson::array();
    for (const RunFile& f : r.documents) docs.push_back(runFileJSON(f));
    j["documents"] = std::move(docs);
  }
  if (!r.openKey.empty()) j["open_key"] = r.openKey;
  if (!r.unsureKeys.empty()) j["unsure_keys"] = r.unsureKeys;
  return j;
}

ojson runFileJSON(const RunFile& f) {
  ojson j = ojson::object();
  j["name"] = f.name;
  j["folder"] = f.folder;
  if (!f.receivedID.empty()) j["received_id"] = f.receivedID;
  if (!f.sha256.empty()) j["sha256"] = f.sha256;
  j["client_id"] = f.clientID;
  j["client_code"] = f.clientCode;
  j["client_name"] = f.clientName;
  j["type"] = f.type;
  j["type_label"] = f.typeLabel;
  j["fy"] = f.fy;
  j["folder_path"] = f.folderPath;
  j["outcome"] = f.outcome;
  if (!f.error.empty()) j["error"] = f.error;
  if (!f.key.empty()) j["key"] = f.key;
  return j;
}

std::string appDir() {
  std::string home = platform::getEnv("VINTOR_ORGANIZER_HOME");
  if (!home.empty()) return home;
  std::string base = platform::configBase();
  if (base.empty()) base = ".";
  return platform::joinPath(base, "VintorFolderOrganizer");
}

namespace {

constexpr const char* kRunsFolder = "runs";
constexpr const char* kIndexFile = "index.json";

// Beside the path under "<name><suffix>" (or "<suffix>.2", ... when that is taken).
Error moveBeside(const std::string& path, const std::string& suffix) {
  if (platform::absent(path)) return {};
  std::string aside = path + suffix;
  for (int n = 2; !platform::absent(aside); ++n) {
    if (n > 99) return Error::of("no free name beside " + path);
    aside = path + suffix + "." + std::to_string(n);
  }
  return platform::renameNoReplace(path, aside);
}

// The elements of a JSON array, each read on its own: one that is broken
// (a line cut short, a hand edit gone wrong) costs itself alone, and a file
// cut off keeps every element before the cut.
std::vector<json> arrayElements(const std::string& path, bool& unreadable) {
  std::vector<json> out;
  std::string text;
  unreadable = false;
  if (platform::readFile(path, text).failed()) {
    unreadable = !platform::absent(path);
    return out;
  }
  bool repaired = false;
  std::string mended = repairJSONText(text, repaired);
  unreadable = repaired;
  json whole = json::parse(mended, nullptr, /*allow_exceptions=*/false);
  if (!whole.is_discarded()) {
    if (whole.is_array()) return std::vector<json>(whole.begin(), whole.end());
    unreadable = unreadable || !whole.is_null();
    return out;
  }
  unreadable = true;
  std::size_t i = mended.find('[');
  if (i == std::string::npos) return out;
  int depth = 0;
  bool inString = false;
  std::size_t from = i + 1;
  for (++i; i < mended.size(); ++i) {
    const char c = mended[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') --depth;
    if ((c == ',' && depth == 0) || depth < 0 || i + 1 == mended.size()) {
      json e = json::parse(mended.substr(from, i - from + (depth >= 0 && c != ',' ? 1 : 0)), nullptr, false);
      if (!e.is_discarded()) out.push_back(std::move(e));
      from = i + 1;
      if (depth < 0) break;
    }
  }
  return out;
}

// A record as its own file holds it: every member, read leniently.
// A record file as this program writes it is sound JSON: it is mended only
// when it does not read as it is.
FileRead readRunJSON(const std::string& path) {
  std::string text;
  if (platform::readFile(path, text).failed()) return FileRead{std::nullopt, !platform::absent(path)};
  json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_discarded()) return FileRead{std::move(j), false};
  return readJSONFile(path);
}

std::optional<LocalRun> readRunFile(const std::string& path, bool& unreadable) {
  FileRead f = readRunJSON(path);
  unreadable = f.unreadable || (f.value && !f.value->is_object());
  if (!f.value || !f.value->is_object()) return std::nullopt;
  return decodeRun(*f.value);
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Reads, of a record file, the texts of its documents that tell a file
// filed before, as the file streams by: no document tree of the whole
// record is made, which would cost most of the first look of a scan.
class DocumentsReader : public nlohmann::json_sax<json> {
 public:
  std::vector<RunFile> documents;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& v) override {
    if (depth_ == 3 && inDocuments_ && field_) *field_ = std::move(v);
    return value();
  }
  bool start_object(std::size_t) override {
    ++depth_;
    if (depth_ == 3 && inDocuments_) documents.emplace_back();
    field_ = nullptr;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    if (depth_ == 2 && documentsNext_) inDocuments_ = true;
    documentsNext_ = false;
    return true;
  }
  bool end_array() override {
    if (depth_ == 2) inDocuments_ = false;
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    field_ = nullptr;
    if (depth_ == 1) documentsNext_ = sameName(k, "documents");
    if (depth_ == 3 && inDocuments_ && !documents.empty()) {
      RunFile& f = documents.back();
      for (auto [name, at] : {std::pair{"sha256", &f.sha256}, {"received_id", &f.receivedID},
                              {"client_name", &f.clientName}, {"client_code", &f.clientCode}, {"outcome", &f.outcome}})
        if (sameName(k, name)) field_ = at;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value() {
    if (depth_ == 1) documentsNext_ = false;
    field_ = nullptr;
    return true;
  }
  int depth_ = 0;
  bool documentsNext_ = false, inDocuments_ = false;
  std::string* field_ = nullptr;
};

// Of a record file, only what the index of files filed before needs of its
// documents; none when the file cannot be read.
std::optional<LocalRun> readDocuments(const std::string& path) {
  std::string text;
  if (platform::readFile(path, text).failed()) return std::nullopt;
  DocumentsReader reader;
  LocalRun r;
  if (json::sax_parse(text, &reader)) {
    r.documents = std::move(reader.documents);
    return r;
  }
  // Not as this program writes it: read leniently, whole.
  bool unreadable = false;
  return readRunFile(path, unreadable);
}

// The record without its two large members, which stay in its file.
LocalRun headOf(LocalRun& whole) {
  auto files = std::move(whole.files);
  auto documents = std::move(whole.documents);
  LocalRun head = whole;
  whole.files = std::move(files);
  whole.documents = std::move(documents);
  head.files.clear();
  head.documents.clear();
  return head;
}

std::optional<std::uint64_t> numberOf(std::string_view name) {
  if (name.size() < 6 || name.substr(name.size() - 5) != ".json") return std::nullopt;
  std::uint64_t n = 0;
  for (char c : name.substr(0, name.size() - 5)) {
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + std::uint64_t(c - '0');
  }
  return n == 0 ? std::nullopt : std::optional<std::uint64_t>(n);
}

}  // namespace

// One record in memory.
struct Store::Slot {
  std::uint64_t serial = 0;
  std::uint64_t number = 0;  // its file: runs/<number>.json
  LocalRun head;             // without files and documents
  std::size_t fileCount = 0;
  // The whole record while it is being changed or read; shared with a save
  // that is writing it, and then copied before any change.
  std::shared_ptr<LocalRun> whole;
  std::uint64_t gen = 1;     // raised by each change
  bool fileStale = false;    // its own file does not hold this change yet
  bool entryStale = true;    // its line of the index does not
  std::string entry;         // its line of the index as last made
  std::string written;       // its file's text as a save within the hold wrote it
  // The folders its copies are in (clean paths), when known without
  // reading it whole.
  std::vector<std::string> folders;
  bool foldersKnown = true;
};

// What one save writes, taken under the Store lock.
struct Store::Batch {
  struct File {
    std::uint64_t number;
    std::shared_ptr<const LocalRun> run;
    std::string text;  // as written
  };
  std::vector<File> files;
  std::optional<std::string> index;
  bool indexAside = false;
  std::vector<std::uint64_t> removed;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> saved;  // serial, gen
  bool anything() const { return !files.empty() || index || !removed.empty(); }
};

Store::Store(std::string dir, SaveStep reached)
    : dir_(std::move(dir)), reached_(std::move(reached)), published_(std::make_shared<Config>()) {}
Store::~Store() = default;

std::string Store::runPath(std::uint64_t number) const {
  return platform::joinPath(platform::joinPath(dir_, kRunsFolder), std::to_string(number) + ".json");
}

std::shared_ptr<Store> loadStore(const std::string& dir, Store::SaveStep reached) {
  auto st = std::make_shared<Store>(dir, std::move(reached));
  logIgnored(platform::makeDirs(dir), "the application folder could not be made");

  const std::string configPath = platform::joinPath(dir, kConfigFile), oldRunsPath = platform::joinPath(dir, kRunsFile);
  const std::string folder = platform::joinPath(dir, kRunsFolder), indexPath = platform::joinPath(folder, kIndexFile);
  removeStaleTemp(configPath);
  removeStaleTemp(oldRunsPath);
  removeStaleTemp(indexPath);

  FileRead cfg = readJSONFile(configPath);
  if (cfg.value && cfg.value->is_object()) st->config_ = decodeConfig(*cfg.value);
  st->configUnreadable_ = cfg.unreadable || (cfg.value && !cfg.value->is_object());

  // The record files there are, by number; stale temporary files go.
  std::map<std::uint64_t, std::string> onDisk;
  (void)platform::eachEntry(folder, [&](const platform::DirEntry& e) {
    const std::string path = platform::joinPath(folder, e.name);
    if (e.name.size() > 4 && e.name.substr(e.name.size() - 4) == ".tmp")
      logIgnored(platform::removeEntry(path), "a save cut off left its .tmp file");
    else if (auto n = numberOf(e.name); n && e.kind == platform::EntryKind::file)
      onDisk[*n] = path;
    return true;
  });
  for (const auto& [n, path] : onDisk) st->nextNumber_ = std::max(st->nextNumber_, n + 1);

  auto addSlot = [&](LocalRun head, std::size_t files, std::uint64_t number, std::shared_ptr<LocalRun> whole,
                     std::optional<std::vector<std::string>> folders = std::nullopt) {
    auto s = std::make_unique<Store::Slot>();
    s->serial = st->nextSerial_++;
    head.serial = s->serial;
    s->head = std::move(head);
    s->fileCount = files;
    s->number = number;
    if (folders) s->folders = std::move(*folders);
    else s->foldersKnown = files == 0;
    if (whole) {
      whole->serial = s->serial;
      s->whole = std::move(whole);
      s->fileStale = true;
      st->refreshLocked(*s);
      st->foldersLocked(*s);
      st->listChanged_ = true;
    }
    st->slots_.push_back(std::move(s));
  };

  FileRead index = readJSONFile(indexPath);
  st->indexOnDisk_ = !platform::absent(indexPath);
  if (!st->indexOnDisk_ && !platform::absent(oldRunsPath)) {
    // The first start with records in one file: each becomes a file of its
    // own, and the old file stays beside as it was once the index holds them
    // all. What a conversion cut short had written is written again.
    for (const auto& [n, path] : onDisk) logIgnored(platform::removeEntry(path), "a record of a cut conversion stayed");
    onDisk.clear();
    bool unreadable = false;
    for (const json& e : arrayElements(oldRunsPath, unreadable)) {
      if (!e.is_object()) continue;
      auto whole = std::make_shared<LocalRun>(decodeRun(e));
      LocalRun head = headOf(*whole);
      const std::size_t files = whole->files.size();
      addSlot(std::move(head), files, st->nextNumber_++, std::move(whole));
    }
    st->listChanged_ = true;
    if (st->saveRuns().ok()) {
      logIgnored(moveBeside(oldRunsPath, ".migrated"), "runs.json could not be kept beside as converted");
      if (st->reached_) st->reached_("converted");
    }
  } else {
    if (index.value && index.value->is_array()) {
      for (const json& e : *index.value) {
        const json* run = member(e, "run");
        std::int64_t number = 0, files = 0;
        if (!run || !run->is_object() || !lenientInt(e, "file", number) || number <= 0) continue;
        lenientInt(e, "files", files);
        std::optional<std::vector<std::string>> folders;
        if (const json* f = member(e, "folders"); f && f->is_array()) {
          folders.emplace();
          for (const json& x : *f)
            if (x.is_string()) folders->push_back(x.get<std::string>());
        }
        auto n = static_cast<std::uint64_t>(number);
        // A file gone from the folder leaves the record without files and
        // documents, and its head stays.
        onDisk.erase(n);
        addSlot(decodeRun(*run), static_cast<std::size_t>(std::max<std::int64_t>(0, files)), n, nullptr,
                std::move(folders));
      }
    }
    st->indexUnreadable_ = index.unreadable || (index.value && !index.value->is_array());
    // Files the index does not name: a save cut between a record's file and
    // the index (or an index that could not be read). Each is taken back as
    // its file holds it, so no record is lost; one taken off whose file was
    // not yet deleted comes back, and the cleaning takes it off again.
    for (const auto& [n, path] : onDisk) {
      bool unreadable = false;
      std::optional<LocalRun> r = readRunFile(path, unreadable);
      if (!r) {
        logIgnored(moveBeside(path, ".unreadable"), "an unreadable record file could not be kept aside");
        continue;
      }
      auto whole = std::make_shared<LocalRun>(std::move(*r));
      LocalRun head = headOf(*whole);
      const std::size_t files = whole->files.size();
      addSlot(std::move(head), files, n, std::move(whole));
    }
    if (st->indexOnDisk_ && !platform::absent(oldRunsPath))
      logIgnored(moveBeside(oldRunsPath, ".migrated"), "runs.json could not be kept beside as converted");
  }
  // A move cut short left its record in the journal.
  foldJournal(*st);
  {
    std::lock_guard<std::mutex> l(st->mu_);
    st->endHoldLocked();
  }

  Config& c = st->config_;
  if (c.server.empty()) {
    std::string env = platform::getEnv("PELLARO_SERVER");
    c.server = env.empty() ? kDefaultServer : env;
  }
  if (c.view.empty()) c.view = "details";
  st->publishConfigLocked();
  return st;
}

Error writeAtomic(const std::string& path, const ojson& value) {
  std::string text;
  try {
    text = dumpFile(value);
  } catch (const std::exception& e) {
    return Error::of(e.what());
  }
  return writeAtomicText(path, text);
}

Error writeAtomicText(const std::string& path, const std::string& text) {
  // The new text on the disk, then its name, before it replaces the old
  // file; then the replacing rename on the disk too. A power cut anywhere
  // leaves the old file or the new one, whole, and never a rename that the
  // disk holds ahead of the bytes it names.
  std::string tmp = path + ".tmp", folder = platform::parentPath(path);
  Error err = platform::writePrivateFile(tmp, text);
  if (err.ok()) err = platform::syncFolder(folder);
  if (err.ok()) err = platform::replaceFile(tmp, path);
  if (err.ok()) err = platform::syncFolder(folder);
  return err;
}

void recountUnsure(LocalRun& r) {
  r.unsureKeys.clear();
  for (const RunFile& f : r.documents)
    if (f.outcome == "unsure" && !f.key.empty()) r.unsureKeys.insert(f.key);
}

std::optional<json> readStoreFile(const std::string& path, bool* unreadable) {
  FileRead r = readJSONFile(path);
  if (unreadable) *unreadable = r.unreadable;
  return std::move(r.value);
}

Error checkSavable(const std::string& dir) {
  const std::string probe = platform::joinPath(dir, "save-check.json");
  Error e = writeAtomic(probe, ojson::object());
  if (!platform::absent(probe)) logIgnored(platform::removeEntry(probe), "save-check.json could not be removed");
  return e;
}

Config Store::config() const {
  std::shared_ptr<const Config> c;
  {
    std::lock_guard<std::mutex> l(publishedMu_);
    c = published_;
  }
  return *c;
}

void Store::publishConfigLocked() {
  auto c = std::make_shared<const Config>(config_);
  std::lock_guard<std::mutex> l(publishedMu_);
  published_ = std::move(c);
}

Error Store::updateConfig(const std::function<bool(Config&)>& change) {
  std::lock_guard<std::mutex> l(configMu_);
  const bool save = change(config_);
  publishConfigLocked();
  configChanges_.fetch_add(1, std::memory_order_release);
  return save ? saveConfigLocked() : Error{};
}

Error Store::saveConfig() {
  std::lock_guard<std::mutex> l(configMu_);
  return saveConfigLocked();
}

Error Store::saveConfigLocked() {
  Config c = config_;
  if (!c.token.empty()) {
    std::string blob;
    // The token is never written in plain text: no protection, no save.
    if (Error err = platform::protect(c.token, blob); err.failed()) return err;
    c.token = base64(blob);
  }
  std::string path = platform::joinPath(dir_, kConfigFile);
  if (configUnreadable_) {
    if (Error e = keepAside(path); e.failed()) return e;
    configUnreadable_ = false;
  }
  return writeAtomic(path, configJSON(c));
}

// ---- records in memory ----

Store::Slot* Store::slotOf(std::uint64_t serial) {
  auto it = std::lower_bound(slots_.begin(), slots_.end(), serial,
                             [](const std::unique_ptr<Slot>& s, std::uint64_t v) { return s->serial < v; });
  return it != slots_.end() && (*it)->serial == serial ? it->get() : nullptr;
}

LocalRun& Store::wholeLocked(Slot& s) {
  if (!s.whole) {
    auto whole = std::make_shared<LocalRun>(s.head);
    bool unreadable = false;
    const std::string path = runPath(s.number);
    if (std::optional<LocalRun> body = readRunFile(path, unreadable)) {
      whole->files = std::move(body->files);
      whole->documents = std::move(body->documents);
    }
    if (unreadable) {
      // Kept beside before anything replaces it: what could not be taken
      // from it is not lost by the next save.
      logIgnored(moveBeside(path, ".unreadable"), "an unreadable record file could not be kept aside");
      s.fileStale = true;
    }
    s.whole = std::move(whole);
  }
  loaded_.push_back(&s);  // let go at the end of the hold when nothing waits on it
  return *s.whole;
}

LocalRun& Store::changeLocked(Slot& s) {
  wholeLocked(s);
  // A save may be writing this copy: the change goes to a copy of its own.
  if (s.whole.use_count() > 1) s.whole = std::make_shared<LocalRun>(*s.whole);
  ++s.gen;
  s.fileStale = true;
  s.entryStale = true;
  handed_.push_back(&s);
  return *s.whole;
}

void Store::refreshLocked(Slot& s) {
  if (!s.whole) return;
  s.head = headOf(*s.whole);
  s.fileCount = s.whole->files.size();
}

// Not kept current by each change: a move changes its record once per file.
void Store::foldersLocked(Slot& s) {
  if (!s.whole) return;
  std::set<std::string> folders;
  for (const auto& [from, copy] : s.whole->files) folders.insert(platform::cleanPath(platform::parentPath(copy)));
  s.folders.assign(folders.begin(), folders.end());
  s.foldersKnown = true;
}

void Store::indexLocked(Slot& s) {
  if (filed_ && s.whole && filed_->genOf(s.serial) != s.gen) filed_->put(s.serial, s.gen, *s.whole);
}

std::string Store::entryOf(Slot& s) {
  foldersLocked(s);
  ojson e = ojson::object();
  e["file"] = s.number;
  e["files"] = s.fileCount;
  // The folders its copies are in, for the cleaning, which reads no record
  // whole that cannot share a folder with one it takes off.
  e["folders"] = s.folders;
  e["run"] = runJSON(s.head);
  return dumpCompact(e);
}

void Store::letGoLocked(Slot& s) {
  if (!s.fileStale && !s.head.moving) s.whole.reset();
}

// After each hold: the records handed out in it may have been changed after
// a save within it, through the pointers the hold gave; what a save wrote is
// checked against what they hold now. Their heads and their filed files are
// then current, and whole records that no change waits on go.
void Store::endHoldLocked() {
  auto unique = [](std::vector<Slot*>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  unique(handed_);
  unique(loaded_);
  for (Slot* s : handed_) {
    refreshLocked(*s);
    if (!s->written.empty()) {
      const bool same = dumpFile(runJSON(*s->whole)) == s->written;
      if (!same) ++s->gen;
      s->fileStale = !same;
      s->written.clear();
    }
    if (entryOf(*s) != s->entry) s->entryStale = true;
    indexLocked(*s);
  }
  for (Slot* s : loaded_) letGoLocked(*s);
  for (Slot* s : handed_) letGoLocked(*s);
  handed_.clear();
  loaded_.clear();
}

// ---- saving ----

Store::Batch Store::collectLocked() {
  Batch b;
  bool indexStale = listChanged_ || !indexOnDisk_ || indexUnreadable_;
  for (auto& sp : slots_) {
    Slot& s = *sp;
    // Within a hold, a record handed out may have changed through its
    // pointer since it was handed out: it is written at each save.
    const bool handed = std::find(handed_.begin(), handed_.end(), &s) != handed_.end();
    if (!handed && !s.fileStale && !s.entryStale && !s.entry.empty()) continue;
    refreshLocked(s);
    if (handed) {
      ++s.gen;
      if (entryOf(s) != s.entry) s.entryStale = true;
    }
    indexLocked(s);
    if ((s.fileStale || handed) && s.whole) b.files.push_back({s.number, s.whole, ""});
    if (s.entryStale || s.entry.empty()) {
      s.entry = entryOf(s);
      s.entryStale = false;
      indexStale = true;
    }
    b.saved.emplace_back(s.serial, s.gen);
  }
  b.removed = removedFiles_;
  if (indexStale || !b.removed.empty()) {
    std::string text = "[";
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      text += i ? ",\n " : "\n ";
      text += slots_[i]->entry;
    }
    text += slots_.empty() ? "]" : "\n]";
    b.index = std::move(text);
    b.indexAside = indexUnreadable_;
  }
  return b;
}

Error Store::write(Batch& b) {
  if (!b.anything()) return {};
  const std::string folder = platform::joinPath(dir_, kRunsFolder);
  if (Error e = platform::makeDirs(folder); e.failed()) return e;
  // Each changed record's own file first: the index names a file only once
  // that file holds the record.
  for (Batch::File& f : b.files) {
    std::string text;
    try {
      text = dumpFile(runJSON(*f.run));
    } catch (const std::exception& e) {
      return Error::of(e.what());
    }
    if (Error e = writeAtomicText(runPath(f.number), text); e.failed()) return e;
    f.text = std::move(text);
    if (reached_) reached_("run-file-written");
  }
  if (b.index) {
    const std::string path = platform::joinPath(folder, kIndexFile);
    if (b.indexAside)
      if (Error e = keepAside(path); e.failed()) return e;
    if (Error e = writeAtomicText(path, *b.index); e.failed()) return e;
    if (reached_) reached_("index-written");
  }
  // The files of records taken off go once the index no longer names them.
  for (std::uint64_t n : b.removed) {
    if (!platform::absent(runPath(n))) logIgnored(platform::removeEntry(runPath(n)), "a record's file could not be removed");
    if (reached_) reached_("run-file-removed");
  }
  return {};
}

void Store::settleLocked(const Batch& b, const Error& written) {
  if (written.failed()) {
    // Nothing counts as written: the next save writes it all again.
    for (const auto& [serial, gen] : b.saved)
      if (Slot* s = slotOf(serial)) s->entryStale = true;
    return;
  }
  if (b.index) {
    listChanged_ = false;
    indexUnreadable_ = false;
    indexOnDisk_ = true;
  }
  std::erase_if(removedFiles_, [&](std::uint64_t n) { return std::count(b.removed.begin(), b.removed.end(), n) > 0; });
  for (const auto& [serial, gen] : b.saved) {
    Slot* s = slotOf(serial);
    if (!s || s->gen != gen) continue;  // changed again meanwhile: the next save writes it
    s->fileStale = false;
  }
  // Within a hold, a record handed out may still change through its
  // pointer: the end of the hold compares it with what was written.
  for (const Batch::File& f : b.files)
    for (Slot* s : handed_)
      if (s->number == f.number) s->written = f.text;
}

Error Store::saveRuns() {
  std::lock_guard<std::mutex> saving(saveMu_);
  Batch b;
  {
    std::lock_guard<std::mutex> l(mu_);
    b = collectLocked();
  }
  Error err = write(b);
  std::lock_guard<std::mutex> l(mu_);
  settleLocked(b, err);
  for (const auto& [serial, gen] : b.saved)
    if (Slot* s = slotOf(serial)) letGoLocked(*s);
  return err;
}

Error Store::Records::save() {
  Batch b = st_.collectLocked();
  Error err = st_.write(b);
  st_.settleLocked(b, err);
  return err;
}

// ---- reading and changing records ----

std::vector<LocalRun> Store::runs() {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<LocalRun> out;
  out.reserve(slots_.size());
  for (auto& s : slots_) {
    out.push_back(wholeLocked(*s));
    letGoLocked(*s);  // one at a time: the whole history is never in memory twice
  }
  loaded_.clear();
  return out;
}

std::optional<LocalRun> Store::findRun(std::string_view id) {
  std::lock_guard<std::mutex> l(mu_);
  std::optional<LocalRun> out;
  for (auto it = slots_.rbegin(); it != slots_.rend(); ++it)
    if ((*it)->head.id == id) {
      out = wholeLocked(**it);
      break;
    }
  endHoldLocked();
  return out;
}

std::uint64_t Store::addRun(LocalRun r) {
  std::lock_guard<std::mutex> l(mu_);
  Records records(*this);
  std::uint64_t serial = records.add(std::move(r));
  endHoldLocked();
  return serial;
}

bool Store::update(std::uint64_t serial, const std::function<void(LocalRun&)>& change) {
  std::lock_guard<std::mutex> l(mu_);
  Slot* s = slotOf(serial);
  if (!s) return false;
  LocalRun& whole = changeLocked(*s);
  change(whole);
  // Its head now, its filed files at its save: a move changes its record
  // once per file. It stays in memory until it is saved.
  std::erase(handed_, s);
  std::erase(loaded_, s);
  refreshLocked(*s);
  return true;
}

std::optional<FiledBefore> Store::filedBefore(std::string_view sha256, std::string_view receivedID) {
  if (sha256.empty() && receivedID.empty()) return std::nullopt;
  {
    std::lock_guard<std::mutex> building(buildMu_);
    bool built = false;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> toRead;  // serial, gen, number
    {
      std::lock_guard<std::mutex> l(mu_);
      built = filed_ != nullptr;
      if (!built)
        for (auto& s : slots_) toRead.emplace_back(s->serial, s->gen, s->number);
    }
    if (!built) {
      // Each record's file read outside the Store lock, one at a time.
      auto ix = std::make_unique<FiledIndex>();
      std::vector<std::pair<std::uint64_t, std::uint64_t>> read;
      for (const auto& [serial, gen, number] : toRead) {
        if (std::optional<LocalRun> body = readDocuments(runPath(number))) {
          std::lock_guard<std::mutex> l(mu_);
          Slot* s = slotOf(serial);
          // Changed since, or in memory with changes not yet written: put as it is now, below.
          if (!s || s->gen != gen || s->whole) continue;
          body->undone = s->head.undone;
          ix->put(serial, gen, *body);
        }
      }
      std::lock_guard<std::mutex> l(mu_);
      for (auto& s : slots_)
        if (ix->genOf(s->serial) != s->gen) {
          LocalRun& whole = wholeLocked(*s);
          ix->put(s->serial, s->gen, whole);
        }
      filed_ = std::move(ix);
      endHoldLocked();
    }
  }
  std::lock_guard<std::mutex> l(mu_);
  FiledIndex::Hit hit = filed_->find(sha256, receivedID, [&](std::uint64_t serial) {
    Slot* s = slotOf(serial);
    return s && !s->head.undone;
  });
  if (!hit.serial) return std::nullopt;
  const Slot* s = slotOf(hit.serial);
  return FiledBefore{s->head.id, s->head.created, hit.client, hit.code};
}

void Store::Records::each(const std::function<void(const LocalRun& head, std::size_t files)>& fn) {
  for (Slot* s : st_.handed_) st_.refreshLocked(*s);
  for (std::size_t i = 0; i < st_.slots_.size(); ++i) fn(st_.slots_[i]->head, st_.slots_[i]->fileCount);
}

LocalRun* Store::Records::find(std::string_view id) {
  for (auto it = st_.slots_.rbegin(); it != st_.slots_.rend(); ++it)
    if ((*it)->head.id == id) return &st_.changeLocked(**it);
  return nullptr;
}

LocalRun* Store::Records::bySerial(std::uint64_t serial) {
  Slot* s = st_.slotOf(serial);
  return s ? &st_.changeLocked(*s) : nullptr;
}

std::vector<LocalRun*> Store::Records::withID(std::string_view id) {
  std::vector<LocalRun*> out;
  for (auto it = st_.slots_.rbegin(); it != st_.slots_.rend(); ++it)
    if ((*it)->head.id == id) out.push_back(&st_.changeLocked(**it));
  return out;
}

const std::vector<std::string>* Store::Records::folders(std::uint64_t serial) {
  Slot* s = st_.slotOf(serial);
  if (s) st_.foldersLocked(*s);
  return s && s->foldersKnown ? &s->folders : nullptr;
}

const LocalRun* Store::Records::read(std::uint64_t serial) {
  Slot* s = st_.slotOf(serial);
  return s ? &st_.wholeLocked(*s) : nullptr;
}

std::uint64_t Store::Records::add(LocalRun r) {
  auto s = std::make_unique<Slot>();
  s->serial = st_.nextSerial_++;
  s->number = st_.nextNumber_++;
  r.serial = s->serial;
  s->whole = std::make_shared<LocalRun>(std::move(r));
  s->fileStale = true;
  st_.refreshLocked(*s);
  st_.listChanged_ = true;
  st_.slots_.push_back(std::move(s));
  return st_.slots_.back()->serial;
}

void Store::Records::remove(std::uint64_t serial) {
  auto it = std::lower_bound(st_.slots_.begin(), st_.slots_.end(), serial,
                             [](const std::unique_ptr<Slot>& s, std::uint64_t v) { return s->serial < v; });
  if (it == st_.slots_.end() || (*it)->serial != serial) return;
  std::erase(st_.handed_, it->get());
  std::erase(st_.loaded_, it->get());
  st_.removedFiles_.push_back((*it)->number);
  if (st_.filed_) st_.filed_->drop(serial);
  st_.slots_.erase(it);
  st_.listChanged_ = true;
}

void Store::Records::clear() {
  std::vector<std::uint64_t> serials;
  for (auto& s : st_.slots_) serials.push_back(s->serial);
  for (std::uint64_t s : serials) remove(s);
}

}  // namespace vintor
