// The transport under API on Windows: WinHTTP, in its synchronous mode.
//
// One session serves every thread: WinHTTP keeps its pool of connections
// there and reuses an idle one for a later exchange from any thread, so a
// scan or a move pays for one TCP and TLS connection rather than one per
// file (and a proxy that authenticates the connection sees one). The
// session takes the system's proxy settings, and server certificates are
// checked against the system's certificate store (nothing here turns a check
// off). Redirects are not followed, as with every other transport of ours.
//
// A request reaches the service once at most. WinHTTP itself resends only
// when the program does so after ERROR_WINHTTP_RESEND_REQUEST, which this
// one never does, and its built-in retries of a failed connection are
// switched off for the session; where a request may have changed something
// at the service, its Idempotency-Key lets the service tell a repeat by the
// user from new work. The one request sent twice is one that a proxy
// refused (407) for want of the user's logon: it never reached the service.
//
// Such an office proxy (NTLM or Negotiate) is given the user's own logon,
// WinHTTP's default credentials, which its automatic logon policy lets go
// to that proxy for that request alone. A proxy that wants a name and
// password (Basic, Digest) is not answered: the user is told to ask for
// Pellaro to be let through.
//
// The limit of one whole exchange is a deadline: before each step that can
// wait (sending, each piece of the body, the head, each piece of the answer)
// WinHTTP's time-outs are set to what is left of it, so the steps together
// never wait longer than the limit.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "base/text.h"
#include "base/version.h"
#include "service/api.h"

#include "service/winhttp.h"

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif
#ifndef WINHTTP_OPTION_FAILED_CONNECTION_RETRIES
#define WINHTTP_OPTION_FAILED_CONNECTION_RETRIES 162
#endif

namespace vintor {

namespace {

using Clock = std::chrono::steady_clock;

std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring out(std::size_t(std::max(n, 0)), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(std::max(n, 0)), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET x) : h(x) {}
  ~InternetHandle() { reset(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  void reset(HINTERNET x = nullptr) {
    if (h) ::WinHttpCloseHandle(h);
    h = x;
  }
};

// The parts of a URL that WinHTTP needs; false when it is not an http or https URL.
struct Target {
  std::wstring host, pathAndQuery;
  INTERNET_PORT port = 0;
  bool secure = false;
};

bool crack(const std::string& url, Target& t, std::string& why) {
  std::wstring w = wide(url);
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof uc;
  uc.dwSchemeLength = uc.dwHostNameLength = uc.dwUrlPathLength = uc.dwExtraInfoLength = DWORD(-1);
  if (w.empty() || !::WinHttpCrackUrl(w.c_str(), DWORD(w.size()), 0, &uc)) {
    why = "invalid URL \"" + url + "\"";
    return false;
  }
  if (uc.nScheme != INTERNET_SCHEME_HTTP && uc.nScheme != INTERNET_SCHEME_HTTPS) {
    why = "unsupported protocol in \"" + url + "\"";
    return false;
  }
  if (uc.dwHostNameLength == 0) {
    why = "no host in \"" + url + "\"";
    return false;
  }
  t.host.assign(uc.lpszHostName, uc.dwHostNameLength);
  t.port = uc.nPort;
  t.secure = uc.nScheme == INTERNET_SCHEME_HTTPS;
  t.pathAndQuery.assign(uc.lpszUrlPath ? uc.lpszUrlPath : L"", uc.dwUrlPathLength);
  if (uc.lpszExtraInfo) t.pathAndQuery.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
  if (t.pathAndQuery.empty()) t.pathAndQuery = L"/";
  return true;
}

class WinHttpTransport : public Transport, public std::enable_shared_from_this<WinHttpTransport> {
 public:
  // `proxy` "host:port": that proxy for every request, not the system's.
  WinHttpTransport(long timeoutMs, const std::string& proxy) : timeoutMs_(timeoutMs) {
    const std::wstring agent = wide(std::string("VintorFolderOrganizer/") + kVersion);
    const std::wstring named = wide(proxy);
    if (!proxy.empty())
      session_.reset(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, named.c_str(),
                                   WINHTTP_NO_PROXY_BYPASS, 0));
    else
      session_.reset(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_.h && proxy.empty())  // systems before 8.1 know only the configured proxy
      session_.reset(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0));
    if (session_.h) {
      DWORD none = 0;
      if (::WinHttpSetOption(session_.h, WINHTTP_OPTION_FAILED_CONNECTION_RETRIES, &none, sizeof none))
        retries_ = "off";
      else if (DWORD e = ::GetLastError(); e == ERROR_WINHTTP_INVALID_OPTION || e == ERROR_INVALID_PARAMETER)
        retries_ = "not offered";  // a Windows without them
      else
        retries_ = "left on (error " + std::to_string(e) + ")";
    }
  }

