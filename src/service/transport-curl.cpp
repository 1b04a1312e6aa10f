// The transport under API on Linux: libcurl.
//
// Each exchange runs its easy handle in a multi handle on the calling thread.
// send() pumps it until the head of the answer is in; Response::read pumps it
// on until the body has delivered bytes into the caller's buffer, pausing the
// transfer while a delivered piece waits to be read. So a body of any size
// passes through without being held, and an upload is pulled from its
// ByteSource as the connection takes it.
//
// Connections are kept in the multi handle's cache; the (multi, easy) pairs
// live in a locked free-list that all threads share, so a later exchange from
// any thread reuses an idle connection. DNS answers and TLS sessions are
// shared between the pairs through one share handle.

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "service/api.h"
#include "base/text.h"

namespace vintor {

namespace {

using Clock = std::chrono::steady_clock;

// Idle pairs kept for reuse; beyond this an idle pair is closed.
constexpr std::size_t kMaxIdle = 16;
// curl keeps the limit itself; this only guards against a stuck pump.
constexpr auto kBackstopSlack = std::chrono::seconds(2);

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Failures of forming the request keep curl's own words; everything else
// means the service could not be reached. (An unsupported protocol is not
// among them: curl also reports a garbled answer that way. The scheme is
// checked before sending instead.)
bool isFormingFailure(CURLcode code) {
  return code == CURLE_URL_MALFORMAT || code == CURLE_NOT_BUILT_IN ||
         code == CURLE_BAD_FUNCTION_ARGUMENT;
}

bool isWebScheme(const char* scheme) {
  return scheme && (sameIgnoringCase(scheme, "http") || sameIgnoringCase(scheme, "https"));
}

// DNS answers and TLS sessions shared by all pairs of one pool.
class Share {
 public:
  Share() : handle_(curl_share_init()) {
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() { curl_share_cleanup(handle_); }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  CURLSH* handle() const { return handle_; }

 private:
  static std::mutex& of(void* user, curl_lock_data data) {
    auto* self = static_cast<Share*>(user);
    return self->locks_[std::size_t(data) % self->locks_.size()];
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) { of(user, data).lock(); }
  static void unlock(CURL*, curl_lock_data data, void* user) { of(user, data).unlock(); }

  CURLSH* handle_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// An easy handle with the multi handle that runs it and keeps its connections.
struct Pair {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

class CurlTransport;

class CurlResponse : public Response {
 public:
  CurlResponse(std::shared_ptr<CurlTransport> owner, Pair pair, long timeoutMs);
  ~CurlResponse() override { close(); }

  // Sets the handle up and runs it until the head is in; false with err set otherwise.
  Error start(const TransportRequest& req);

  int status() const override { return status_; }
  std::string header(std::string_view name) const override;
  std::size_t read(char* buf, std::size_t n) override;
  void close() override;

 private:
  static std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t onBody(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t onUpload(char* data, std::size_t size, std::size_t n, void* self);
  static int onRequest(void* self, char*, char*, int, int);

  Error form(const TransportRequest& req);
  Error formURL(const std::string& url);
  void formHeaders(const TransportRequest& req);
  void formMethod(const TransportRequest& req);
  void headerLine(std::string_view line);
  std::size_t body(const char* data, std::size_t len);
  std::size_t upload(char* data, std::size_t len);
  std::size_t takePending(char* buf, std::size_t n);
  template <class Ready>
  void pumpUntil(Ready ready);
  void finish(CURLcode code);

  std::shared_ptr<CurlTransport> owner_;
  Pair pair_;
  long timeoutMs_;
  Clock::time_point backstop_;
  bool attached_ = false;
  bool closed_ = false;

  CURLU* url_ = nullptr;
  curl_slist* headers_ = nullptr;

  ByteSource* source_ = nullptr;  // the caller keeps it alive until close()
  std::int64_t uploadLeft_ = -1;  // -1: length not declared
  bool once_ = false;             // the method may change something at the service
  int attempts_ = 0;

  int status_ = 0;
  bool headDone_ = false;
  std::vector<std::pair<std::string, std::string>> heads_;

  // A delivered piece that did not fit the caller's buffer (at most one
  // write of curl's); while it waits, further writes pause the transfer.
  std::string pending_;
  std::size_t pendingAt_ = 0;
  char* dest_ = nullptr;
  std::size_t destCap_ = 0, destLen_ = 0;
  bool paused_ = false;

  bool done_ = false;
  CURLcode result_ = CURLE_OK;
};

class CurlTransport : public Transport, public std::enable_shared_from_this<CurlTransport> {
 public:
  explicit CurlTransport(long timeoutMs) : timeoutMs_(timeoutMs) {}
  ~CurlTransport() override {
    for (Pair& p : idle_) destroy(p);
  }

  Outcome<std::unique_ptr<Response>> send(const TransportRequest& req) override {
    Pair pair = take();
    if (!pair.easy || !pair.multi) {
      give(pair);
      return Error::of(kNoInternet);
    }
    auto res = std::make_unique<CurlResponse>(shared_from_this(), pair, timeoutMs_);
    if (Error e = res->start(req); e.failed()) return e;
    return std::unique_ptr<Response>(std::move(res));
  }

  CURLSH* share() const { return share_.handle(); }

  Pair take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        Pair p = idle_.back();
        idle_.pop_back();
        return p;
      }
    }
    return Pair{curl_multi_init(), curl_easy_init()};
  }

  void give(Pair p) {
    {
      std::lock_guard lock(mu_);
      if (p.multi && p.easy && idle_.size() < kMaxIdle) {
        idle_.push_back(p);
        return;
      }
    }
    destroy(p);
  }

 private:
  static void destroy(Pair& p) {
    if (p.easy) curl_easy_cleanup(p.easy);
    if (p.multi) curl_multi_cleanup(p.multi);
    p = Pair{};
  }

  long timeoutMs_;
  Share share_;  // outlives the pairs, which the destructor cleans up first
  std::mutex mu_;
  std::vector<Pair> idle_;
};

CurlResponse::CurlResponse(std::shared_ptr<CurlTransport> owner, Pair pair, long timeoutMs)
    : owner_(std::move(owner)), pair_(pair), timeoutMs_(timeoutMs) {}

Error CurlResponse::formURL(const std::string& url) {
  url_ = curl_url();
  if (!url_) return Error::of(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  // No scheme is guessed: a server without "http://" or "https://" is not a URL.
  if (CURLUcode rc = curl_url_set(url_, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return Error::of(curl_url_strerror(rc));
  char* scheme = nullptr;
  curl_url_get(url_, CURLUPART_SCHEME, &scheme, 0);
  bool web = isWebScheme(scheme);
  curl_free(scheme);
  if (!web) return Error::of(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
  return {};
}

void CurlResponse::formHeaders(const TransportRequest& req) {
  bool hasType = false;
  for (const auto& [name, value] : req.headers) {
    headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
    hasType = hasType || sameIgnoringCase(name, "Content-Type");
  }
  // Uploads start at once instead of waiting for a "100 Continue".
  headers_ = curl_slist_append(headers_, "Expect:");
  // A POST without a type of its own is not a form.
  if (req.method == "POST" && !hasType) headers_ = curl_slist_append(headers_, "Content-Type:");
}

Error CurlResponse::form(const TransportRequest& req) {
  if (Error why = formingProblem(req); why.failed()) return why;
  if (Error e = formURL(req.url); e.failed()) return e;
  formHeaders(req);
  CURL* e = pair_.easy;
  curl_easy_reset(e);
  curl_easy_setopt(e, CURLOPT_CURLU, url_);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs_);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SHARE, owner_->share());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlResponse::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlResponse::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);
  // The proxy is the one of the environment, as for other programs here
  // (https_proxy, no_proxy and the like, which curl reads itself). A
  // tunnel's own head is the proxy's, not the service's answer: only the
  // answer that came through it is read as the head.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // curl resends a request whose kept connection died before any answer.
  // That is harmless for a read, but a POST may already have filed a file
  // or undone a run, so one of those goes out once at most.
  once_ = !(req.method == "GET" || req.method == "HEAD" || req.method == "PUT" ||
            req.method == "DELETE" || req.method == "OPTIONS");
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &CurlResponse::onRequest);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
  formMethod(req);
  return {};
}

void CurlResponse::formMethod(const TransportRequest& req) {
  CURL* e = pair_.easy;
  source_ = req.body;
  uploadLeft_ = req.body ? req.length : -1;
  if (req.body) {
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &CurlResponse::onUpload);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
  }
  const curl_off_t length = req.length >= 0 ? curl_off_t(req.length) : -1;
  if (req.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (req.body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, length);  // -1: chunked
    } else {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
    }
  } else if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.body) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, length);  // -1: chunked
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (req.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
}

