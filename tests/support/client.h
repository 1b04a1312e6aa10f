// A small blocking HTTP/1.1 client for tests: one request per connection
// unless a Connection is kept, every byte under the test's control.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vintor::test {

struct Reply {
  int status = 0;  // 0: no answer (connection refused, closed, timed out)
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;
  std::string header(std::string_view name) const;  // first value; "" when absent
  bool has(std::string_view name) const;
  nlohmann::json json() const;  // throws when the body is not JSON
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sends one request to 127.0.0.1:port. "Host: 127.0.0.1:47322" is added unless
// the headers name a Host (an empty Host value sends no Host header at all).
// Content-Length is added for a non-empty body unless the headers give one.
Reply request(std::uint16_t port, std::string_view method, std::string_view target,
              const HeaderList& headers = {}, std::string_view body = {}, int timeoutMs = 30000);

// The access key the page carries in its <meta name="k">; "" when it has none.
std::string pageKey(const std::string& page);

// Raw bytes out, everything that comes back until the peer closes or the time runs out.
std::string rawExchange(std::uint16_t port, std::string_view bytes, int timeoutMs = 15000);

// Waits until 127.0.0.1:port can be bound, or is served by a live listener.
// An outgoing connection elsewhere on the machine may have been given the
// port as its ephemeral local port; its TIME_WAIT then keeps the port from
// being bound for up to a minute, which the program would take for another
// instance. False when the time runs out.
bool waitPortUsable(std::uint16_t port, int timeoutMs = 90000);

// A TCP connection to 127.0.0.1:port that sends nothing.
class IdleConnection {
 public:
  explicit IdleConnection(std::uint16_t port);
  ~IdleConnection();
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;
  bool connected() const;
  // Whether the peer closes it within the time.
  bool closedWithin(int ms);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A kept-alive connection for several requests in a row.
class Connection {
 public:
  explicit Connection(std::uint16_t port);
  ~Connection();
  Reply send(std::string_view method, std::string_view target, const HeaderList& headers = {},
             std::string_view body = {}, int timeoutMs = 30000);
  bool open() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vintor::test
