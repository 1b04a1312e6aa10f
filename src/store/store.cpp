#include "store/store.h"

#include "base/log.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/file.h"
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

std::shared_ptr<Store> loadStore(const std::string& dir) {
  auto st = std::make_shared<Store>(dir);
  logIgnored(platform::makeDirs(dir), "the application folder could not be made");

  const std::string configPath = platform::joinPath(dir, kConfigFile), runsPath = platform::joinPath(dir, kRunsFile);
  removeStaleTemp(configPath);
  removeStaleTemp(runsPath);

  FileRead cfg = readJSONFile(configPath);
  if (cfg.value && cfg.value->is_object()) st->config_ = decodeConfig(*cfg.value);
  st->configUnreadable_ = cfg.unreadable || (cfg.value && !cfg.value->is_object());

  FileRead runs = readJSONFile(runsPath);
  if (runs.value && runs.value->is_array()) {
    for (const auto& e : *runs.value) {
      if (!e.is_object()) continue;
      LocalRun r = decodeRun(e);
      r.serial = st->nextSerial_++;
      st->runs_.push_back(std::move(r));
    }
  }
  st->runsUnreadable_ = runs.unreadable || (runs.value && !runs.value->is_array() && !runs.value->is_null());
  // A move cut short left its record in the journal.
  foldJournal(*st);

  Config& c = st->config_;
  if (c.server.empty()) {
    std::string env = platform::getEnv("PELLARO_SERVER");
    c.server = env.empty() ? kDefaultServer : env;
  }
  if (c.view.empty()) c.view = "details";
  return st;
}

Error writeAtomic(const std::string& path, const ojson& value) {
  std::string text;
  try {
    text = dumpFile(value);
  } catch (const std::exception& e) {
    return Error::of(e.what());
  }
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
  std::lock_guard<std::mutex> l(mu_);
  return config_;
}

Error Store::updateConfig(const std::function<bool(Config&)>& change) {
  std::lock_guard<std::mutex> l(mu_);
  const bool save = change(config_);
  configChanges_.fetch_add(1, std::memory_order_release);
  return save ? saveConfigLocked() : Error{};
}

Error Store::saveConfig() {
  std::lock_guard<std::mutex> l(mu_);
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

std::vector<LocalRun> Store::runs() const {
  std::lock_guard<std::mutex> l(mu_);
  return runs_;
}

std::optional<LocalRun> Store::findRun(std::string_view id) const {
  std::lock_guard<std::mutex> l(mu_);
  for (auto it = runs_.rbegin(); it != runs_.rend(); ++it)
    if (it->id == id) return *it;
  return std::nullopt;
}

std::uint64_t Store::addRun(LocalRun r) {
  return editRuns([&](Records& records) { return records.add(std::move(r)); });
}

bool Store::update(std::uint64_t serial, const std::function<void(LocalRun&)>& change) {
  return editRuns([&](Records& records) {
    LocalRun* r = records.bySerial(serial);
    if (r) change(*r);
    return r != nullptr;
  });
}

Error Store::saveRuns() {
  std::lock_guard<std::mutex> l(mu_);
  return saveRunsLocked();
}

Error Store::saveRunsLocked() {
  ojson arr = ojson::array();
  for (const auto& r : runs_) arr.push_back(runJSON(r));
  std::string path = platform::joinPath(dir_, kRunsFile);
  if (runsUnreadable_) {
    if (Error e = keepAside(path); e.failed()) return e;
    runsUnreadable_ = false;
  }
  return writeAtomic(path, arr);
}

LocalRun* Store::Records::find(std::string_view id) {
  for (auto it = st_.runs_.rbegin(); it != st_.runs_.rend(); ++it)
    if (it->id == id) return &*it;
  return nullptr;
}

LocalRun* Store::Records::bySerial(std::uint64_t serial) {
  for (auto& r : st_.runs_)
    if (r.serial == serial) return &r;
  return nullptr;
}

std::uint64_t Store::Records::add(LocalRun r) {
  r.serial = st_.nextSerial_++;
  st_.runs_.push_back(std::move(r));
  return st_.runs_.back().serial;
}

}  // namespace vintor