Error CurlResponse::start(const TransportRequest& req) {
  if (Error e = form(req); e.failed()) return e;
  backstop_ = Clock::now() + std::chrono::milliseconds(timeoutMs_) + kBackstopSlack;
  if (curl_multi_add_handle(pair_.multi, pair_.easy) != CURLM_OK) return Error::of(kNoInternet);
  attached_ = true;
  pumpUntil([this] { return headDone_; });
  if (headDone_) return {};
  // A proxy that refused to open the tunnel without a login.
  long tunnel = 0;
  if (done_ && curl_easy_getinfo(pair_.easy, CURLINFO_HTTP_CONNECTCODE, &tunnel) == CURLE_OK && tunnel == 407)
    return Error::of(kProxyLogin);
  // Also a head cut off before its end: curl may call that a complete transfer.
  return Error::of(done_ && isFormingFailure(result_) ? curl_easy_strerror(result_) : kNoInternet);
}

template <class Ready>
void CurlResponse::pumpUntil(Ready ready) {
  while (!done_) {
    int running = 0;
    if (curl_multi_perform(pair_.multi, &running) != CURLM_OK) {
      finish(CURLE_RECV_ERROR);
      return;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(pair_.multi, &queued))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == pair_.easy) finish(msg->data.result);
    if (done_ || ready()) return;
    auto now = Clock::now();
    if (now >= backstop_) {
      finish(CURLE_OPERATION_TIMEDOUT);
      return;
    }
    // curl shortens the wait to its own next timer.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(backstop_ - now).count();
    curl_multi_poll(pair_.multi, nullptr, 0, int(std::min<long long>(left, 1000)), nullptr);
  }
}