  Outcome<std::unique_ptr<Response>> send(const TransportRequest& req) override;

  HINTERNET session() const { return session_.h; }
  long timeoutMs() const { return timeoutMs_; }
  const std::string& retries() const { return retries_; }

 private:
  InternetHandle session_;
  long timeoutMs_;
  std::string retries_ = "no session";
};

class WinHttpResponse : public Response {
 public:
  WinHttpResponse(std::shared_ptr<WinHttpTransport> owner)
      : owner_(std::move(owner)), deadline_(Clock::now() + std::chrono::milliseconds(owner_->timeoutMs())) {}
  ~WinHttpResponse() override { close(); }

  Error start(const TransportRequest& req);
  // The connection and the request handle for the request's address.
  Error openRequest(const TransportRequest& req);

  int status() const override { return status_; }
  std::string header(std::string_view name) const override {
    for (const auto& [n, v] : heads_)
      if (sameIgnoringCase(n, name)) return v;
    return "";
  }
  std::size_t read(char* buf, std::size_t n) override;
  void close() override {
    request_.reset();
    connect_.reset();
  }

 private:
  // Sets every time-out of the request to what is left of the exchange;
  // false when nothing is left.
  bool limitWait() {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) return false;
    int ms = int(std::min<long long>(left, 0x7fffffff));
    // The wait for the answer's head has a time-out of its own.
    DWORD head = DWORD(ms);
    return ::WinHttpSetTimeouts(request_.h, ms, ms, ms, ms) &&
           ::WinHttpSetOption(request_.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof head);
  }
  // Sends `left` bytes of the body after the head.
  bool sendBody(ByteSource& body, std::int64_t left);
  // After a proxy's 407: whether it takes the user's logon, which is then
  // set for the request's next sending.
  bool logOnToProxy();
  int queryStatus() const;
  void readHead();

  std::shared_ptr<WinHttpTransport> owner_;
  Clock::time_point deadline_;
  InternetHandle connect_, request_;
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> heads_;
  bool ended_ = false;
};

