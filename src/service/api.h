// The client for the Pellaro service: raw (one request, the open answer),
// call (answer read under 1 MiB and decoded or turned into an apiError) and
// json (a JSON body). The transport underneath is libcurl on Linux and
// WinHTTP on Windows; nothing of either shows here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/outcome.h"
#include "service/service_error.h"

namespace vintor {

inline constexpr const char* kNoInternet = "no internet or Pellaro could not be reached";
// Every answer but a received file's bytes is small JSON: one that goes past
// this while it is read is refused there, so an answer that never ends costs
// no more memory than this.
inline constexpr std::size_t kMaxAnswer = 1024 * 1024;
inline constexpr const char* kTooLong = "Pellaro answered with more than 1 MiB.";
// A proxy between this computer and the service wants a login that the
// user's own logon did not give it.
inline constexpr const char* kProxyLogin =
    "Your network's proxy asks for a password; ask whoever runs your network to let Pellaro through.";
// The message for a success answer that could not be decoded: ours, so that
// nothing of the answer's bytes or of the reader's wording reaches the user.
inline constexpr const char* kUnreadable = "Pellaro's answer could not be read.";
// Texts from the service that are kept or shown (messages, notes, names) are
// cut to this many characters where they are kept: an endless text in one
// answer must not end up in every snapshot.
inline constexpr std::size_t kShownChars = 300;
// Every request that changes something at the service (a run opened, a file
// filed, a run finished or undone) carries a key of its own under this
// header: a service that has seen the key answers a repeat with its first
// answer rather than doing the work again.
inline constexpr const char* kIdempotencyKey = "Idempotency-Key";

// A request body that is pulled piece by piece.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes into buf; 0 at the end. A read failure is reported as the end.
  virtual std::size_t read(char* buf, std::size_t n) = 0;
  // Starts again at the first byte, for a request that must go a second
  // time (a proxy that took the user's logon only after refusing the
  // first); false for a body that cannot.
  virtual bool rewind() { return false; }
};

// Bytes held in memory.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::size_t read(char* buf, std::size_t n) override;
  bool rewind() override {
    at_ = 0;
    return true;
  }
  std::size_t size() const { return bytes_.size(); }
  // What is still to be read, for a transport that sends it in one piece.
  std::string_view rest() const { return std::string_view(bytes_).substr(at_); }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// An open answer: status and headers at once, the body read piece by piece.
class Response {
 public:
  virtual ~Response() = default;
  virtual int status() const = 0;
  // First value of a header, name matched without regard to case; "" when absent.
  virtual std::string header(std::string_view name) const = 0;
  // Up to n body bytes into buf; 0 at the end, on a break or at the time limit.
  virtual std::size_t read(char* buf, std::size_t n) = 0;
  // Ends the exchange; the connection returns to the pool when the body was read whole.
  virtual void close() = 0;
};

struct TransportRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given
  ByteSource* body = nullptr;                                 // none when null
  std::int64_t length = -1;                                   // -1: not declared
};

// Why a transport cannot form the request: the method and every header name
// must be HTTP tokens, and no value may end its header line and start
// another. Success when it can.
Error formingProblem(const TransportRequest& req);

// One exchange at a time per call; implementations share one connection pool
// between all threads.
class Transport {
 public:
  virtual ~Transport() = default;
  // The open answer, or the failure: kNoInternet when nothing came back,
  // the HTTP layer's own text when the request could not be formed.
  virtual Outcome<std::unique_ptr<Response>> send(const TransportRequest& req) = 0;
};

// The process's transport (libcurl here); `timeoutMs` is the limit of one whole exchange.
std::shared_ptr<Transport> defaultTransport();
std::shared_ptr<Transport> makeTransport(long timeoutMs);

using Headers = std::map<std::string, std::string>;

// "content-type" -> "Content-Type".
std::string canonicalHeader(std::string_view name);
// An answer with status 300 or more, made from its body; a proxy's 407 is
// kProxyLogin whatever its body.
ServiceError apiError(int status, std::string_view body);

// kUnreadable, with the byte where reading broke off when it is known (> 0).
Error unreadableAnswer(std::size_t brokeAt = 0);

struct API {
  std::string server;  // trailing "/" removed
  std::string token;   // empty: no Authorization header
  std::shared_ptr<Transport> http;

  API(std::string server, std::string token, std::shared_ptr<Transport> http = defaultTransport());

  // The open answer (never null), or why there is none.
  Outcome<std::unique_ptr<Response>> raw(std::string_view method, std::string_view path, ByteSource* body,
                                         std::int64_t length, const Headers* extra);
  // target: the decoded answer when given (untouched by an empty body).
  ServiceError call(std::string_view method, std::string_view path, ByteSource* body, std::int64_t length,
             const Headers* extra, json* target);
  // Same, keeping the body text as it came (at most kMaxAnswer) in *bodyOut.
  ServiceError callRaw(std::string_view method, std::string_view path, ByteSource* body,
                std::int64_t length, const Headers* extra, std::string* bodyOut);
  // `extra` headers go with the body's Content-Type.
  ServiceError json(std::string_view method, std::string_view path, const ojson* value, vintor::json* target,
             const Headers* extra = nullptr);
};

}  // namespace vintor