void CurlResponse::finish(CURLcode code) {
  if (done_) return;
  done_ = true;
  result_ = code;
}

std::size_t CurlResponse::read(char* buf, std::size_t n) {
  if (closed_ || n == 0) return 0;
  if (pendingAt_ < pending_.size()) return takePending(buf, n);
  if (done_) return 0;
  dest_ = buf;
  destCap_ = n;
  destLen_ = 0;
  if (paused_) {
    paused_ = false;
    // May deliver the held-back piece at once, into dest_.
    if (curl_easy_pause(pair_.easy, CURLPAUSE_CONT) != CURLE_OK) finish(CURLE_RECV_ERROR);
  }
  pumpUntil([this] { return destLen_ > 0 || paused_; });
  std::size_t got = destLen_;
  dest_ = nullptr;
  destCap_ = destLen_ = 0;
  if (got == 0 && pendingAt_ < pending_.size()) return takePending(buf, n);
  return got;
}

std::size_t CurlResponse::takePending(char* buf, std::size_t n) {
  std::size_t got = std::min(n, pending_.size() - pendingAt_);
  std::memcpy(buf, pending_.data() + pendingAt_, got);
  pendingAt_ += got;
  if (pendingAt_ == pending_.size()) {
    pending_.clear();
    pendingAt_ = 0;
  }
  return got;
}

