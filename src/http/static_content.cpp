// Seekable content with the behaviour clients expect of a static-file
// handler: validators and conditional requests first, then byte ranges, then
// the bytes: an open file handed to the connection, anything else (and the
// parts of a multipart answer) streamed through a fixed buffer.
#include "http/static_content.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "base/text.h"
#include "platform/file.h"

namespace vintor::http {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

enum class Cond { none, yes, no };

struct Range {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::string contentRange(std::uint64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
  }
};

// One entity tag from the front of s (W/ prefix allowed); "" when s does not
// start with one. rest gets what follows it.
std::string_view scanTag(std::string_view s, std::string_view& rest) {
  s = trimBlanks(s);
  std::size_t start = s.substr(0, 2) == "W/" ? 2 : 0;
  if (s.size() <= start || s[start] != '"') return {};
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      rest = s.substr(i + 1);
      return s.substr(0, i + 1);
    }
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80)) return {};
  }
  return {};
}

bool strongMatch(std::string_view a, std::string_view b) { return !a.empty() && a == b && a.front() == '"'; }

bool weakMatch(std::string_view a, std::string_view b) {
  if (a.substr(0, 2) == "W/") a.remove_prefix(2);
  if (b.substr(0, 2) == "W/") b.remove_prefix(2);
  return a == b;
}

// Walks a list of tags ("*" or tags separated by commas); match decides per tag.
template <class Match>
Cond tagList(std::string_view list, Cond onStar, Cond onMatch, Match match) {
  for (;;) {
    list = trimBlanks(list);
    if (list.empty()) break;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return onStar;
    std::string_view rest;
    auto tag = scanTag(list, rest);
    if (tag.empty()) break;
    if (match(tag)) return onMatch;
    list = rest;
  }
  return onMatch == Cond::yes ? Cond::no : Cond::yes;
}

bool getOrHead(const Exchange& ex) { return ex.method() == "GET" || ex.method() == "HEAD"; }

Cond ifMatch(const Exchange& ex) {
  auto h = ex.header("If-Match");
  if (h.empty()) return Cond::none;
  auto etag = ex.answerHeader("ETag");
  return tagList(h, Cond::yes, Cond::yes, [&](auto t) { return strongMatch(t, etag); });
}

Cond ifNoneMatch(const Exchange& ex) {
  auto h = ex.header("If-None-Match");
  if (h.empty()) return Cond::none;
  auto etag = ex.answerHeader("ETag");
  return tagList(h, Cond::no, Cond::no, [&](auto t) { return weakMatch(t, etag); });
}

Cond ifUnmodifiedSince(const Exchange& ex, std::optional<std::int64_t> modified) {
  auto h = ex.header("If-Unmodified-Since");
  if (h.empty() || !modified) return Cond::none;
  auto t = parseHttpDate(h);
  if (!t) return Cond::none;
  return *modified <= *t ? Cond::yes : Cond::no;
}

Cond ifModifiedSince(const Exchange& ex, std::optional<std::int64_t> modified) {
  if (!getOrHead(ex)) return Cond::none;
  auto h = ex.header("If-Modified-Since");
  if (h.empty() || !modified) return Cond::none;
  auto t = parseHttpDate(h);
  if (!t) return Cond::none;
  return *modified <= *t ? Cond::no : Cond::yes;
}

