// The service simulator's state and the pieces that work on it. One mutex
// guards everything; it is never held while a body is read, a file is copied
// or an answer is written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http/server.h"
#include "base/json.h"

namespace vintor::sim {

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 47390;
  std::string fixture;  // "" : an empty account
  std::string place = "pellaro-place";
  std::string bin;  // "" : PLACE + "-bin"
  bool verbose = false;
  bool lifeline = false;  // end when standard input closes
};

struct Token {
  std::string token, device, pairedBy;
  bool revoked = false;
};

struct Received {
  std::string id, fileName, clientName, createdAt, contentType;
  std::filesystem::path file;  // where the bytes are; empty when inline
  std::string text;            // inline bytes
  bool filed = false;
};

struct FiledFile {
  std::optional<std::string> localPath;  // none for a received file
  std::string fileName;                  // the name the organizer asked for
  std::string receivedId, clientId, type, fy;
  std::string relPath;     // inside the place, "/" separated, as stored
  std::string folderPath;  // as answered
  std::uint64_t size = 0;
  std::string sha256;
};

struct Run {
  std::string id, token, folder;
  std::int64_t created = 0, undoUntil = 0;
  std::optional<std::int64_t> undoneAt;
  std::optional<std::pair<std::int64_t, std::int64_t>> finished;  // failed, skipped
  std::vector<FiledFile> files;
};

struct Fault {
  std::string method;  // "" : any
  std::string path;    // exact, or a prefix when it ends in "*"
  std::int64_t times = 1;  // left to apply; 0 : every request
  std::int64_t delayMs = 0;
  bool drop = false;
  std::optional<std::string> raw;
  std::optional<std::uint64_t> oversize;
  std::optional<int> status;
  std::optional<std::string> error, code, contentType;
  // Acts after the request was carried out: "drop" closes the connection
  // instead of answering, "cut" sends the head and half the body, then closes,
  // "hold" keeps the answer back until the test releases it.
  std::string after;
};

// The first answer to a request that carried an Idempotency-Key.
struct Answered {
  int status = 0;
  std::string contentType, body;
};

// An answer kept back by a "hold" fault.
struct Held {
  std::uint64_t id = 0;
  std::string method, path;
};

class State {
 public:
  std::mutex mu;
  json account;  // business, place, ai, years, people, code_label, latest, undo_days, clients, types
  std::vector<std::string> pairingCodes;
  std::vector<Token> tokens;
  std::vector<Received> received;
  std::vector<Run> runs;
  int nextRun = 1;
  int nextUpload = 1;
  std::vector<Fault> faults;
  std::vector<ojson> log;
  std::vector<Held> held;  // oldest first
  // By token, path and key: a repeat gets the first answer, and nothing is done again.
  std::map<std::string, Answered> answered;
  std::uint64_t nextHeld = 1;
  std::condition_variable released;  // notified when held answers are let go
  std::int64_t clockOffset = 0;
  std::set<std::string> unlisted;  // run ids that GET /api/organizer/runs leaves out
  std::filesystem::path place, bin;
  bool verbose = false;

  std::int64_t now() const;  // Unix seconds, moved by the clock offset
  Token* findToken(std::string_view token);
  Received* findReceived(std::string_view id);
  Run* findRun(std::string_view id);  // the newest run of that id
  const json* findClient(std::string_view id) const;
  const json* findType(std::string_view code) const;
};

// ---- fixture and account (state.cpp) ----
// Throws std::runtime_error with a message for the user.
void loadFixture(State& st, const std::string& path);
// The account as the status answer gives it, members in their order.
ojson statusJSON(const State& st, const Token& tok);
std::uint64_t receivedSize(const Received& r);
std::string mediaTypeOf(std::string_view name);
std::string rfc3339(std::int64_t unixSeconds);
std::string randomHex(std::size_t bytes);

// ---- SHA-256 (call.cpp) ----
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(const char* p, std::size_t n);
  std::string hex();  // once, at the end
 private:
  void* ctx_;
};

// ---- one request (call.cpp) ----
// Reads the body as far as a route wants it while computing its digest,
// records the request in the log just before the answer goes out, and sends
// the answer. Whatever part of the body a route leaves unread is read and
// thrown away first, so the log always has the full length and digest.
class Call {
 public:
  Call(http::Exchange& ex, State& st, bool logged);
  ~Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  http::Exchange& ex;
  State& st;
  const std::string& rawPath() const { return rawPath_; }
  const std::string& rawQuery() const { return rawQuery_; }

  // The whole body; bytes past `keep` are read and counted but not kept.
  std::string body(std::size_t keep = 1 << 20);
  json jsonBody();  // null when the body is not JSON
  // Streams the whole body into a new file; false (and err) on a write
  // failure or when the body broke off before its declared length.
  bool bodyToFile(const std::filesystem::path& p, std::string& err);
  void drain();
  std::uint64_t bodyLength() const { return length_; }
  std::string bodyDigest();

  void sendJSON(int status, const ojson& body);
  void sendError(int status, std::string_view msg, std::string_view code);
  void sendText(int status, std::string_view contentType, std::string_view body);
  // Drains the body and records the request; for routes that stream their answer.
  void record(int status);
  void drop();
  // A fault that acts once the route has done its work, on the answer it sends.
  std::optional<Fault> after;
  // Where in State::answered the answer is kept; "" when it is not.
  std::string answerKey;

 private:
  std::size_t readSome(char* buf, std::size_t n);
  void recordAs(int status, bool readRest);
  Sha256 hash_;
  std::uint64_t length_ = 0;
  bool ended_ = false, recorded_ = false, logged_;
  std::string rawPath_, rawQuery_, digest_;
};

// Lenient reading of the simulator's own JSON: "" or 0 when absent or of another type.
std::string textIn(const json& obj, const char* name);
std::int64_t intIn(const json& obj, const char* name);

// ---- routes ----
void serveService(Call& c);   // /api/... (service.cpp)
// The run requests, after the token check (runs.cpp).
void openRun(Call& c, const Token& tok);
void fileInRun(Call& c, const std::string& runId);
void finishRun(Call& c, const std::string& runId);
void undoRun(Call& c, const std::string& runId);
void runList(Call& c, const Token& tok);
void serveAdmin(Call& c);     // /_sim/... (admin.cpp)
// Applies the first matching fault; true when it answered (or dropped) the
// request. A fault that acts after the request is kept on the call instead.
bool applyFault(Call& c);     // faults.cpp
// Sends what an after-the-act fault leaves of the answer.
void sendAfterFault(Call& c, int status, std::string_view contentType, std::string_view body);
// Lets go of the held answers to requests of that path (every one when
// empty); how many.
std::size_t releaseHeld(State& st, std::string_view path);
// Null and err set when the fault cannot be used.
std::optional<Fault> faultFromJSON(const json& j, std::string& err);

// ---- suggestions (suggest.cpp) ----
struct Suggestion {
  std::optional<std::string> clientId, type, fy;
  std::string clientName, typeLabel;
};
Suggestion suggestFor(const json& account, std::string_view fileName);
// Fiscal year (April to March, "2024-25") from a date or year in the name.
std::optional<std::string> fiscalYearIn(std::string_view fileName);

// ---- the place and the bin (filing.cpp) ----
// A usable folder or file name: not empty, not "." or "..", no separator or NUL.
bool safeSegment(std::string_view s);
// `name` in `dir`, or "stem (2).ext", "stem (3).ext", ... when that is taken.
std::filesystem::path freePath(const std::filesystem::path& dir, std::string_view name);
std::string percentDecode(std::string_view s);

}  // namespace vintor::sim
