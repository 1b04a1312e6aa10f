// The simulator's account: seeding it from a fixture, the status answer,
// and the small facts (clock, media types, sizes) the routes share.
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "base/text.h"
#include "simulator.h"

namespace vintor::sim {

namespace {

namespace fs = std::filesystem;

// Reads in binary so the text is byte for byte what the file holds. Both failures throw with the
// path in the message, so loadFixture stops on a bad file instead of starting from a partly read
// one.
json readFixtureFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the fixture " + path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  auto j = parseFirst(text, &at);
  if (!j || !j->is_object())
    throw std::runtime_error("the fixture " + path + " is not a JSON object (at byte " + std::to_string(at) + ")");
  return *j;
}

// Numbers become their JSON text, so a fixture may write 12 or "12" for the same id. Null,
// booleans, arrays and objects all give an empty string.
std::string textOf(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return "";
}

// The fallback stands in only for a missing member. One that is present but null or of another
// type goes through textOf and comes back empty.
std::string textMember(const json& obj, const char* name, std::string fallback = "") {
  auto it = obj.find(name);
  return it == obj.end() ? fallback : textOf(*it);
}

// The default object doubles as the list of members taken from the fixture: a key that isn't in it
// is ignored. A fixture value replaces its default whatever its type, which is how a test plants a
// wrong-typed member for statusJSON to send.
void seedAccount(State& st, const json& fx) {
  json a = {{"business", ""},
            {"place", nullptr},
            {"ai", {{"available", false}, {"on", false}, {"used", 0}, {"limit", 0}}},
            {"years", false},
            {"people", ""},
            {"code_label", ""},
            {"latest", ""},
            {"undo_days", 7},
            {"clients", json::array()},
            {"types", json::array()}};
  for (auto it = a.begin(); it != a.end(); ++it) {
    auto f = fx.find(it.key());
    if (f == fx.end()) continue;
    // Merged rather than replaced, so a fixture with just {"on": true} still has "available",
    // "used" and "limit" at their defaults. A value that is not an object replaces the whole
    // default.
    if (it.key() == "ai" && f->is_object())
      it->update(*f);
    else
      *it = *f;
  }
  st.account = std::move(a);
}

// An entry is either a bare token string or an object that also carries the device, who paired it
// and whether it is revoked.
void seedTokens(State& st, const json& fx) {
  auto list = fx.find("tokens");
  if (list == fx.end() || !list->is_array()) return;
  for (const auto& t : *list) {
    Token tok;
    if (t.is_string()) {
      tok.token = t.get<std::string>();
    } else if (t.is_object()) {
      tok.token = textMember(t, "token");
      tok.device = textMember(t, "device");
      tok.pairedBy = textMember(t, "paired_by");
      tok.revoked = t.value("revoked", false);
    }
    // Entries of any other type, and objects without a token, end up empty here and are dropped,
    // so no seeded token can match an empty string in findToken.
    if (!tok.token.empty()) st.tokens.push_back(std::move(tok));
  }
}

void seedReceived(State& st, const json& fx, const fs::path& base) {
  auto list = fx.find("received");
  if (list == fx.end() || !list->is_array()) return;
  int n = 0;
  for (const auto& f : *list) {
    // Counted before the type check, so a default id follows the position in the fixture's list:
    // in [7, {}] the object becomes "f2", not "f1".
    ++n;
    if (!f.is_object()) continue;
    Received r;
    r.id = textMember(f, "id", "f" + std::to_string(n));
    r.fileName = textMember(f, "file_name");
    r.clientName = textMember(f, "client_name");
    r.createdAt = textMember(f, "created_at");
    r.contentType = textMember(f, "content_type");
    // A file name wins over inline text, and the text is then not read. A relative name is taken
    // from base; an absolute one replaces base, as path's / operator does.
    if (auto file = textMember(f, "file"); !file.empty())
      r.file = base / file;
    else
      r.text = textMember(f, "text");
    st.received.push_back(std::move(r));
  }
}

// Days from 1970-01-01 to a civil date and back (proleptic Gregorian).
struct Civil {
  std::int64_t y;
  unsigned m, d;
};

// Counts in years that start on 1 March, so the leap day falls at the end and month lengths follow
// one formula. Day 0 becomes 719468, which gives era 4, year of era 369, day of year 306 and month
// index 10: 1 January, in the year counted as 1969 until the last line makes it 1970.
Civil civilFromDays(std::int64_t z) {
  z += 719468;
  // Integer division truncates towards zero, so negative values are shifted first to round down.
  // For z = -1 the era is -1 and doe is 146096, the last day of that era.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = std::int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are numbered from March here: 0 is March, 11 is February.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next civil year.
  return {y + (m <= 2), m, d};
}

// The object with `keys` first, in that order, then any other members;
// anything but an object passes through as it is.
ojson inOrder(const json& v, std::initializer_list<const char*> keys) {
  if (!v.is_object()) return ojson(v);
  ojson out = ojson::object();
  for (const char* k : keys)
    if (auto it = v.find(k); it != v.end()) out[k] = ojson(*it);
  for (auto it = v.begin(); it != v.end(); ++it)
    if (!out.contains(it.key())) out[it.key()] = ojson(it.value());
  return out;
}

ojson listInOrder(const json& v, std::initializer_list<const char*> keys, const char* leaveOut = nullptr) {
  if (!v.is_array()) return ojson(v);
  ojson out = ojson::array();
  for (const auto& one : v) {
    ojson o = inOrder(one, keys);
    // Erased after ordering, because inOrder also carries over the members that are not in keys.
    if (leaveOut && o.is_object()) o.erase(leaveOut);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace

// Stricter than textOf: a number gives an empty string here, not its digits.
std::string textIn(const json& obj, const char* name) {
  if (!obj.is_object()) return "";
  auto it = obj.find(name);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Only whole JSON numbers count; 3.0 is stored as a float and gives 0, as do missing members and
// strings.
std::int64_t intIn(const json& obj, const char* name) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(name);
  return it != obj.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

std::int64_t State::now() const { return nowSeconds() + clockOffset; }

// Revoked tokens are returned too, so the caller has to look at the flag. The pointer leads to the
// state's own entry, and changes through it stick.
Token* State::findToken(std::string_view token) {
  for (auto& t : tokens)
    if (t.token == token) return &t;
  return nullptr;
}

Received* State::findReceived(std::string_view id) {
  for (auto& r : received)
    if (r.id == id) return &r;
  return nullptr;
}

Run* State::findRun(std::string_view id) {
  // A reused id names its newest run, as a service that hands an id out
  // again would resolve it.
  for (auto it = runs.rbegin(); it != runs.rend(); ++it)
    if (it->id == id) return &*it;
  return nullptr;
}

// Compares through textMember, so a client whose fixture id is the number 12 is found by "12".
const json* State::findClient(std::string_view id) const {
  auto list = account.find("clients");
  if (list == account.end() || !list->is_array()) return nullptr;
  for (const auto& c : *list)
    if (c.is_object() && textMember(c, "id") == id) return &c;
  return nullptr;
}

const json* State::findType(std::string_view code) const {
  auto list = account.find("types");
  if (list == account.end() || !list->is_array()) return nullptr;
  for (const auto& t : *list)
    if (t.is_object() && textMember(t, "code") == code) return &t;
  return nullptr;
}

// An empty path seeds the defaults alone. The fixture is read before anything in the state
// changes, so an unreadable one leaves the state as it was. The account is replaced, while codes,
// tokens and received files are added to what is there.
void loadFixture(State& st, const std::string& path) {
  json fx = json::object();
  fs::path base = fs::current_path();
  if (!path.empty()) {
    fx = readFixtureFile(path);
    // File names in "received" count from the fixture's own directory, not from where the
    // simulator was started.
    base = fs::absolute(path).parent_path();
  }
  seedAccount(st, fx);
  if (auto codes = fx.find("pairing_codes"); codes != fx.end() && codes->is_array())
    for (const auto& c : *codes)
      if (auto t = textOf(c); !t.empty()) st.pairingCodes.push_back(t);
  seedTokens(st, fx);
  seedReceived(st, fx, base);
}

ojson statusJSON(const State& st, const Token& tok) {
  // Members pass through as the account holds them, so a test can make the
  // service send a wrong-typed or missing member; only the type keywords,
  // which are the simulator's own, stay out.
  const json& a = st.account;
  ojson out;
  auto copy = [&](const char* name, auto&& shape) {
    if (auto it = a.find(name); it != a.end()) out[name] = shape(*it);
  };
  auto asIs = [](const json& v) { return ojson(v); };
  copy("business", asIs);
  // Taken from the token, not the account, so each paired device sees its own name. It is set
  // between two copies because the answer keeps its members in the order they are added.
  out["device"] = tok.device;
  copy("place", [](const json& v) { return inOrder(v, {"kind", "name"}); });
  copy("ai", [](const json& v) { return inOrder(v, {"available", "on", "used", "limit"}); });
  copy("years", asIs);
  copy("people", asIs);
  copy("code_label", asIs);
  copy("clients", [](const json& v) { return listInOrder(v, {"id", "code", "name"}); });
  copy("types", [](const json& v) { return listInOrder(v, {"code", "label"}, "keywords"); });
  copy("latest", asIs);
  copy("undo_days", asIs);
  return out;
}

// An entry without a file is measured by its inline text in bytes. A file that is missing or can't
// be measured counts as 0 instead of throwing.
std::uint64_t receivedSize(const Received& r) {
  if (r.file.empty()) return r.text.size();
  std::error_code ec;
  auto n = fs::file_size(r.file, ec);
  return ec ? 0 : n;
}

std::string mediaTypeOf(std::string_view name) {
  static const std::pair<const char*, const char*> table[] = {
      {"pdf", "application/pdf"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"webp", "image/webp"},
      {"gif", "image/gif"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"csv", "text/csv"},
      {"txt", "text/plain"},
  };
  // Searching for slashes along with the dot keeps a dot in a directory name from passing as an
  // extension: "dir.pdf/scan" stops at the slash and gets the general type.
  auto dot = name.find_last_of("./\\");
  if (dot == std::string_view::npos || name[dot] != '.') return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (auto& ch : ext)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  for (const auto& [e, type] : table)
    if (ext == e) return type;
  return "application/octet-stream";
}

std::string rfc3339(std::int64_t t) {
  std::int64_t days = t / 86400, secs = t % 86400;
  // Division truncates towards zero, so times before 1970 need a day borrowed. For t = -1, days 0
  // and secs -1 become day -1 and 86399, printed as 1969-12-31T23:59:59Z.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  Civil c = civilFromDays(days);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(c.y), c.m,
                c.d, int(secs / 3600), int(secs / 60 % 60), int(secs % 60));
  return buf;
}

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // RAND_bytes returns 1 only on success; on anything else the buffer must not be used, so this
  // throws.
  if (RAND_bytes(raw.data(), int(raw.size())) != 1) throw std::runtime_error("no random bytes");
  return hexLower(raw.data(), raw.size());
}

}  // namespace vintor::sim