Error WinHttpResponse::openRequest(const TransportRequest& req) {
  if (Error why = formingProblem(req); why.failed()) return why;
  Target t;
  std::string why;
  if (!crack(req.url, t, why)) return Error::of(why);
  if (!owner_->session()) return Error::of(kNoInternet);
  connect_.reset(::WinHttpConnect(owner_->session(), t.host.c_str(), t.port, 0));
  if (!connect_.h) return Error::of(kNoInternet);
  const std::wstring method = wide(req.method);
  request_.reset(::WinHttpOpenRequest(connect_.h, method.c_str(), t.pathAndQuery.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      WINHTTP_FLAG_ESCAPE_DISABLE | (t.secure ? WINHTTP_FLAG_SECURE : 0)));
  if (!request_.h) return Error::of(kNoInternet);
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(request_.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  return {};
}

Error WinHttpResponse::start(const TransportRequest& req) {
  if (Error e = openRequest(req); e.failed()) return e;
  const Error unreachable = Error::of(kNoInternet);
  std::wstring headers;
  for (const auto& [name, value] : req.headers) headers += wide(name) + L": " + wide(value) + L"\r\n";
  // A body of unknown length is read whole first and sent with its length:
  // WinHTTP has no chunked uploads of its own, and the program's uploads
  // all know their length anyway.
  ByteSource* body = req.body;
  std::int64_t length = req.body ? req.length : (req.method == "POST" ? 0 : -1);
  std::unique_ptr<MemorySource> held;
  if (body && length < 0) {
    std::string all;
    char piece[64 * 1024];
    while (std::size_t got = body->read(piece, sizeof piece)) all.append(piece, got);
    length = std::int64_t(all.size());
    held = std::make_unique<MemorySource>(std::move(all));
    body = held.get();
  }
  // A length above what one DWORD holds goes as a header of our own.
  const bool bigLength = length > std::int64_t(0xfffffffe);
  if (bigLength) headers += L"Content-Length: " + std::to_wstring(length) + L"\r\n";
  if (!headers.empty() &&
      !::WinHttpAddRequestHeaders(request_.h, headers.c_str(), DWORD(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return Error::of("invalid request headers");

  DWORD total = bigLength ? WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH : DWORD(std::max<std::int64_t>(length, 0));
  // A body held in memory goes with the head in the one call; a file's is
  // streamed after it.
  auto* inMemory = dynamic_cast<MemorySource*>(body);
  const bool oneCall = inMemory && !bigLength && std::int64_t(inMemory->rest().size()) == length;
  const std::string_view whole = oneCall ? inMemory->rest() : std::string_view{};
  void* optional = whole.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(whole.data());
  for (bool again = false;; again = true) {
    if (!limitWait() || !::WinHttpSendRequest(request_.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, optional,
                                              DWORD(whole.size()), total, 0))
      return unreachable;
    if (body && !oneCall && !sendBody(*body, length)) return unreachable;
    if (!limitWait() || !::WinHttpReceiveResponse(request_.h, nullptr)) return unreachable;
    // Once with the logon at most: a proxy that refuses it again has said no.
    // A streamed body that cannot start again leaves the refusal standing.
    if (again || queryStatus() != 407 || !logOnToProxy()) break;
    if (body && !oneCall && !body->rewind()) break;
  }
  readHead();
  return {};
}

bool WinHttpResponse::logOnToProxy() {
  DWORD offered = 0, first = 0, target = 0;
  if (!::WinHttpQueryAuthSchemes(request_.h, &offered, &first, &target) || target != WINHTTP_AUTH_TARGET_PROXY)
    return false;
  const DWORD scheme = (offered & WINHTTP_AUTH_SCHEME_NEGOTIATE) ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                       : (offered & WINHTTP_AUTH_SCHEME_NTLM)    ? WINHTTP_AUTH_SCHEME_NTLM
                                                                 : 0;
  if (scheme == 0) return false;  // a name and password, which only the user's network can give
  // The policy lets default credentials go to any host that asks; it is
  // lowered on this request only, once its proxy has asked.
  DWORD low = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
  return ::WinHttpSetOption(request_.h, WINHTTP_OPTION_AUTOLOGON_POLICY, &low, sizeof low) &&
         ::WinHttpSetCredentials(request_.h, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr, nullptr);
}

int WinHttpResponse::queryStatus() const {
  DWORD code = 0, size = sizeof code;
  if (!::WinHttpQueryHeaders(request_.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
    return 0;
  return int(code);
}

bool WinHttpResponse::sendBody(ByteSource& body, std::int64_t left) {
  std::vector<char> buf(std::size_t(std::min<std::int64_t>(left, 256 * 1024)));
  while (left > 0) {
    std::size_t got = body.read(buf.data(), std::size_t(std::min<std::int64_t>(left, std::int64_t(buf.size()))));
    // A body shorter than it said would leave the service waiting for the rest.
    if (got == 0) return false;
    for (std::size_t at = 0; at < got;) {
      DWORD wrote = 0;
      if (!limitWait() || !::WinHttpWriteData(request_.h, buf.data() + at, DWORD(got - at), &wrote) || wrote == 0)
        return false;
      at += wrote;
    }
    left -= std::int64_t(got);
  }
  return true;
}

void WinHttpResponse::readHead() {
  status_ = queryStatus();
  DWORD bytes = 0;
  ::WinHttpQueryHeaders(request_.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
  if (bytes == 0) return;
  std::wstring raw(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request_.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                             &bytes, WINHTTP_NO_HEADER_INDEX))
    return;
  raw.resize(bytes / sizeof(wchar_t));
  std::string text = narrow(raw);
  std::size_t at = text.find("\r\n");  // past the status line
  while (at != std::string::npos && at + 2 < text.size()) {
    std::size_t end = text.find("\r\n", at + 2);
    std::string line = text.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    at = end;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto trim = [](std::string s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
      return s;
    };
    heads_.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
}

std::size_t WinHttpResponse::read(char* buf, std::size_t n) {
  if (ended_ || !request_.h || n == 0) return 0;
  DWORD got = 0;
  if (!limitWait() || !::WinHttpReadData(request_.h, buf, DWORD(std::min<std::size_t>(n, 1u << 30)), &got) ||
      got == 0) {
    ended_ = true;
    return 0;
  }
  return got;
}

Outcome<std::unique_ptr<Response>> WinHttpTransport::send(const TransportRequest& req) {
  auto res = std::make_unique<WinHttpResponse>(shared_from_this());
  if (Error e = res->start(req); e.failed()) return e;
  return std::unique_ptr<Response>(std::move(res));
}

}  // namespace

std::string builtInRetries(const Transport& t) {
  auto* w = dynamic_cast<const WinHttpTransport*>(&t);
  return w ? w->retries() : "not WinHTTP";
}

std::shared_ptr<Transport> makeTransport(long timeoutMs) {
  // Every exchange has a limit.
  return std::make_shared<WinHttpTransport>(timeoutMs > 0 ? timeoutMs : 300000, "");
}

std::shared_ptr<Transport> makeTransportThrough(const std::string& hostPort, long timeoutMs) {
  return std::make_shared<WinHttpTransport>(timeoutMs > 0 ? timeoutMs : 300000, hostPort);
}

}  // namespace vintor
