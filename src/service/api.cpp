#include "service/api.h"

#include <algorithm>
#include <cstring>

#include "base/unicode.h"
#include "base/version.h"
#include "base/text.h"

namespace vintor {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Headers in the order they are first set; a later set under the same name
// (letter case aside) replaces the value in place.
class HeaderSet {
 public:
  void set(std::string name, std::string value) {
    for (auto& [n, v] : list_)
      if (sameIgnoringCase(n, name)) {
        n = std::move(name);
        v = std::move(value);
        return;
      }
    list_.emplace_back(std::move(name), std::move(value));
  }
  std::vector<std::pair<std::string, std::string>> take() { return std::move(list_); }

 private:
  std::vector<std::pair<std::string, std::string>> list_;
};

// Closes the answer on every way out of a scope.
struct Closer {
  Response* r;
  ~Closer() {
    if (r) r->close();
  }
};

// The answer body, at most `limit` bytes; whatever broke it off ends it
// there. `over` tells that more than `limit` bytes came: one more is asked
// for once the limit is reached, and nothing beyond it is read.
std::string readCapped(Response& r, std::size_t limit, bool& over) {
  std::string body;
  char buf[64 * 1024];
  over = false;
  while (true) {
    if (body.size() == limit) {
      over = r.read(buf, 1) > 0;
      break;
    }
    std::size_t want = std::min(sizeof buf, limit - body.size());
    std::size_t got = r.read(buf, want);
    if (got == 0) break;
    // Grow by doubling, but never past the limit (plain appending could
    // leave twice the limit allocated).
    if (body.capacity() < body.size() + got)
      body.reserve(std::min(limit, std::max(body.capacity() * 2, body.size() + got)));
    body.append(buf, got);
  }
  return body;
}

}  // namespace

// One pool for the whole process, so connections are kept between pieces of work.
std::shared_ptr<Transport> defaultTransport() {
  static const std::shared_ptr<Transport> shared = makeTransport(300000);
  return shared;
}

Error formingProblem(const TransportRequest& req) {
  auto breaksLine = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  if (!isToken(req.method)) return Error::of("invalid method \"" + req.method + "\"");
  for (const auto& [name, value] : req.headers) {
    if (!isToken(name)) return Error::of("invalid header field name \"" + name + "\"");
    if (std::any_of(value.begin(), value.end(), breaksLine))
      return Error::of("invalid header field value for \"" + name + "\"");
  }
  return {};
}

std::size_t MemorySource::read(char* buf, std::size_t n) {
  std::size_t got = std::min(n, bytes_.size() - at_);
  std::memcpy(buf, bytes_.data() + at_, got);
  at_ += got;
  return got;
}

std::string canonicalHeader(std::string_view name) {
  // A name that is not a valid header token is left as it is, like other
  // HTTP stacks do; the transport refuses it later.
  if (!isToken(name)) return std::string(name);
  std::string out(name);
  bool start = true;
  for (char& c : out) {
    c = start ? upper(c) : asciiLower(c);
    start = c == '-';
  }
  return out;
}

ServiceError apiError(int status, std::string_view body) {
  ServiceError e;
  e.status = status;
  if (status == 407) {
    // The proxy answered, not the service: nothing of its page is shown.
    e.msg = kProxyLogin;
    return e;
  }
  // Any body is accepted here: a proxy's HTML page simply yields no texts.
  if (auto v = parseFirst(body)) {
    lenientText(*v, "error", e.msg);
    lenientText(*v, "code", e.code);
    e.msg = cutText(e.msg, kShownChars);
    e.code = cutText(e.code, kShownChars);
  }
  if (e.msg.empty()) e.msg = "Pellaro answered " + std::to_string(status);
  return e;
}

Error unreadableAnswer(std::size_t brokeAt) {
  if (brokeAt == 0) return Error::of(kUnreadable);
  return Error::of("Pellaro's answer could not be read (at byte " + std::to_string(brokeAt) +
                   ").");
}

API::API(std::string server, std::string token, std::shared_ptr<Transport> http)
    : server(std::move(server)), token(std::move(token)), http(std::move(http)) {
  while (!this->server.empty() && this->server.back() == '/') this->server.pop_back();
  if (!this->http) this->http = defaultTransport();
}

Outcome<std::unique_ptr<Response>> API::raw(std::string_view method, std::string_view path,
                                            ByteSource* body, std::int64_t length, const Headers* extra) {
  TransportRequest req;
  req.method = std::string(method);
  req.url = server + std::string(path);
  req.body = body;
  req.length = length;
  if (length < 0 && body)
    if (auto* mem = dynamic_cast<MemorySource*>(body)) req.length = std::int64_t(mem->size());

  HeaderSet headers;
  if (extra)
    for (const auto& [name, value] : *extra)
      if (!value.empty()) headers.set(canonicalHeader(name), value);
  if (!token.empty()) headers.set("Authorization", "Bearer " + token);
  headers.set("X-App-Version", kVersion);
  headers.set("User-Agent", kUserAgent);
  req.headers = headers.take();

  Outcome<std::unique_ptr<Response>> res = http->send(req);
  if (res.ok() && !res.value()) return Error::of(kNoInternet);
  return res;
}

ServiceError API::callRaw(std::string_view method, std::string_view path, ByteSource* body,
                   std::int64_t length, const Headers* extra, std::string* bodyOut) {
  Outcome<std::unique_ptr<Response>> answer = raw(method, path, body, length, extra);
  if (answer.failed()) return answer.error();
  std::unique_ptr<Response>& res = answer.value();
  Closer closer{res.get()};
  bool over = false;
  std::string text = readCapped(*res, kMaxAnswer, over);
  int status = res->status();
  res->close();
  closer.r = nullptr;
  if (over && status != 407) {
    // A refusal keeps its status, which callers act on.
    ServiceError e = Error::of(kTooLong);
    if (status >= 300) e.status = status;
    return e;
  }
  if (status >= 300) return apiError(status, text);
  if (bodyOut) *bodyOut = std::move(text);
  return {};
}

ServiceError API::call(std::string_view method, std::string_view path, ByteSource* body,
                std::int64_t length, const Headers* extra, vintor::json* target) {
  std::string text;
  if (ServiceError e = callRaw(method, path, body, length, extra, &text); e.failed()) return e;
  if (!target || text.empty()) return {};
  std::size_t brokeAt = 0;
  auto v = parseFirst(text, &brokeAt);
  if (!v) return unreadableAnswer(brokeAt);
  *target = std::move(*v);
  return {};
}

ServiceError API::json(std::string_view method, std::string_view path, const ojson* value,
                vintor::json* target, const Headers* extraIn) {
  if (!value) return call(method, path, nullptr, -1, extraIn, target);
  std::string bytes;
  try {
    bytes = dumpCompact(*value);
  } catch (const nlohmann::json::exception& e) {
    return Error::of(e.what());
  }
  std::int64_t length = std::int64_t(bytes.size());
  MemorySource src(std::move(bytes));
  Headers extra = extraIn ? *extraIn : Headers{};
  extra["Content-Type"] = "application/json";
  return call(method, path, &src, length, &extra, target);
}

}  // namespace vintor