// Whether a Range may be honoured: If-Range names the current tag (strongly)
// or exactly the current modification time.
Cond ifRange(const Exchange& ex, std::optional<std::int64_t> modified) {
  if (!getOrHead(ex)) return Cond::none;
  auto h = ex.header("If-Range");
  if (h.empty()) return Cond::none;
  std::string_view rest;
  auto tag = scanTag(h, rest);
  if (!tag.empty()) return strongMatch(tag, ex.answerHeader("ETag")) ? Cond::yes : Cond::no;
  if (!modified) return Cond::no;
  auto t = parseHttpDate(h);
  return t && *t == *modified ? Cond::yes : Cond::no;
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

enum class RangeError { none, invalid, noOverlap };

// Parses "bytes=a-b, -n, a-" against the size. Ranges that start past the
// end, and suffixes that take no byte ("-0", or any on empty content), are
// dropped; if nothing is left the whole request fails to overlap.
RangeError parseRanges(std::string_view header, std::uint64_t size, std::vector<Range>& out) {
  constexpr std::string_view prefix = "bytes=";
  if (header.substr(0, prefix.size()) != prefix) return RangeError::invalid;
  std::string_view list = header.substr(prefix.size());
  bool noOverlap = false;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view part = trimBlanks(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (part.empty()) continue;
    auto dash = part.find('-');
    if (dash == std::string_view::npos) return RangeError::invalid;
    std::string_view first = trimBlanks(part.substr(0, dash)), last = trimBlanks(part.substr(dash + 1));
    Range r;
    if (first.empty()) {
      auto n = number(last);  // suffix: the final n bytes
      if (!n) return RangeError::invalid;
      if (*n == 0 || size == 0) {
        noOverlap = true;
        continue;
      }
      if (*n > size) *n = size;
      r.start = size - *n;
      r.length = size - r.start;
    } else {
      auto a = number(first);
      if (!a) return RangeError::invalid;
      if (*a >= size) {
        noOverlap = true;
        continue;
      }
      r.start = *a;
      if (last.empty()) {
        r.length = size - r.start;
      } else {
        auto b = number(last);
        if (!b || *a > *b) return RangeError::invalid;
        if (*b >= size) *b = size - 1;
        r.length = *b - r.start + 1;
      }
    }
    out.push_back(r);
  }
  if (noOverlap && out.empty()) return RangeError::noOverlap;
  return RangeError::none;
}

std::string boundary() {
  std::random_device rd;
  std::string raw;
  for (int i = 0; i < 30; ++i) raw += static_cast<char>(rd() & 0xff);
  return hexLower(raw);
}

// Copies [start, start+length) of the content to the answer; false when the
// content or the peer fails.
bool copy(Exchange& ex, const Content& content, std::uint64_t start, std::uint64_t length) {
  std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, std::max<std::uint64_t>(length, 1))));
  while (length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buf.size()));
    std::size_t got = content.readAt ? content.readAt(start, buf.data(), want) : 0;
    if (got == 0) return false;  // the content shrank or failed; the connection closes short
    if (!ex.write(buf.data(), got)) return false;
    start += got;
    length -= got;
  }
  return true;
}

void notModified(Exchange& ex) {
  ex.removeHeader("Content-Type");
  ex.removeHeader("Content-Length");
  // With a tag the date says nothing more, and a stale date could mislead.
  if (!ex.answerHeader("ETag").empty()) ex.removeHeader("Last-Modified");
  ex.send(304, {});
}

// The conditional checks; true when they already answered.
bool answeredByPreconditions(Exchange& ex, std::optional<std::int64_t> modified) {
  Cond c = ifMatch(ex);
  if (c == Cond::none) c = ifUnmodifiedSince(ex, modified);
  if (c == Cond::no) {
    ex.send(412, {});
    return true;
  }
  switch (ifNoneMatch(ex)) {
    case Cond::no:
      if (getOrHead(ex)) {
        notModified(ex);
      } else {
        ex.send(412, {});
      }
      return true;
    case Cond::none:
      if (ifModifiedSince(ex, modified) == Cond::no) {
        notModified(ex);
        return true;
      }
      break;
    case Cond::yes:
      break;
  }
  return false;
}

void serveMultipart(Exchange& ex, const Content& content, const std::vector<Range>& ranges,
                    std::string_view type) {
  std::string b = boundary();
  std::vector<std::string> heads;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    std::string h = (i ? "\r\n--" : "--") + b + "\r\n";
    h += "Content-Range: " + ranges[i].contentRange(content.size) + "\r\n";
    if (!type.empty()) h += "Content-Type: " + std::string(type) + "\r\n";
    h += "\r\n";
    total += h.size() + ranges[i].length;
    heads.push_back(std::move(h));
  }
  std::string tail = "\r\n--" + b + "--\r\n";
  total += tail.size();
  ex.setHeader("Content-Type", "multipart/byteranges; boundary=" + b);
  if (!ex.sendHead(206, total) || ex.method() == "HEAD") return;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (!ex.write(heads[i].data(), heads[i].size())) return;
    if (!copy(ex, content, ranges[i].start, ranges[i].length)) return;
  }
  ex.write(tail.data(), tail.size());
}

}  // namespace

