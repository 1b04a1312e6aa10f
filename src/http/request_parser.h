// The request parser of the server: Beast's HTTP/1.1 grammar with our own
// storage. Header fields are kept as plain strings (Beast's own field store
// refuses values above 64 KiB by throwing, and we accept headers up to the
// header limit); body bytes go straight into whatever buffer the reader
// offers, so nothing is read ahead of what was asked.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

namespace vintor::http::detail {

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  std::string method, target;
  int version = 11;
  std::vector<std::pair<std::string, std::string>> fields;  // in order, as sent

  // The reader's buffer for the next body bytes; cleared by the reader after use.
  void offer(char* buf, std::size_t n) {
    dst_ = buf;
    room_ = n;
  }
  std::size_t room() const { return room_; }

  const std::string* field(std::string_view name) const {
    for (const auto& f : fields)
      if (boost::beast::iequals(f.first, string_view(name.data(), name.size()))) return &f.second;
    return nullptr;
  }

 private:
  void on_request_impl(boost::beast::http::verb, string_view m, string_view t, int v, error_code& ec) override {
    // Only the origin form names a path of ours; anything else ("*", a full
    // URL, an escaped "%2F...") would otherwise be taken apart as a path.
    if (t.empty() || t.front() != '/') ec = boost::beast::http::error::bad_target;
    method.assign(m.data(), m.size());
    target.assign(t.data(), t.size());
    version = v;
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field f, string_view name, string_view value, error_code& ec) override {
    // A second Host makes the request ambiguous: the guard checks one value
    // while something else might act on the other.
    if (f == boost::beast::http::field::host && hostSeen_++) ec = boost::beast::http::error::bad_field;
    fields.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code& ec) override { return take(body, ec); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override { return take(body, ec); }
  void on_finish_impl(error_code&) override {}

  // Copies what fits; the parser keeps the rest for the next offer.
  std::size_t take(string_view body, error_code& ec) {
    std::size_t n = std::min(room_, body.size());
    if (n > 0) std::memcpy(dst_, body.data(), n);
    dst_ += n;
    room_ -= n;
    if (n < body.size()) ec = boost::beast::http::error::need_buffer;
    return n;
  }

  char* dst_ = nullptr;
  std::size_t room_ = 0;
  int hostSeen_ = 0;
};

}  // namespace vintor::http::detail
