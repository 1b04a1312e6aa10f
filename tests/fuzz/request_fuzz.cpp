// The request parser of the server, fed the input in pieces as a socket
// would deliver it, then the target's path and query decoding.
#include <cstddef>
#include <cstdint>

#include <boost/asio/buffer.hpp>

#include "fuzz/fuzz_support.h"
#include "http/request_parser.h"

using vintor::http::detail::RequestParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the piece size, so requests split at every place are tried.
  std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  while (!input.empty()) {
    RequestParser p;
    p.header_limit(1 << 20);
    p.body_limit(boost::none);
    char body[512];
    std::string seen;
    boost::beast::error_code ec;
    std::size_t at = 0;
    std::string pending;
    // Feeds what has arrived; the parser keeps nothing, so unparsed bytes wait.
    while (!p.is_done()) {
      if (at < input.size()) {
        pending.append(input.substr(at, piece));
        at = std::min(input.size(), at + piece);
      } else if (pending.empty()) {
        break;
      }
      p.offer(body, sizeof body);
      std::size_t used = p.put(boost::asio::buffer(pending), ec);
      std::size_t took = sizeof body - p.room();
      seen.append(body, took);
      pending.erase(0, used);
      if (ec == boost::beast::http::error::need_more) {
        if (at >= input.size()) {
          p.put_eof(ec);
          break;
        }
        ec = {};
        continue;
      }
      if (ec == boost::beast::http::error::need_buffer) {
        ec = {};
        continue;
      }
      if (ec) break;
      if (used == 0 && took == 0 && at >= input.size()) break;
    }
    if (p.is_header_done()) {
      auto path = vintor::http::detail::percentDecode(vintor::http::detail::targetPath(p.target), false);
      auto query = vintor::http::detail::parseQuery(vintor::http::detail::targetQuery(p.target));
      (void)path;
      (void)query;
      (void)p.field("Host");
      (void)p.keep_alive();
      if (auto n = p.content_length(); n && p.is_done()) FUZZ_EXPECT(seen.size() == *n, p.target);
    }
    if (ec || !p.is_done()) break;
    // The next request of a kept-alive connection starts with what is left.
    input.remove_prefix(at - pending.size());
  }
  return 0;
}
