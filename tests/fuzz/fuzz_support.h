// What the fuzz targets share: an Exchange held in memory, a transport that
// answers from a script, and a private application folder per process.
// Header-only, used only by the targets in this folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/server.h"
#include "http/url.h"
#include "service/api.h"
#include "support/env.h"

namespace vintor::fuzz {

// Stops the run with a message when an expectation about the code under test
// fails; libFuzzer then keeps the input that did it.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz expectation failed: %s %.*s\n", what, int(std::min<std::size_t>(detail.size(), 400)),
               detail.data());
  std::abort();
}
#define FUZZ_EXPECT(cond, detail) \
  do {                            \
    if (!(cond)) ::vintor::fuzz::fail(#cond, (detail)); \
  } while (0)

// A request and its answer in memory, for handlers called directly.
class MemoryExchange final : public http::Exchange {
 public:
  MemoryExchange(std::string method, std::string target, std::vector<std::pair<std::string, std::string>> headers,
                 std::string body = {})
      : method_(std::move(method)), target_(std::move(target)), headers_(std::move(headers)), body_(std::move(body)) {
    path_ = http::detail::percentDecode(http::detail::targetPath(target_), false).value_or("");
    query_ = http::detail::parseQuery(http::detail::targetQuery(target_));
  }

  const std::string& method() const override { return method_; }
  const std::string& target() const override { return target_; }
  const std::string& path() const override { return path_; }
  std::string query(std::string_view name) const override {
    auto it = firstQuery(name);
    return it == query_.end() ? std::string() : it->second;
  }
  bool hasQuery(std::string_view name) const override { return firstQuery(name) != query_.end(); }
  std::string header(std::string_view name) const override {
    const std::string* v = find(headers_, name);
    return v ? *v : std::string();
  }
  bool hasHeader(std::string_view name) const override { return find(headers_, name) != nullptr; }
  std::vector<std::pair<std::string, std::string>> headers() const override { return headers_; }
  std::string readBody(std::size_t limit) override {
    std::string out = body_.substr(read_, limit);
    read_ += out.size();
    return out;
  }
  std::size_t readSome(char* buf, std::size_t n) override {
    std::size_t take = std::min(n, body_.size() - read_);
    std::memcpy(buf, body_.data() + read_, take);
    read_ += take;
    return take;
  }
  std::int64_t contentLength() const override { return static_cast<std::int64_t>(body_.size()); }
  void drop() override { answered_ = dropped = true; }

  void setHeader(std::string_view name, std::string_view value) override {
    for (auto& h : answerHeaders)
      if (same(h.first, name)) {
        h.second = value;
        return;
      }
    answerHeaders.emplace_back(name, value);
  }
  void removeHeader(std::string_view name) override {
    std::erase_if(answerHeaders, [&](const auto& h) { return same(h.first, name); });
  }
  std::string answerHeader(std::string_view name) const override {
    const std::string* v = find(answerHeaders, name);
    return v ? *v : std::string();
  }
  void send(int s, std::string_view body) override {
    if (answered_) return;
    answered_ = true;
    status = s;
    declared = body.size();
    if (method_ != "HEAD") answer.assign(body);
  }
  bool sendHead(int s, std::optional<std::uint64_t> length) override {
    if (answered_) return false;
    answered_ = true;
    status = s;
    declared = length;
    return true;
  }
  bool write(const char* data, std::size_t n) override {
    answer.append(data, n);
    return true;
  }
  bool answered() const override { return answered_; }

  int status = 0;
  std::optional<std::uint64_t> declared;
  std::string answer;
  std::vector<std::pair<std::string, std::string>> answerHeaders;
  bool dropped = false;

 private:
  std::vector<std::pair<std::string, std::string>>::const_iterator firstQuery(std::string_view name) const {
    return std::find_if(query_.begin(), query_.end(), [&](const auto& kv) { return kv.first == name; });
  }
  static bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  }
  static const std::string* find(const std::vector<std::pair<std::string, std::string>>& list, std::string_view name) {
    for (const auto& h : list)
      if (same(h.first, name)) return &h.second;
    return nullptr;
  }

  std::string method_, target_, path_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<std::pair<std::string, std::string>> query_;
  std::string body_;
  std::size_t read_ = 0;
  bool answered_ = false;
};

// One scripted answer of the service.
struct Scripted {
  int status = 200;
  std::string body;
  bool unreachable = false;  // no answer at all
};

// A stand-in for the service in fuzzing, where no real service could answer
// thousands of times a second: every request takes the next scripted answer;
// past the script every request finds the service unreachable.
class ScriptedTransport final : public Transport {
 public:
  explicit ScriptedTransport(std::vector<Scripted> script) : script_(std::move(script)) {}

  Outcome<std::unique_ptr<Response>> send(const TransportRequest& req) override {
    std::lock_guard<std::mutex> l(mu_);
    if (next_ >= script_.size() || script_[next_].unreachable) {
      ++next_;
      return Error::of(kNoInternet);
    }
    if (req.body) {  // taken whole, as a service would before answering
      char buf[4096];
      while (req.body->read(buf, sizeof buf) > 0) {
      }
    }
    return std::unique_ptr<Response>(std::make_unique<Answer>(script_[next_++]));
  }

 private:
  class Answer final : public Response {
   public:
    explicit Answer(Scripted s) : s_(std::move(s)) {}
    int status() const override { return s_.status; }
    std::string header(std::string_view name) const override {
      return name.size() == 12 && (name[0] == 'C' || name[0] == 'c') ? "application/json" : "";
    }
    std::size_t read(char* buf, std::size_t n) override {
      std::size_t take = std::min(n, s_.body.size() - at_);
      std::memcpy(buf, s_.body.data() + at_, take);
      at_ += take;
      return take;
    }
    void close() override {}

   private:
    Scripted s_;
    std::size_t at_ = 0;
  };

  std::mutex mu_;
  std::vector<Scripted> script_;
  std::size_t next_ = 0;
};

inline std::filesystem::path& made() {
  static std::filesystem::path p;
  return p;
}

// A private folder for the process's application data and protection key,
// made once and removed at exit.
inline const std::filesystem::path& privateHome() {
  static const std::filesystem::path dir = [] {
    std::random_device rd;
    auto d = std::filesystem::temp_directory_path() / ("vintor-fuzz-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(d);
    made() = d;
    test::setEnv("VINTOR_ORGANIZER_KEYFILE", (d / "token.key").string());
    test::setEnv("VINTOR_ORGANIZER_HOME", (d / "home").string());
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made(), ec);
    });
    return d;
  }();
  return dir;
}

}  // namespace vintor::fuzz
