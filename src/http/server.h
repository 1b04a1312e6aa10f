// The local HTTP/1.1 server: a listener, a thread per connection with
// keep-alive, a 10 s limit for a request's line and headers, a limit for a
// connection idle between requests, bodies read only as far as the handler
// asks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/outcome.h"

namespace vintor::platform {
class ReadFile;
}

namespace vintor::http {

// One request and its answer on a connection. Handlers run on the
// connection's thread and may block for as long as they need.
class Exchange {
 public:
  virtual ~Exchange() = default;

  // ---- the request ----
  virtual const std::string& method() const = 0;
  virtual const std::string& target() const = 0;  // as sent
  virtual const std::string& path() const = 0;    // percent escapes undone, nothing else
  // First value of a query parameter, decoded ("+" is a space); "" when absent.
  virtual std::string query(std::string_view name) const = 0;
  virtual bool hasQuery(std::string_view name) const = 0;
  // First value of a request header (name matched without regard to case); "" when absent.
  virtual std::string header(std::string_view name) const = 0;
  virtual bool hasHeader(std::string_view name) const = 0;
  // Every request header as sent, in order (for tools that record requests);
  // an Exchange that keeps no list gives none.
  virtual std::vector<std::pair<std::string, std::string>> headers() const { return {}; }
  // A number that tells the exchange's connection from the process's other
  // connections (for tools that record how requests arrived); 0 when unknown.
  virtual std::uint64_t connection() const { return 0; }
  // Reads the body, at most `limit` bytes; whatever lies beyond stays unread
  // (the connection is then closed after the answer rather than reused).
  virtual std::string readBody(std::size_t limit) = 0;
  // Streaming form: up to n body bytes into buf, 0 at the end of the body or
  // on a break. For tools that take bodies of any size.
  virtual std::size_t readSome(char* buf, std::size_t n) = 0;
  // The declared Content-Length; -1 when none (chunked or no body).
  virtual std::int64_t contentLength() const = 0;
  // Closes the connection at once without an answer (fault injection in tools).
  virtual void drop() = 0;
  // Whether the request comes from a process of another user of this
  // computer. False when that cannot be told, and for exchanges that are
  // not on a socket.
  virtual bool fromOtherUser() { return false; }

  // ---- the answer ----
  // Sets (replaces) an answer header.
  virtual void setHeader(std::string_view name, std::string_view value) = 0;
  virtual void removeHeader(std::string_view name) = 0;
  virtual std::string answerHeader(std::string_view name) const = 0;
  // Whole answer with a known body; sets Content-Length.
  virtual void send(int status, std::string_view body) = 0;
  // The same answer as send(status, *body), for a text that is sent again
  // and again while it stays the same (the snapshot, polled by every open
  // page). The server's own connections copy a large one once into a file
  // in memory and hand that file to the socket, rather than copying the
  // text into the socket on every send.
  virtual void sendShared(int status, const std::shared_ptr<const std::string>& body) { send(status, *body); }
  // Streamed answer: head first (Content-Length when given, else the body
  // runs to the connection's close), then write() pieces. write() returns false
  // once the peer has gone; the caller then stops.
  virtual bool sendHead(int status, std::optional<std::uint64_t> length) = 0;
  virtual bool write(const char* data, std::size_t n) = 0;
  // The next `length` body bytes from an open file at `offset`, with the
  // outcome write() would give. The server's own connections hand the file
  // to the socket so that the bytes never pass through our memory; the
  // default reads it and writes it in pieces.
  virtual bool writeFile(const platform::ReadFile& file, std::uint64_t offset, std::uint64_t length);
  virtual bool answered() const = 0;
};

using Handler = std::function<void(Exchange&)>;

struct Options {
  int headerTimeoutMs = 10000;  // request line and headers; 0: no limit
  // A kept-alive connection that sends nothing for this long between
  // requests is closed; 0: no limit.
  int idleTimeoutMs = 60000;
  // Connections served at once. When all are taken, a new connection takes
  // the place of the one that has waited idle the longest; with none idle it
  // is closed as soon as it is accepted, so a flood of connections can
  // neither use up the process's descriptors nor keep the page out.
  int maxConnections = 512;
  // Acknowledge what each read took at once rather than with the answer:
  // for tools whose clients write a request in pieces (Wine's WinHTTP sends
  // head and body apart) and would otherwise wait for a delayed
  // acknowledgement before the second piece.
  bool quickAck = false;
};

// A bound, listening TCP socket.
class Listener {
 public:
  // Binds host:port (port 0: any free port) and listens.
  static Outcome<std::unique_ptr<Listener>> open(const std::string& host, std::uint16_t port);
  virtual ~Listener() = default;
  virtual std::uint16_t port() const = 0;
  // Accepts connections and serves each on a thread of its own. A failing
  // accept is tried again after a short pause, so this returns only once
  // stop() was called (success); the failure is kept for a listener that
  // cannot go on.
  virtual Error serve(Handler handler, Options opt = {}) = 0;
  virtual void stop() = 0;
};

// Plain refusal: status, text/plain, nosniff, no Content-Length of the
// handler's, body the message and a line feed.
void plainError(Exchange& ex, int status, std::string_view msg);

// HTTP date (RFC 7231 IMF-fixdate) of whole Unix seconds, and its parse (nullopt when invalid).
std::string httpDate(std::int64_t unixSeconds);
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace vintor::http