Content memoryContent(std::string_view bytes) {
  Content c;
  c.size = bytes.size();
  c.readAt = [bytes](std::uint64_t offset, char* buf, std::size_t n) -> std::size_t {
    if (offset >= bytes.size()) return 0;
    std::size_t take = std::min<std::size_t>(n, bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(buf, bytes.data() + offset, take);
    return take;
  };
  return c;
}

Content fileContent(std::shared_ptr<const platform::ReadFile> file) {
  Content c;
  if (!file) return c;
  c.size = file->size();
  c.readAt = [file](std::uint64_t offset, char* buf, std::size_t n) {
    std::size_t got = 0;
    return file->readAt(offset, buf, n, got).failed() ? std::size_t(0) : got;
  };
  c.file = std::move(file);
  return c;
}

bool tagNotModified(const Exchange& ex) { return ifNoneMatch(ex) == Cond::no; }

void serveContent(Exchange& ex, const Content& content, std::string_view type,
                  std::optional<std::int64_t> modified) {
  if (modified && *modified == 0) modified.reset();  // the epoch stands for "not known"
  if (modified) ex.setHeader("Last-Modified", httpDate(*modified));
  if (answeredByPreconditions(ex, modified)) return;

  std::string rangeHeader = ex.header("Range");
  if (!rangeHeader.empty() && ifRange(ex, modified) == Cond::no) rangeHeader.clear();

  if (ex.answerHeader("Content-Type").empty() && !type.empty()) ex.setHeader("Content-Type", type);
  std::string ctype = ex.answerHeader("Content-Type");

  std::vector<Range> ranges;
  if (!rangeHeader.empty()) {
    auto err = parseRanges(rangeHeader, content.size, ranges);
    if (err != RangeError::none) {
      if (err == RangeError::noOverlap) ex.setHeader("Content-Range", "bytes */" + std::to_string(content.size));
      plainError(ex, 416, err == RangeError::noOverlap ? "invalid range: failed to overlap" : "invalid range");
      return;
    }
    std::uint64_t sum = 0;
    for (const auto& r : ranges) sum += r.length;
    if (sum > content.size) ranges.clear();  // asking for more than all of it: send it all once
  }

  ex.setHeader("Accept-Ranges", "bytes");
  if (ranges.size() > 1) {
    serveMultipart(ex, content, ranges, ctype);
    return;
  }
  Range whole{0, content.size};
  int status = 200;
  if (ranges.size() == 1) {
    whole = ranges.front();
    status = 206;
    ex.setHeader("Content-Range", whole.contentRange(content.size));
  }
  if (!ex.sendHead(status, whole.length) || ex.method() == "HEAD") return;
  if (content.file) {
    ex.writeFile(*content.file, whole.start, whole.length);
  } else {
    copy(ex, content, whole.start, whole.length);
  }
}

}  // namespace vintor::http

namespace vintor::http {

namespace {

// A q value of zero ("0", "0.", "0.000") refuses the coding.
bool refused(std::string_view params) {
  while (!params.empty()) {
    auto semi = params.find(';');
    std::string_view p = trimBlanks(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (p.empty() || asciiLower(p[0]) != 'q') continue;
    std::string_view rest = trimBlanks(p.substr(1));
    if (rest.empty() || rest[0] != '=') continue;
    std::string_view v = trimBlanks(rest.substr(1));
    if (v.empty() || v[0] != '0') return false;
    return v.find_first_not_of("0.", 1) == std::string_view::npos;
  }
  return false;
}

}  // namespace

bool acceptsEncoding(std::string_view header, std::string_view coding) {
  bool byStar = false;
  while (!header.empty()) {
    auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    auto semi = item.find(';');
    std::string_view name = trimBlanks(item.substr(0, semi));
    std::string_view params = semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
    // A coding named itself counts over "*", refused or not.
    if (sameIgnoringCase(name, coding)) return !refused(params);
    if (name == "*") byStar = !refused(params);
  }
  return byStar;
}

}  // namespace vintor::http
