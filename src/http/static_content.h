// Serving seekable content the way a standard static-file handler does:
// byte ranges (one or several), If-Modified-Since, If-None-Match, If-Range,
// If-Match and If-Unmodified-Since.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/server.h"

namespace vintor::http {

// Random-access content of a known size.
struct Content {
  std::uint64_t size = 0;
  // Reads up to n bytes at offset into buf; returns the bytes read (0 at the end
  // or on a failure).
  std::function<std::size_t(std::uint64_t offset, char* buf, std::size_t n)> readAt;
  // Set when the bytes are those of an open file: a whole answer or a single
  // range then goes from the file to the connection (Exchange::writeFile);
  // the parts of a multipart answer still come through readAt.
  std::shared_ptr<const platform::ReadFile> file;
};

Content memoryContent(std::string_view bytes);  // the bytes must outlive the answer
// The open file as content of its size at opening; it stays open while a
// copy of the Content lives.
Content fileContent(std::shared_ptr<const platform::ReadFile> file);

// Sends the content. `type` goes into Content-Type unless the handler set one;
// `modified` (Unix seconds) becomes Last-Modified and drives the date checks;
// an "ETag" answer header set by the handler drives the tag checks.
void serveContent(Exchange& ex, const Content& content, std::string_view type,
                  std::optional<std::int64_t> modified);

// For answers made anew on each request: true when the request's
// If-None-Match is "*" or names the "ETag" answer header the handler set
// (weak comparison), so that a GET is answered with 304.
bool tagNotModified(const Exchange& ex);

// True when an Accept-Encoding header value takes the coding (a name such as
// "gzip", matched without regard to case, or "*"), not at q=0.
bool acceptsEncoding(std::string_view header, std::string_view coding);

}  // namespace vintor::http