std::string CurlResponse::header(std::string_view name) const {
  for (const auto& [n, v] : heads_)
    if (sameIgnoringCase(n, name)) return v;
  return "";
}

void CurlResponse::close() {
  if (closed_) return;
  closed_ = true;
  // Removing a transfer that has not ended closes its connection, so only a
  // body read to its end leaves a connection for reuse.
  if (attached_) curl_multi_remove_handle(pair_.multi, pair_.easy);
  attached_ = false;
  if (pair_.easy) curl_easy_reset(pair_.easy);
  if (headers_) curl_slist_free_all(headers_);
  headers_ = nullptr;
  if (url_) curl_url_cleanup(url_);
  url_ = nullptr;
  source_ = nullptr;
  pending_.clear();
  pending_.shrink_to_fit();
  pendingAt_ = 0;
  owner_->give(pair_);
  pair_ = Pair{};
}

std::size_t CurlResponse::onHeader(char* data, std::size_t size, std::size_t n, void* self) {
  static_cast<CurlResponse*>(self)->headerLine(std::string_view(data, size * n));
  return size * n;
}

void CurlResponse::headerLine(std::string_view line) {
  if (headDone_) return;  // trailers
  if (line.substr(0, 5) == "HTTP/") {
    // A new head begins (after an interim 1xx one): only the last one counts.
    heads_.clear();
    status_ = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos)
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        status_ = status_ * 10 + (line[i] - '0');
    return;
  }
  std::string_view text = trim(line);
  if (text.empty()) {
    if (status_ >= 200 || status_ == 101) headDone_ = true;
    return;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !heads_.empty()) {
    heads_.back().second += " " + std::string(text);
    return;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return;
  heads_.emplace_back(std::string(trim(text.substr(0, colon))), std::string(trim(text.substr(colon + 1))));
}

std::size_t CurlResponse::onBody(char* data, std::size_t size, std::size_t n, void* self) {
  return static_cast<CurlResponse*>(self)->body(data, size * n);
}

std::size_t CurlResponse::body(const char* data, std::size_t len) {
  headDone_ = true;
  if (pendingAt_ < pending_.size()) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;  // curl keeps this piece and offers it again
  }
  std::size_t give = 0;
  if (dest_) {
    give = std::min(len, destCap_ - destLen_);
    std::memcpy(dest_ + destLen_, data, give);
    destLen_ += give;
  }
  pending_.assign(data + give, len - give);
  pendingAt_ = 0;
  return len;
}

int CurlResponse::onRequest(void* self, char*, char*, int, int) {
  auto* r = static_cast<CurlResponse*>(self);
  ++r->attempts_;
  return r->once_ && r->attempts_ > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

std::size_t CurlResponse::onUpload(char* data, std::size_t size, std::size_t n, void* self) {
  return static_cast<CurlResponse*>(self)->upload(data, size * n);
}

std::size_t CurlResponse::upload(char* data, std::size_t len) {
  if (!source_ || uploadLeft_ == 0) return 0;
  if (uploadLeft_ > 0) len = std::min<std::size_t>(len, std::size_t(uploadLeft_));
  std::size_t got = source_->read(data, len);
  if (uploadLeft_ > 0) {
    // A body shorter than it said would leave the service waiting for the rest.
    if (got == 0) return CURL_READFUNC_ABORT;
    uploadLeft_ -= std::int64_t(got);
  }
  return got;
}

}  // namespace

std::shared_ptr<Transport> makeTransport(long timeoutMs) {
  initCurl();
  // Every exchange has a limit; curl would read 0 as "none".
  return std::make_shared<CurlTransport>(timeoutMs > 0 ? timeoutMs : 300000);
}

}  // namespace vintor
