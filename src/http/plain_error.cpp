#include "http/server.h"

namespace vintor::http {

void plainError(Exchange& ex, int status, std::string_view msg) {
  // Whatever the handler prepared for its content no longer describes this body.
  ex.removeHeader("Content-Length");
  ex.removeHeader("ETag");
  ex.removeHeader("Last-Modified");
  ex.setHeader("Content-Type", "text/plain; charset=utf-8");
  ex.setHeader("X-Content-Type-Options", "nosniff");
  std::string body(msg);
  body.push_back('\n');
  ex.send(status, body);
}

}  // namespace vintor::http
